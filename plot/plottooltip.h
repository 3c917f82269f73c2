#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class PlotModel;
class SampleNotes;
class QWidget;

/// How long ago a sample came: "12.4 s ago", "3 min 5 s ago", "2 h 4 min ago".
QString ageText(qint64 ageMs);

/// The text for the sample drawn under a canvas point: level in dBm with the
/// attenuator of its reading, amplitude, frequency and age. None where the
/// point is on no sample of a trace on screen.
std::optional<QString> plotToolTip(const PlotModel &model, const SampleNotes &notes, QPoint canvasPoint,
                                   qint64 nowMonotonicMs);

/// Shows the text for the point the pointer rests on as the canvas's tooltip,
/// and none where there is no text.
class PlotToolTips : public QObject
{
public:
    using TextAt = std::function<std::optional<QString>(QPoint canvasPoint)>;
    PlotToolTips(QWidget *canvas, TextAt textAt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_canvas;
    TextAt m_textAt;
};
