/*
 * Hands a CSV file to a python3 child process, which parses it with the csv module and prints the
 * rows as JSON, and turns that JSON back into lists of strings.
 */
#include "support/csvread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace
{

// strict: a stray quote is an error, not a field read some other way.
const char *Reader = R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
json.dump(rows, sys.stdout)
)";

} // namespace

QList<QStringList> readCsvWithPython(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(Reader), path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        qWarning("python3 could not read %s: %s %s", qPrintable(path), qPrintable(python.errorString()),
                 python.readAllStandardError().constData());
        // A file without rows gives the same empty list, so only the warning above tells a failed
        // read from an empty file.
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}
