#include "plot/plotsnapshot.h"

#include "common/apperror.h"

#include <QDir>
#include <QSaveFile>
#include <QScrollArea>

QImage visiblePlot(QScrollArea *box)
{
    QWidget *canvas = box->widget();
    if (!canvas)
        return QImage();
    const QRect visible = QRect(-canvas->pos(), box->viewport()->size()) & canvas->rect();
    if (visible.isEmpty())
        return QImage();
    QImage image = canvas->grab(visible).toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

void savePng(const QImage &image, const QString &path)
{
    QSaveFile file(path);
    const auto failed = [&path](const QString &reason) {
        return AppError(
            QStringLiteral("Cannot save the plot to %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file.errorString());
    if (!image.save(&file, "PNG")) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the image could not be encoded");
        file.cancelWriting();
        throw failed(reason);
    }
    if (!file.commit())
        throw failed(file.errorString());
}
