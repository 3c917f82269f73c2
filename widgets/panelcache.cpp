/*
 * Paints a line edit's panel from a stored pixmap as long as a key made from the style option and
 * the pixel ratio stays the same. On a new key drawPrimitive lets the base style draw into a fresh
 * pixmap, then replaces m_panel and m_key together.
 */
#include "widgets/panelcache.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace
{

/// Everything of the option that the panel's pixels depend on.
QByteArray panelKey(const QStyleOption &option, qreal dpr)
{
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    // The size without the position: a field that only moves keeps its picture.
    out << option.rect.size() << int(option.state) << int(option.direction) << option.palette.cacheKey()
        << dpr;
    if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(&option))
        out << frame->lineWidth << frame->midLineWidth << int(frame->features) << int(frame->frameShape);
    return key;
}

} // namespace

// A new instance of the application's style, because QProxyStyle takes ownership of the style it
// is given.
PanelCache::PanelCache() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void PanelCache::install(QLineEdit *field)
{
    auto *style = new PanelCache;
    style->setParent(field);
    field->setStyle(style);
}

void PanelCache::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    if (element != PE_PanelLineEdit || !option || option->rect.isEmpty()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QByteArray key = panelKey(*option, dpr);
    if (key != m_key) {
        QPixmap panel(option->rect.size() * dpr);
        panel.setDevicePixelRatio(dpr);
        panel.fill(Qt::transparent);
        QPainter draw(&panel);
        // A rect at (2, 3) is drawn from (0, 0), where the pixmap starts.
        draw.translate(-option->rect.topLeft());
        QProxyStyle::drawPrimitive(element, option, &draw, widget);
        draw.end();
        m_panel = panel;
        m_key = key;
    }
    painter->drawPixmap(option->rect.topLeft(), m_panel);
}
