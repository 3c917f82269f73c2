#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

/// Appends the pixels of the 1 px line from a to b that fall inside area, as
/// runs one pixel high or one pixel wide, ready to be filled. The line
/// includes both its end points, and which pixels it covers depends on a and
/// b alone, never on area: a line painted in strips joins up without a seam,
/// which Qt's own line clipping does not promise. Coordinates may reach
/// about 2^30 in size; the work done is bounded by the area, not the line.
void appendLineRuns(QPoint a, QPoint b, const QRect &area, QList<QRect> &runs);
