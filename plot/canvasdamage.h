#pragma once

#include "common/framethrottle.h"

#include <QRect>
#include <QtGlobal>

class PaintBox;
class PlotModel;

/// What a frame changes on the canvas.
struct CanvasChange {
    /// Columns to repaint, full height; empty when none.
    QRect columns;
    /// How far the picture moved left since the last frame (the oldest
    /// samples slid off a full canvas, the grid with them); 0 when it stayed.
    int slide = 0;
};

/// What a frame has to repaint of the canvas, so that a frame under a stream
/// costs the few columns the newest samples take, not the whole view.
///
/// While the series grows, older samples stay where they are: only the
/// columns from the last sample shown to the newest change. Once the canvas
/// is full, the oldest samples slide off the left edge: every trace, and the
/// grid anchored to them, moves left by the same amount, which the canvas does
/// as a scroll of what is on screen.
/// Anything else (settings, trace flags, a wipe, a cleared series) repaints
/// all in view.
class CanvasDamage
{
public:
    /// What the next frame must change, given the model now. Remembers the
    /// model's state as shown.
    CanvasChange next(const PlotModel &model);
    /// The next frame repaints everything (after a change this class does not
    /// follow, or a full repaint done elsewhere).
    void invalidate() { m_valid = false; }

    /// Asks the canvas for the next frame's slide and repaint.
    void apply(PaintBox *canvas, const PlotModel &model);

    /// How far the samples taken since the last frame move the picture, in
    /// pixels; the canvas's width when the next frame repaints everything.
    qint64 movedSinceShown(const PlotModel &model) const;

    /// The least time between two frames of the canvas. Each frame moves the
    /// whole view, and the X server copies all of it twice for that (Qt's
    /// backing store scrolls its server-side pixmap, then copies it to the
    /// window), whatever the distance: so the canvas never steps more often
    /// than the lines are handed over, and the readouts' own interval lets
    /// each step land in the readouts' paint.
    static constexpr qint64 FrameIntervalMs = FrameThrottle::FollowIntervalMs;
    /// A step shorter than MinStep pixels waits for more samples this long
    /// after the last frame, at most.
    static constexpr qint64 ShortStepIntervalMs = 200;
    static constexpr qint64 MinStep = 4;
    /// The least time before the next frame, given how far it moves the picture.
    static qint64 frameIntervalMs(qint64 moved);

private:
    /// The last frame showed this view, and no sample it showed was taken back.
    bool continues(quint64 key, qint64 taken) const;

    bool m_valid = false;
    qint64 m_taken = 0;
    qint64 m_first = 0;
    quint64 m_key = 0;
};
