#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

/// Where a window read from the position file is shown, given the top-left
/// corner of its outer frame. The title bar is the frame's top titleBarHeight
/// pixels. While any part of it lies on one of the screens the place is kept
/// exactly; otherwise the frame is centred on the primary screen's available
/// area, its title bar held on that screen. Any int position is taken.
QPoint placeOnScreen(QPoint position, QSize frameSize, int titleBarHeight, const QList<QRect> &screens,
                     const QRect &primaryAvailable);
