/*
 * Judges plan steps against their limits, compares passes with a reference pass, and writes the
 * outcome as CSV or as a text table. take() turns the statistics of a step into its values and
 * verdict, and the PlanResults methods then look steps up by stepIndex. Both output forms draw on
 * rows() for the measurements and settingsLines() for the heading, so a change to either shows in
 * both.
 */
#include "plan/planresults.h"

#include "intake/csvtext.h"
#include "intake/decibels.h"
#include "measure/benchmeter.h"

#include <QLocale>
#include <algorithm>

namespace
{

QString number(const std::optional<double> &value, int decimals)
{
    return value ? decimalNumber(*value, decimals) : QString();
}

QList<QStringList> rows(const PlanResults &results)
{
    QList<QStringList> table;
    // The position p is what differenceDb() expects, while the table shows the pass's own number;
    // the two need not be equal.
    for (qsizetype p = 0; p < results.passes.size(); ++p) {
        const PassResult &pass = results.passes[p];
        for (const StepResult &step : pass.steps) {
            // Steps not measured yet get no row, so a run that was cut short lists only what it
            // reached.
            if (step.state == StepResult::State::Pending)
                continue;
            const std::optional<double> power = step.powerMilliwatt();
            // The order of these cells must match the column names in Header. plainText() also
            // relies on it, for its left-aligned columns and for the last two, which it can leave
            // out.
            table << QStringList{QString::number(pass.number),
                                 step.name,
                                 QString::number(step.frequencyMhz),
                                 QString::number(step.count),
                                 number(step.meanDbm, 2),
                                 number(step.minDbm, 2),
                                 number(step.maxDbm, 2),
                                 number(step.sigmaDb, 3),
                                 power ? significantNumber(*power, 4) : QString(),
                                 stateText(step.state),
                                 number(results.referenceDbm(step.stepIndex), 2),
                                 number(results.differenceDb(int(p), step.stepIndex), 2)};
        }
    }
    return table;
}

} // namespace

void StepResult::take(const BenchMeter &statistics)
{
    count = statistics.count();
    meanDbm = statistics.meanDbm();
    minDbm = statistics.minDbm();
    maxDbm = statistics.maxDbm();
    sigmaDb = statistics.sigmaDb();
    // The missing mean is tested first because the limit tests read its value. The limits
    // themselves count as passed: with a lower limit of -10 dBm, a mean of -10 passes and -10.5 is
    // Low.
    if (!meanDbm)
        state = State::NoReading;
    else if (lowerDbm && *meanDbm < *lowerDbm)
        state = State::Low;
    else if (upperDbm && *meanDbm > *upperDbm)
        state = State::High;
    else
        state = State::Pass;
}

std::optional<double> StepResult::powerMilliwatt() const
{
    // The leading :: picks the free function; without it the name would find this method, which
    // takes no argument.
    return meanDbm ? std::optional<double>(::powerMilliwatt(*meanDbm)) : std::nullopt;
}

QString stateText(StepResult::State state)
{
    switch (state) {
    case StepResult::State::Pass:
        return QStringLiteral("PASS");
    case StepResult::State::Low:
        return QStringLiteral("LOW");
    case StepResult::State::High:
        return QStringLiteral("HIGH");
    case StepResult::State::NoReading:
        return QStringLiteral("NO READING");
    case StepResult::State::Pending:
        break;
    }
    return {};
}

void PlanResults::setReference(int passIndex)
{
    // An index out of range leaves the earlier reference in place.
    if (passIndex >= 0 && passIndex < passes.size())
        m_reference = passes[passIndex];
}

std::optional<double> PlanResults::referenceDbm(int stepIndex) const
{
    if (!m_reference)
        return std::nullopt;
    for (const StepResult &step : m_reference->steps) {
        // A matching step that ended without a reading has no mean, so the answer can be empty
        // even though the step was found.
        if (step.stepIndex == stepIndex && step.state != StepResult::State::Pending)
            return step.meanDbm;
    }
    return std::nullopt;
}

std::optional<double> PlanResults::differenceDb(int passIndex, int stepIndex) const
{
    const std::optional<double> reference = referenceDbm(stepIndex);
    if (!reference || passIndex < 0 || passIndex >= passes.size())
        return std::nullopt;
    for (const StepResult &step : passes[passIndex].steps) {
        // The result is measured minus reference: -11.5 dBm against -10 dBm gives -1.5 dB. Both
        // means must exist, otherwise there is no difference.
        if (step.stepIndex == stepIndex && step.meanDbm && step.state != StepResult::State::Pending)
            return *step.meanDbm - *reference;
    }
    return std::nullopt;
}

QList<ResponsePoint> PlanResults::response(int passIndex) const
{
    QList<ResponsePoint> points;
    if (passIndex < 0 || passIndex >= passes.size())
        return points;
    for (const StepResult &step : passes[passIndex].steps) {
        // Steps without a difference are left out, not entered as 0 dB, which would look like a
        // perfect match.
        if (const std::optional<double> db = differenceDb(passIndex, step.stepIndex))
            points << ResponsePoint{double(step.frequencyMhz), *db};
    }
    // Plans need not rise in frequency, as band A shows, so the points are sorted here. The stable
    // sort keeps steps at the same frequency in plan order.
    std::stable_sort(points.begin(), points.end(),
                     [](const ResponsePoint &a, const ResponsePoint &b) { return a.mhz < b.mhz; });
    return points;
}

bool PlanResults::allPassed() const
{
    // One failed step in any pass decides. With no passes the loops find nothing and the answer is
    // true, so callers have to know that something was measured.
    for (const PassResult &pass : passes) {
        for (const StepResult &step : pass.steps) {
            if (step.failed())
                return false;
        }
    }
    return true;
}

QStringList ResultsFile::settingsLines(const ResultsSettings &settings)
{
    return {
        QStringLiteral("attenuator: %1 dB").arg(settings.attenuatorDb),
        QStringLiteral("table: %1")
            .arg(settings.correctionTable.isEmpty() ? QStringLiteral("none") : settings.correctionTable),
        QStringLiteral("port: %1").arg(settings.port),
        QStringLiteral("source: %1")
            .arg(settings.sourcePort.isEmpty() ? QStringLiteral("none") : settings.sourcePort),
        QStringLiteral("start: %1").arg(settings.started.toString(Qt::ISODateWithMs)),
    };
}

QByteArray ResultsFile::csv(const PlanResults &results, const ResultsSettings &settings)
{
    QString text;
    // The "# " marks the settings as comments ahead of the column names; plainText() shows the
    // same lines without it.
    for (const QString &line : settingsLines(settings))
        text += QStringLiteral("# ") + line + QLatin1Char('\n');
    text += QLatin1String(Header) + QLatin1Char('\n');
    for (QStringList row : rows(results)) {
        // Each cell is escaped on its own before joining, so a comma in a step name does not start
        // a new column.
        for (QString &field : row)
            field = csvField(field);
        text += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QString ResultsFile::plainText(const PlanResults &results, const ResultsSettings &settings)
{
    QList<QStringList> table = rows(results);
    table.prepend(QString::fromLatin1(Header).split(QLatin1Char(',')));
    const bool withReference = results.reference().has_value();
    // The last two columns hold the reference and the difference, and would be empty in every row
    // without a reference.
    const qsizetype columns = withReference ? table.first().size() : table.first().size() - 2;
    QList<qsizetype> widths(columns, 0);
    // The column names are already the first row, so they count towards the widths, and the table
    // is never empty.
    for (const QStringList &row : table) {
        for (qsizetype c = 0; c < columns; ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    QString text = settingsLines(settings).join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    for (const QStringList &row : table) {
        QStringList cells;
        // Columns 1 and 9 are the step's name and its verdict, which are text; the other cells are
        // padded on the left.
        for (qsizetype c = 0; c < columns; ++c)
            cells << (c == 1 || c == 9 ? row[c].leftJustified(widths[c]) : row[c].rightJustified(widths[c]));
        text += cells.join(QStringLiteral("  ")).trimmed() + QLatin1Char('\n');
    }
    return text;
}

QString ResultsFile::stepLine(const StepResult &step)
{
    // Gives, for example, "R1 5658 MHz: PASS, -10.25 dBm (42 readings)"; without a mean the line
    // ends after the verdict.
    QString line =
        QStringLiteral("%1 %2 MHz: %3").arg(step.name).arg(step.frequencyMhz).arg(stateText(step.state));
    if (step.meanDbm)
        line += QStringLiteral(", %1 dBm (%2 readings)").arg(decimalNumber(*step.meanDbm, 2)).arg(step.count);
    return line;
}
