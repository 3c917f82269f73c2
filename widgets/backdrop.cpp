/*
 * Keeps a picture of what a widget's ancestors paint behind it and draws that picture at the start
 * of the widget's own paint. One event filter on the widget and its ancestors drives this: a
 * change that alters the look drops the picture and queues a redraw, and a paint of the widget
 * uses the picture if there is one. The opaque attribute follows m_picture, set once the picture
 * exists and cleared as soon as it is dropped, so the parent fills in between.
 */
#include "widgets/backdrop.h"

#include <QEvent>
#include <QImage>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace
{

// Backdrop declares no Q_OBJECT, so findChild cannot tell it from another QObject by type; this
// name does.
const char *const BackdropName = "corvanerf-backdrop";

bool changesBackdrop(QEvent::Type type)
{
    switch (type) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
        return true;
    default:
        return false;
    }
}

// From the window down to the direct parent. A widget that is itself a window gets an empty list.
QList<QWidget *> ancestors(const QWidget *widget)
{
    QList<QWidget *> chain;
    for (QWidget *w = widget->isWindow() ? nullptr : widget->parentWidget(); w;
         w = w->isWindow() ? nullptr : w->parentWidget())
        chain.prepend(w);
    return chain;
}

} // namespace

Backdrop::Backdrop(QWidget *widget) : QObject(widget), m_widget(widget)
{
    setObjectName(QLatin1String(BackdropName));
}

void Backdrop::install(QWidget *widget)
{
    if (!widget || widget->findChild<Backdrop *>(QLatin1String(BackdropName), Qt::FindDirectChildrenOnly))
        return;
    auto *backdrop = new Backdrop(widget);
    widget->installEventFilter(backdrop);
    backdrop->watchAncestors();
    backdrop->invalidate();
}

void Backdrop::remove(QWidget *widget)
{
    if (!widget)
        return;
    // Destroying the filter object also takes it off the widget and the ancestors.
    delete widget->findChild<Backdrop *>(QLatin1String(BackdropName), Qt::FindDirectChildrenOnly);
    widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    widget->update();
}

void Backdrop::watchAncestors()
{
    for (QWidget *ancestor : ancestors(m_widget))
        ancestor->installEventFilter(this);
}

bool Backdrop::eventFilter(QObject *watched, QEvent *event)
{
    // A window moved on the screen looks the same inside.
    const bool windowMoved =
        event->type() == QEvent::Move && watched != m_widget && static_cast<QWidget *>(watched)->isWindow();
    if (changesBackdrop(event->type()) && !windowMoved) {
        // The new ancestors have no filter yet. Installing it again on one that has it adds no
        // second call.
        if (watched == m_widget && event->type() == QEvent::ParentChange)
            watchAncestors();
        invalidate();
    } else if (watched == m_widget && event->type() == QEvent::Paint && !m_picture.isNull()) {
        // Painted here, before the widget's own paint draws over it.
        QPainter painter(m_widget);
        painter.drawPixmap(0, 0, m_picture);
    }
    return false;
}

void Backdrop::invalidate()
{
    m_picture = QPixmap();
    m_widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A burst of events, such as a resize with its layout changes, ends in one redraw.
    if (m_redrawQueued)
        return;
    m_redrawQueued = true;
    QMetaObject::invokeMethod(this, &Backdrop::redraw, Qt::QueuedConnection);
}

void Backdrop::redraw()
{
    // Cleared before the early return; otherwise a hidden widget could never queue a redraw again.
    m_redrawQueued = false;
    if (!m_widget->isVisible() || m_widget->size().isEmpty())
        return; // a Show or Resize brings it back here
    const qreal dpr = m_widget->devicePixelRatioF();
    QImage image(m_widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // Each ancestor alone, outermost first, as the window paints them.
    for (QWidget *ancestor : ancestors(m_widget)) {
        // The widget's place in the ancestor's coordinates. The flags leave out DrawChildren, so
        // neither the widget nor its siblings get into the picture.
        const QRect area(m_widget->mapTo(ancestor, QPoint(0, 0)), m_widget->size());
        ancestor->render(&image, QPoint(0, 0), QRegion(area),
                         ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    }
    // Opaque by now: without an alpha channel it is copied, not blended.
    m_picture = QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB32));
    m_widget->setAttribute(Qt::WA_OpaquePaintEvent);
}
