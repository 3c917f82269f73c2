#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// The rows of a CSV file as Python's csv module reads them, a reader other
/// than ours. A file that is not valid CSV, or no Python, gives no rows and a
/// warning in the test's log that says why.
QList<QStringList> readCsvWithPython(const QString &path);
