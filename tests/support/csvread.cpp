/*
 * Hands a CSV file to a short Python script and turns what it prints into Qt string lists. The
 * rows travel as a JSON array of arrays of strings, written to a file in a temporary folder that
 * goes when the function returns.
 */
#include "support/csvread.h"

#include "support/spawn.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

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

// The header line counts as a row, so a file with a header and two records gives three.
QList<QStringList> readCsvWithPython(const QString &path)
{
    const QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("rows.json"));
    Spawned python;
    // After -c, Python puts the script's first argument at sys.argv[1], which is path. Exit code 0
    // is the one success; a timeout gives -1 and python's destructor then kills the child.
    if (!python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(Reader), path},
                      output) ||
        python.wait(60000) != 0) {
        // Spawned sends standard error to the same file, so after a failure it holds Python's
        // traceback.
        QFile said(output);
        said.open(QIODevice::ReadOnly);
        qWarning("python3 could not read %s: %s", qPrintable(path), said.readAll().constData());
        return {};
    }
    QFile json(output);
    if (!json.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(json.readAll()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}
