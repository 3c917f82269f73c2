#pragma once

#include <QRect>
#include <QtGlobal>

class PlotModel;
class QWidget;

/// What a frame has to repaint of the canvas, so that a frame under a stream
/// costs the few columns the newest samples take, not the whole view.
///
/// While the series grows, older samples stay where they are: only the
/// columns from the last sample shown to the newest change. Anything else
/// (settings, trace flags, a wipe, a cleared series, the oldest samples
/// sliding off the left edge, which moves every sample but not the grid)
/// repaints all in view.
class CanvasDamage
{
public:
    /// The canvas columns (full height) the next frame must repaint, given the
    /// model now; an empty rect when nothing changed. Remembers the model's
    /// state as shown.
    QRect next(const PlotModel &model);
    /// The next frame repaints everything (after a change this class does not
    /// follow, or a full repaint done elsewhere).
    void invalidate() { m_valid = false; }

    /// Asks the widget for the next frame's repaint.
    void apply(QWidget *canvas, const PlotModel &model);

private:
    bool m_valid = false;
    qsizetype m_count = 0;
    qsizetype m_first = 0;
    quint64 m_key = 0;
};
