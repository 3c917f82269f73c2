#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// The rows of a CSV file as Python's csv module reads them, a reader other
/// than ours. A file that is not valid CSV, or no Python, gives an error text
/// instead and no rows.
QList<QStringList> readCsvWithPython(const QString &path, QString *error);
