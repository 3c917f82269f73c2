#pragma once

#include "intake/reading.h"
#include "measure/benchmeter.h"
#include "session/readingsink.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class FrameThrottle;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class MeterSession;

/// The bench window: the level as measured at the device (attenuator and
/// correction table applied) in large digits, averaging, a reference,
/// statistics and limits. Its numbers come from a BenchMeter fed with every
/// reading from the meter; the window shows them at most once a frame.
class BenchView : public QWidget, private ReadingSink
{
    Q_OBJECT
public:
    /// The numbers are shown at most this often.
    static constexpr int DisplayIntervalMs = 200;

    /// A window of its own over the parent, fed by the session.
    /// Frames come from the window's scheduler; the numbers follow at most
    /// every DisplayIntervalMs of them.
    BenchView(MeterSession *session, FrameThrottle *frames, QWidget *parent);
    ~BenchView() override;

    QLabel *BenchLevel = nullptr;
    QLabel *BenchPower = nullptr;
    QLabel *BenchFrequency = nullptr;
    QLabel *BenchCorrection = nullptr;
    QPushButton *BenchLoadTable = nullptr;
    QPushButton *BenchNoTable = nullptr;

    QSpinBox *BenchAverage = nullptr;
    QDoubleSpinBox *BenchRestartStep = nullptr;
    QLabel *BenchAverageState = nullptr;
    QLabel *BenchRestart = nullptr;

    QPushButton *BenchSetReference = nullptr;
    QPushButton *BenchClearReference = nullptr;
    QLabel *BenchReference = nullptr;
    QLabel *BenchDelta = nullptr;

    QLabel *BenchStatistics = nullptr;
    QPushButton *BenchResetStatistics = nullptr;

    QCheckBox *BenchLowerOn = nullptr;
    QDoubleSpinBox *BenchLower = nullptr;
    QCheckBox *BenchUpperOn = nullptr;
    QDoubleSpinBox *BenchUpper = nullptr;
    QCheckBox *BenchBeep = nullptr;
    QLabel *BenchLimitState = nullptr;
    QLabel *BenchOutside = nullptr;

    const BenchMeter &meter() const { return m_meter; }
    /// Replaces the beep (tests count instead of sounding).
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }
    /// Shows the numbers now rather than at the next frame.
    void refresh();

signals:
    /// The table buttons: the window asks for the file, as its menu does.
    void loadTableRequested();
    void dropTableRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void restoreSettings();
    void saveSettings() const;
    void applyLimits();
    void take(const Reading &reading) override;
    void requestFrame();
    QString statisticsText(qint64 nowMs) const;

    /// The session may go first when both belong to the same window.
    QPointer<MeterSession> m_session;
    BenchMeter m_meter;
    std::function<void()> m_beep;
    std::optional<Reading> m_latest;
    FrameThrottle *m_frames = nullptr;
    void showFrame();
    /// Something changed since the numbers were shown.
    bool m_stale = false;
    bool m_shownOnce = false;
    qint64 m_lastShownMs = 0;
    /// The running time moves on between readings.
    QTimer *m_clockTick = nullptr;
    bool m_restoring = false;
    int m_shownState = -1;
};
