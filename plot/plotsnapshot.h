#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QScrollArea;

/// The part of the canvas the box shows, painted as the canvas paints it:
/// grid, baselines and traces, without the box's frame or scroll bars.
QImage visiblePlot(QScrollArea *box);

/// The image encoded as PNG; empty when it cannot be.
QByteArray pngBytes(const QImage &image);

/// Writes the image as PNG, replacing the file only once it is complete.
/// Throws AppError when it cannot be written.
void savePng(const QImage &image, const QString &path);
