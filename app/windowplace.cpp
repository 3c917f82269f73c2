#include "app/windowplace.h"

#include <algorithm>

QPoint placeOnScreen(QPoint position, QSize frameSize, int titleBarHeight, const QList<QRect> &screens,
                     const QRect &primaryAvailable)
{
    // In 64 bits: a corner near the end of the int range must not wrap round
    // onto a screen.
    const qint64 left = position.x();
    const qint64 top = position.y();
    const qint64 right = left + std::max(1, frameSize.width());
    const qint64 bottom = top + std::max(1, titleBarHeight);
    for (const QRect &screen : screens) {
        if (left < qint64(screen.x()) + screen.width() && right > screen.x() &&
            top < qint64(screen.y()) + screen.height() && bottom > screen.y())
            return position;
    }
    const int x = primaryAvailable.x() + (primaryAvailable.width() - frameSize.width()) / 2;
    const int y = primaryAvailable.y() + (primaryAvailable.height() - frameSize.height()) / 2;
    // A window taller than the screen still shows its title bar.
    return QPoint(x, std::max(y, primaryAvailable.y()));
}
