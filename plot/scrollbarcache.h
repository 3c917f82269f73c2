#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QStyle>

class QPainter;
class QStyleOptionSlider;
class QWidget;

/// Paints a scroll bar at rest from two pictures the style drew once: the bar
/// without its handle, and the handle alone. The style draws the bar's long
/// edges a pixel at a time, which sends every repaint through the painter's
/// thread pool; the plot's handle moves every few frames while the view
/// follows the readings, and two image copies cost a fraction of that.
class ScrollBarCache
{
public:
    /// Paints what style->drawComplexControl(CC_ScrollBar, option) paints.
    void paint(QPainter &painter, const QStyleOptionSlider &option, const QWidget *widget);
    /// Forgets both pictures (the style changed).
    void clear();

private:
    /// Everything besides the handle's place that the style draws from.
    struct Key {
        const QStyle *style = nullptr;
        QSize size;
        qreal dpr = 0;
        int state = 0;
        int subControls = 0;
        int activeSubControls = 0;
        int orientation = 0;
        int direction = 0;
        qint64 palette = 0;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Key &) const = default;
    };

    void paintHandle(QPainter &painter, const QStyleOptionSlider &option, const QRect &handle, const Key &bar,
                     const QWidget *widget);

    Key m_grooveKey;
    QImage m_groove;
    QImage m_arrows;
    Key m_handleKey;
    QImage m_handle;
};
