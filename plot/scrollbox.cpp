#include "plot/scrollbox.h"

#include "plot/plotmodel.h"
#include "plot/scrollbarcache.h"

#include <QMouseEvent>
#include <QPainter>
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
        // The view follows every reading and the range grows with it, but
        // the bar looks different only every few dozen; repainting it each
        // time (the style draws it with the painter's thread pool) cost more
        // than the reading.
        if (change != SliderOrientationChange && looks() == m_painted)
            return;
        QScrollBar::sliderChange(change);
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_painted = looks();
        // Hovered or pressed, the bar shows states only Qt's own paint knows.
        if (underMouse() || m_mouseDown || isSliderDown()) {
            QScrollBar::paintEvent(event);
            return;
        }
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        QPainter painter(this);
        m_cache.paint(painter, option, this);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        m_mouseDown = true;
        QScrollBar::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QScrollBar::mouseReleaseEvent(event);
        m_mouseDown = event->buttons() != Qt::NoButton;
        update();
    }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            m_cache.clear();
        QScrollBar::changeEvent(event);
    }

private:
    /// What the style draws from: the handle, and the arrows that grey out
    /// at either end.
    struct Looks {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Looks &) const = default;
    };

    Looks looks() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    QPointer<QWidget> m_viewport;
    Looks m_painted;
    ScrollBarCache m_cache;
    bool m_mouseDown = false;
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
