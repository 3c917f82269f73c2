#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

#include "plot/plotmodel.h"

/// The trend plot's drawing surface, the full canvas in size. It paints the
/// exposed part from the model and never changes the model: black, the grid,
/// then, unless the traces are wiped, each trace over its dashed baseline.
class PaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit PaintBox(QWidget *parent = nullptr);

    /// The model must outlive the widget or be replaced first; the widget
    /// takes the model's canvas size. Without a model it paints the grid only.
    void setModel(const PlotModel *model);
    const PlotModel *model() const { return m_model; }

    /// Everything moved this many pixels left (the oldest samples slid off a
    /// full canvas, and the grid goes with them), and `fresh` holds the
    /// newest samples' columns. What is on screen is scrolled, and only what
    /// scrolling cannot give is painted.
    void slideTraces(int pixels, const QRect &fresh);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    /// Draws the band of the canvas at m_bandBits: the grid, then the traces.
    void drawBand(const QRect &band);
    void drawGrid(const QRect &band);
    void drawTrace(const QRect &band, Trace trace, const QColor &colour);
    void fillRun(const QRect &band, const QRect &run, QRgb colour);

    const PlotModel *m_model = nullptr;
    QList<QRect> m_runs;         // reused by every paint, so painting does not allocate
    QImage m_gridTile;           // a patch of black canvas with its grid, built on first use
    QImage m_band;               // where a band of the exposed area is composed, reused
    uchar *m_bandBits = nullptr; // m_band's pixels and row length while a paint runs
    qsizetype m_bandStride = 0;
    int m_phase = 0; // the model's origin phase over a whole grid and dash period, while a paint runs
    // The oldest sample shown by all of the view as last painted whole or
    // scrolled; mixed when a part has been painted since from a later state.
    qint64 m_screenFirst = -1;
    bool m_screenMixed = true;
};
