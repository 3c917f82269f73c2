#pragma once

#include "link/scansequence.h"
#include "plan/plan.h"
#include "plan/planrunner.h"

#include <QWidget>
#include <memory>

class FrameThrottle;
class MeterSession;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QSpinBox;
class QTableWidget;
class TComPort;

/// The plan window: choose or open a plan, run it on the session, and see
/// each step's result in a table and a chart as the steps run. With a second
/// device, a pass through a straight connection becomes the reference and
/// later passes show the response of what is inserted.
class PlanView : public QWidget
{
    Q_OBJECT
public:
    /// Table columns.
    enum Column {
        Pass,
        Name,
        Mhz,
        Count,
        Mean,
        Min,
        Max,
        Sigma,
        Power,
        State,
        Reference,
        Difference,
        Columns
    };

    PlanView(MeterSession *session, QWidget *parent);
    ~PlanView() override;

    QComboBox *PlanChoice = nullptr;
    QPushButton *PlanOpen = nullptr;
    QSpinBox *PlanChannel = nullptr;
    QLineEdit *PlanLevels = nullptr;
    QSpinBox *PlanPasses = nullptr;
    QLineEdit *PlanSource = nullptr;
    QPushButton *PlanStart = nullptr;
    QPushButton *PlanNext = nullptr;
    QPushButton *PlanStop = nullptr;
    QPushButton *PlanStoreReference = nullptr;
    QPushButton *PlanClearReference = nullptr;
    QPushButton *PlanSaveCsv = nullptr;
    QPushButton *PlanCopy = nullptr;
    QPushButton *PlanSaveReport = nullptr;
    QPushButton *PlanSaveLossTable = nullptr;
    QLabel *PlanPrompt = nullptr;
    QLabel *PlanStatus = nullptr;
    QLabel *PlanMarkers = nullptr;
    QTableWidget *PlanTable = nullptr;
    QChartView *PlanChart = nullptr;

    /// The scanner's range, for the plan that steps through it.
    void setScannerRange(const ScanRange &range);
    /// Takes a plan file; throws AppError as the loader does.
    void openPlan(const QString &path);
    /// The plan that Start runs: the file opened, or the choice's built-in plan.
    Plan chosenPlan() const;
    /// Starts the chosen plan; throws AppError when the second device cannot be opened.
    void start();
    PlanRunner &runner() { return *m_runner; }

    void saveCsv(const QString &path) const;
    void saveReport(const QString &path);
    void saveLossTable(const QString &path) const;
    QString plainText() const;
    /// Shows the results now rather than at the next frame.
    void refresh();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void startWhenSourceIsUp();
    void showState();
    void fillTable();
    void fillChart();
    ResultsSettings settings() const;
    QList<ResponsePoint> shownResponse() const;

    MeterSession *m_session;
    PlanRunner *m_runner;
    FrameThrottle *m_frames;
    std::unique_ptr<TComPort> m_source;
    std::optional<Plan> m_filePlan;
    ScanRange m_scanRange{400, 6000, 100};
    QDateTime m_started;
    QString m_sourcePort;
    QShortcut *m_nextKeys[3] = {};
    QShortcut *m_stopKey = nullptr;
};
