#pragma once

#include <QObject>
#include <QPixmap>

class QWidget;

/// Lets a widget that changes every frame (a readout, the reading field)
/// repaint without its group box: the widget becomes opaque and paints first
/// what its ancestors show under it, from a picture they drew once. After a
/// change of size, place, palette, font, style or enabled state of the widget
/// or an ancestor the parent paints under it again until the picture is
/// redrawn, outside any paint.
class Backdrop : public QObject
{
public:
    static void install(QWidget *widget);
    /// Back to a plain widget its parent paints under.
    static void remove(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Backdrop(QWidget *widget);
    void watchAncestors();
    void invalidate();
    void redraw();

    QWidget *m_widget;
    QPixmap m_picture;
    bool m_redrawQueued = false;
};
