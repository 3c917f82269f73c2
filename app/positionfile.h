#pragma once

#include <QByteArray>
#include <QString>

/// The window's place: screen coordinates of its outer frame's top-left corner.
struct WindowPosition {
    int top = 262;
    int left = 163;
};

/// Reads a window position file into pos. Lines holding "Top" or "Left" set
/// that edge from their characters 15 to 19; the last such line wins. A missing
/// file changes nothing. Throws AppError on a read failure or a bad value;
/// edges set by earlier lines stay set.
void readPositionFile(const QString &path, WindowPosition &pos);

/// The same for the file's bytes.
void readPositionText(const QByteArray &data, WindowPosition &pos);

/// The two lines "Top:" and "Left:", padded to 14 characters, each ended by
/// CR LF.
QByteArray positionText(const WindowPosition &pos);

/// Writes the two lines "Top:" and "Left:", padded to 14 characters, each
/// ended by CR LF. The file is replaced in one step and keeps its permissions.
/// Throws AppError when the file cannot be written.
void writePositionFile(const QString &path, const WindowPosition &pos);

/// Strict integer conversion: leading blanks, an optional sign, then decimal
/// digits or hexadecimal digits after "$", "x" or "0x"; nothing after them.
/// A value outside int is an error too. Throws AppError("'text' is not a valid integer value").
int strictToInt(const QString &text);
