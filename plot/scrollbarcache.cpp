/*
 * Draws a scroll bar by stacking cached images: groove, then handle, then arrows. Each paint
 * builds a key from the style option and has the style redraw the groove and arrows only when that
 * key changes. The handle has a key of its own, derived from the bar's, so moving it between the
 * ends only changes where its image is copied.
 */
#include "plot/scrollbarcache.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <QWidget>

namespace
{

/// The style strays this far outside the handle's rect (its outline).
constexpr int HandleMargin = 2;

QImage transparentImage(QSize size, qreal dpr)
{
    // Sized in device pixels: 100 x 20 at ratio 1.5 gives 150 x 30, which still draws as 100 x 20.
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

void ScrollBarCache::paint(QPainter &painter, const QStyleOptionSlider &option, const QWidget *widget)
{
    const QStyle *style = widget ? widget->style() : nullptr;
    if (!style)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QRect handle =
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, widget);
    const bool drawsHandle = (option.subControls & QStyle::SC_ScrollBarSlider) && handle.isValid();

    Key groove{style,
               option.rect.size(),
               dpr,
               int(option.state),
               int(option.subControls & ~QStyle::SC_ScrollBarSlider),
               int(option.activeSubControls),
               int(option.orientation),
               int(option.direction),
               option.palette.cacheKey(),
               option.sliderValue == option.minimum,
               option.sliderValue == option.maximum};
    // The style draws the arrows over the handle's ends: two layers, one
    // under the handle and one over it.
    const auto layer = [&](QStyle::SubControls parts) {
        QImage image = transparentImage(option.rect.size(), dpr);
        QPainter p(&image);
        QStyleOptionSlider o = option;
        // Drawn from the origin, so the image does not depend on where the bar lies in the widget.
        o.rect = QRect(QPoint(0, 0), option.rect.size());
        o.subControls = parts;
        style->drawComplexControl(QStyle::CC_ScrollBar, &o, &p, widget);
        return image;
    };
    // The null test forces a redraw after clear(), which leaves the keys as they were. The arrows
    // need no test, being redrawn together with the groove.
    if (!(groove == m_grooveKey) || m_groove.isNull()) {
        const QStyle::SubControls arrows = QStyle::SubControls(groove.subControls) &
                                           (QStyle::SC_ScrollBarAddLine | QStyle::SC_ScrollBarSubLine);
        m_groove = layer(QStyle::SubControls(groove.subControls) & ~arrows);
        m_arrows = layer(arrows);
        m_grooveKey = groove;
    }
    painter.drawImage(option.rect.topLeft(), m_groove);
    if (drawsHandle)
        paintHandle(painter, option, handle, groove, widget);
    painter.drawImage(option.rect.topLeft(), m_arrows);
}

void ScrollBarCache::paintHandle(QPainter &painter, const QStyleOptionSlider &option, const QRect &handle,
                                 const Key &bar, const QWidget *widget)
{
    // The handle looks the same wherever it sits; only its size matters.
    const QRect area = handle.adjusted(-HandleMargin, -HandleMargin, HandleMargin, HandleMargin);
    Key alone = bar;
    alone.size = area.size();
    alone.subControls = QStyle::SC_ScrollBarSlider;
    // The end flags matter to the arrows only; kept, they would redraw the handle on reaching or
    // leaving an end.
    alone.atMinimum = alone.atMaximum = false;
    if (!(alone == m_handleKey) || m_handle.isNull()) {
        m_handle = transparentImage(area.size(), bar.dpr);
        QPainter p(&m_handle);
        // The option still places the handle at its position in the bar, so the painter shifts it
        // back: a handle at x = 40 has its area start at 38, which lands on image column 0.
        p.translate(-area.topLeft());
        p.setClipRect(area);
        QStyleOptionSlider o = option;
        o.subControls = QStyle::SC_ScrollBarSlider;
        bar.style->drawComplexControl(QStyle::CC_ScrollBar, &o, &p, widget);
        m_handleKey = alone;
    }
    painter.drawImage(area.topLeft(), m_handle);
}

void ScrollBarCache::clear()
{
    m_groove = QImage();
    m_arrows = QImage();
    m_handle = QImage();
}
