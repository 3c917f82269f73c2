#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

#include "plot/plotmodel.h"

#include <optional>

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

    /// The traces moved this many pixels left under the grid (the oldest
    /// samples slid off a full canvas), and `fresh` holds the newest samples'
    /// columns. The picture on screen is moved in memory and only what moving
    /// cannot give is drawn anew, then the view is repainted from it.
    void slideTraces(int pixels, const QRect &fresh);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    /// What the picture of the view was drawn from.
    struct Shown {
        qint64 taken = 0;
        qint64 first = 0;
        PlotSettings settings;
        bool level = false;
        bool amplitude = false;
        bool operator==(const Shown &) const = default;
    };
    Shown shownNow() const;
    /// Draws the area of the canvas into the view's picture, in bands.
    void drawIntoView(const QRect &area);
    /// Moves the view's picture left and mends the grid's vertical lines.
    void moveView(int pixels);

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
    QImage m_view;                    // the view's picture while the traces slide
    QRect m_viewRect;                 // the canvas area it shows
    std::optional<Shown> m_viewShows; // empty when it shows nothing current
};
