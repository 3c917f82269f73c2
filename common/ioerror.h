#pragma once

#include <QString>

/// The message for a failed file operation, by the operating system's error
/// number (errno), mapped by meaning onto the program's I/O error texts.
QString ioErrorText(int osError);
