/*
 * Grabs the part of the canvas its scroll area shows, encodes it as PNG in memory, and hands the
 * bytes to the file writer only once encoding has succeeded.
 */
#include "plot/plotsnapshot.h"

#include "common/apperror.h"
#include "common/ioerror.h"
#include "common/savefile.h"

#include <QBuffer>
#include <QDir>
#include <QScrollArea>

QImage visiblePlot(QScrollArea *box)
{
    QWidget *canvas = box->widget();
    if (!canvas)
        return QImage();
    // Scrolled 500 pixels right, the canvas sits at x = -500, so the visible part starts at 500;
    // the intersection drops viewport space beyond the canvas.
    const QRect visible = QRect(-canvas->pos(), box->viewport()->size()) & canvas->rect();
    if (visible.isEmpty())
        return QImage();
    QImage image = canvas->grab(visible).toImage().convertToFormat(QImage::Format_RGB32);
    // Keeps the pixels but makes the logical size equal the pixel size, also on a scaled display.
    image.setDevicePixelRatio(1);
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

void savePng(const QImage &image, const QString &path)
{
    const auto failed = [&path](const QString &reason) {
        return AppError(
            QStringLiteral("Cannot save the plot to %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    const QByteArray png = pngBytes(image);
    if (png.isEmpty())
        throw failed(QStringLiteral("the image could not be encoded"));
    if (const int error = saveFile(path, png))
        throw failed(systemErrorText(error));
}
