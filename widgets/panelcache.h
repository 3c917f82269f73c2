#pragma once

#include <QPixmap>
#include <QProxyStyle>

class QLineEdit;

/// Draws a line edit's panel from a picture of the last one, for a field whose
/// text changes many times a second: the style's rounded, antialiased frame
/// cost more than the text on it. Everything else is the application's style.
class PanelCache : public QProxyStyle
{
public:
    /// Gives the field a style of its own, owned by the field.
    static void install(QLineEdit *field);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    PanelCache();

    mutable QPixmap m_panel;
    mutable QByteArray m_key;
};
