#include "plot/scrollbox.h"

#include "plot/plotmodel.h"

#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

namespace
{

/// QScrollArea sets the page step to the whole visible width whenever its
/// size or its content's size changes; this bar puts its own steps back
/// each time, after the area has had its say.
class CanvasScrollBar : public QScrollBar
{
public:
    explicit CanvasScrollBar(QWidget *viewport) : QScrollBar(Qt::Horizontal), m_viewport(viewport) {}

    void applySteps()
    {
        if (m_adjusting || !m_viewport)
            return;
        const int page = m_viewport->width() * 9 / 10;
        m_adjusting = true;
        setPageStep(page);
        setSingleStep(page / 10);
        m_adjusting = false;
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderStepsChange)
            applySteps();
        if (change == SliderValueChange) {
            // The view follows every reading, but the handle moves a pixel
            // only every few dozen; repainting the bar each time (the style
            // draws it with the painter's thread pool) cost more than the
            // reading.
            if (handleRect() == m_paintedHandle)
                return;
        }
        QScrollBar::sliderChange(change);
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_paintedHandle = handleRect();
        QScrollBar::paintEvent(event);
    }

private:
    QRect handleRect() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    }

    QPointer<QWidget> m_viewport;
    QRect m_paintedHandle;
    bool m_adjusting = false;
};

} // namespace

void configureScrollBox(QScrollArea *box)
{
    // Only the viewport turns black; the frame and bars keep the style's colours.
    QWidget *viewport = box->viewport();
    QPalette palette = viewport->palette();
    palette.setColor(QPalette::Window, Qt::black);
    viewport->setPalette(palette);
    viewport->setBackgroundRole(QPalette::Window);
    viewport->setAutoFillBackground(true);

    box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    box->setLineWidth(2);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setWidgetResizable(false);

    auto *bar = new CanvasScrollBar(viewport);
    bar->setTracking(true);
    box->setHorizontalScrollBar(bar);
    bar->applySteps();
}

void scrollToTarget(QScrollArea *box, const PlotModel &model)
{
    QScrollBar *bar = box->horizontalScrollBar();
    bar->setValue(static_cast<int>(model.scrollTarget(bar->maximum())));
}
