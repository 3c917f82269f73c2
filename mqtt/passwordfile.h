#pragma once

#include <QString>

/// The broker's password from the first line of a file only its owner can
/// read. Throws AppError for a file that others may read (group or world
/// read bits), that cannot be read, or that is empty.
QString readPasswordFile(const QString &path);
