#pragma once

#include <QString>

class QFileDevice;

/// The message for a failed file operation, by the operating system's error
/// number (errno), mapped by meaning onto the program's I/O error texts.
QString ioErrorText(int osError);

/// The operating system's own words for an error number, such as "No space
/// left on device".
QString systemErrorText(int osError);

/// The error number behind the last failed operation on a file. Qt keeps
/// only a kind of error, and a write cut short by a full disk sets none, so
/// osError is errno as it stood right after the failing call; the file's
/// state decides where Qt failed without a system call.
int fileErrorNumber(const QFileDevice &file, int osError);

/// The program's I/O error text for a file whose last operation failed.
QString fileErrorText(const QFileDevice &file, int osError);
