#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

class PlotModel;
enum class Trace;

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

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void drawGrid(const QRect &band);
    void drawTrace(const QRect &band, Trace trace, const QColor &colour);
    void fillRun(const QRect &band, const QRect &run, QRgb colour);

    const PlotModel *m_model = nullptr;
    QList<QRect> m_runs;         // reused by every paint, so painting does not allocate
    QImage m_gridTile;           // a patch of black canvas with its grid, built on first use
    QImage m_band;               // where a band of the exposed area is composed, reused
    uchar *m_bandBits = nullptr; // m_band's pixels and row length while a paint runs
    qsizetype m_bandStride = 0;
};
