/*
 * Reads and writes measurement plans as CSV and builds the ready-made ones. load() reads a file of
 * limited size, fromCsv() walks its lines, and each step line goes through splitCsv() and
 * readStep(), which check it field by field. A broken rule ends in failFile(), whose AppError
 * leaves the caller without a plan. The builtin plans skip the CSV path: they fill PlanStep
 * directly and keep its defaults for what they do not set.
 */
#include "plan/plan.h"

#include "common/apperror.h"
#include "intake/csvtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace
{

// The values index the fields of a line, so their order must match the names in PlanFile::Header.
// ColumnCount has to stay last, as it doubles as the number of columns.
enum Column { Name, Frequency, Settle, Dwell, Lower, Upper, Kind, Prompt, SourceCommands, ColumnCount };

[[noreturn]] void failFile(const QString &path, const QString &what)
{
    // Both texts go into one arg() call, so a "%2" inside the path is not taken for a place
    // marker.
    throw AppError(QStringLiteral("Cannot load plan %1: %2").arg(QDir::toNativeSeparators(path), what));
}

[[noreturn]] void failLine(const QString &path, int line, const QString &what)
{
    failFile(path, QStringLiteral("line %1: %2").arg(line).arg(what));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

/// The fields of one CSV line: separated by commas, a field in double quotes
/// may hold commas and doubled quotes.
QStringList splitCsv(const QString &line, const QString &path, int lineNumber)
{
    QStringList fields;
    QString field;
    bool inQuotes = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one, and the second is skipped so that
                // it does not close the field: "a, ""b""" is read as the single field a, "b".
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char(',')) {
            // Spaces around a plain field are dropped; those inside quotes belong to the text and
            // are kept.
            fields << (wasQuoted ? field : field.trimmed());
            field.clear();
            // A quote opens a quoted field only when nothing but spaces comes before it; the
            // spaces are then discarded. Further into a plain field it is an ordinary character.
            wasQuoted = false;
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            field.clear();
            inQuotes = true;
            wasQuoted = true;
        } else {
            field += c;
        }
    }
    // fromCsv() cuts the text at line ends first, so a quoted field cannot run on into the next
    // line; such a field is reported here.
    if (inQuotes)
        failLine(path, lineNumber, QStringLiteral("a quote is not closed"));
    fields << (wasQuoted ? field : field.trimmed());
    return fields;
}

int wholeNumber(const QString &field, int lowest, int highest, const QString &what, const QString &path,
                int line)
{
    bool ok = false;
    const int value = field.toInt(&ok);
    if (!ok || value < lowest || value > highest)
        failLine(path, line,
                 QStringLiteral("%1 %2 is not a whole number from %3 to %4")
                     .arg(what, quoted(field))
                     .arg(lowest)
                     .arg(highest));
    return value;
}

std::optional<double> level(const QString &field, const QString &what, const QString &path, int line)
{
    if (field.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = field.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > 1000)
        failLine(path, line, QStringLiteral("%1 %2 is not a level in dBm").arg(what, quoted(field)));
    return value;
}

PlanStep readStep(const QStringList &fields, const QString &path, int line)
{
    if (fields.size() > ColumnCount)
        failLine(path, line,
                 QStringLiteral("expected at most %1 columns, found %2").arg(ColumnCount).arg(fields.size()));
    // A line may stop early, since a column past its end reads as empty. "R1,5658" is thus an
    // automatic step at 5658 MHz with 300 ms to settle, 1000 ms to dwell and no limits.
    const auto field = [&](Column column) { return column < fields.size() ? fields[column] : QString(); };
    PlanStep step;
    step.name = field(Name);
    if (step.name.isEmpty())
        failLine(path, line, QStringLiteral("the step has no name"));
    if (field(Frequency).isEmpty())
        failLine(path, line, QStringLiteral("the step has no frequency"));
    step.frequencyMhz = wholeNumber(field(Frequency), PlanStep::MinMhz, PlanStep::MaxMhz,
                                    QStringLiteral("the frequency"), path, line);
    if (!field(Settle).isEmpty())
        step.settleMs =
            wholeNumber(field(Settle), 0, PlanStep::MaxTimeMs, QStringLiteral("the settle time"), path, line);
    // The settle time may be 0, but the dwell time starts at 1: without a dwell there would be no
    // span to take readings from.
    if (!field(Dwell).isEmpty())
        step.dwellMs =
            wholeNumber(field(Dwell), 1, PlanStep::MaxTimeMs, QStringLiteral("the dwell time"), path, line);
    step.lowerDbm = level(field(Lower), QStringLiteral("the lower limit"), path, line);
    step.upperDbm = level(field(Upper), QStringLiteral("the upper limit"), path, line);
    // Equal limits are accepted and only crossed ones refused; a single limit has nothing to be
    // compared with.
    if (step.lowerDbm && step.upperDbm && *step.lowerDbm > *step.upperDbm)
        failLine(path, line, QStringLiteral("the lower limit is above the upper limit"));
    const QString kind = field(Kind).toLower();
    if (kind == QLatin1String("manual"))
        step.kind = PlanStep::Kind::Manual;
    else if (!kind.isEmpty() && kind != QLatin1String("auto"))
        failLine(path, line,
                 QStringLiteral("the kind %1 is neither \"auto\" nor \"manual\"").arg(quoted(field(Kind))));
    step.prompt = field(Prompt);
    // Empty parts are skipped, so "a| |b" gives the two commands a and b, and an empty field gives
    // none.
    for (const QString &command : field(SourceCommands).split(QLatin1Char('|'))) {
        if (!command.trimmed().isEmpty())
            step.sourceCommands << command.trimmed();
    }
    return step;
}

QString levelText(const std::optional<double> &dbm)
{
    return dbm ? shortestNumber(*dbm) : QString();
}

} // namespace

bool Plan::hasManualStep() const
{
    for (const PlanStep &step : steps) {
        if (step.kind == PlanStep::Kind::Manual)
            return true;
    }
    return false;
}

Plan PlanFile::load(const QString &path)
{
    if (QFileInfo(path).isDir())
        failFile(path, QStringLiteral("it is a folder"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failFile(path, file.errorString());
    // One byte more than allowed is asked for: getting it proves the file too large without
    // reading the rest of it.
    const QByteArray text = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        failFile(path, file.errorString());
    if (text.size() > MaxFileBytes)
        failFile(path, QStringLiteral("the file is larger than %1 MB").arg(MaxFileBytes / (1024 * 1024)));
    return fromCsv(text, path);
}

Plan PlanFile::fromCsv(QByteArrayView text, const QString &path)
{
    Plan plan;
    // Only the last suffix is cut off, so "bench.v2.csv" names the plan "bench.v2".
    plan.name = QFileInfo(path).completeBaseName();
    bool seenHeader = false;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Blank and comment lines are counted too, which keeps the numbers in error messages equal
        // to those an editor shows.
        const int number = int(i + 1);
        QString line = lines[i];
        // The carriage return has to go before the line is split: after a closing quote it would
        // stay in the last field, because quoted fields are not trimmed.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A byte order mark still in front would hide a leading "#" or become part of the first
        // column name, so it goes before both checks.
        if (number == 1 && line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        if (!seenHeader) {
            QStringList names = splitCsv(line, path, number);
            for (QString &name : names)
                name = name.toLower();
            // The names are compared trimmed and in lower case, but all must be there and in this
            // order, because readStep() finds its fields by position.
            if (names.join(QLatin1Char(',')) != QLatin1String(Header))
                failLine(path, number, QStringLiteral("the header must be %1").arg(QLatin1String(Header)));
            seenHeader = true;
            continue;
        }
        // Checked before the step is added, so a plan of exactly MaxSteps loads and the next step
        // line fails.
        if (plan.steps.size() == MaxSteps)
            failLine(path, number, QStringLiteral("more than %1 steps").arg(MaxSteps));
        plan.steps << readStep(splitCsv(line, path, number), path, number);
    }
    if (!seenHeader)
        failFile(path, QStringLiteral("it has no header (%1)").arg(QLatin1String(Header)));
    if (plan.steps.isEmpty())
        failFile(path, QStringLiteral("it holds no steps"));
    return plan;
}

QByteArray PlanFile::toCsv(const Plan &plan)
{
    QString text = QLatin1String(Header) + QLatin1Char('\n');
    for (const PlanStep &step : plan.steps) {
        // The fields stand in the order of Column. Default times are written out as numbers, and a
        // missing limit becomes an empty field, which level() reads back as no limit.
        const QStringList fields{
            csvField(step.name),
            QString::number(step.frequencyMhz),
            QString::number(step.settleMs),
            QString::number(step.dwellMs),
            levelText(step.lowerDbm),
            levelText(step.upperDbm),
            step.kind == PlanStep::Kind::Manual ? QStringLiteral("manual") : QStringLiteral("auto"),
            csvField(step.prompt),
            csvField(step.sourceCommands.join(QLatin1Char('|'))),
        };
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QList<int> BuiltinPlans::videoBandMhz(char band)
{
    // The position in a list is the channel number less one, so the lists must not be sorted: band
    // A runs downwards from A1 at 5865 MHz. An unknown letter gives an empty list, and videoBand()
    // then a plan without steps.
    switch (band) {
    case 'A':
        return {5865, 5845, 5825, 5805, 5785, 5765, 5745, 5725};
    case 'B':
        return {5733, 5752, 5771, 5790, 5809, 5828, 5847, 5866};
    case 'E':
        return {5705, 5685, 5665, 5645, 5885, 5905, 5925, 5945};
    case 'F':
        return {5740, 5760, 5780, 5800, 5820, 5840, 5860, 5880};
    case 'R':
        return {5658, 5695, 5732, 5769, 5806, 5843, 5880, 5917};
    case 'L':
        return {5362, 5399, 5436, 5473, 5510, 5547, 5584, 5621};
    default:
        return {};
    }
}

Plan BuiltinPlans::videoBand(char band)
{
    Plan plan;
    plan.name = QStringLiteral("5.8 GHz band %1").arg(QLatin1Char(band));
    const QList<int> channels = videoBandMhz(band);
    for (qsizetype i = 0; i < channels.size(); ++i) {
        PlanStep step;
        step.name = QStringLiteral("%1%2").arg(QLatin1Char(band)).arg(i + 1);
        step.frequencyMhz = channels[i];
        plan.steps << step;
    }
    return plan;
}

Plan BuiltinPlans::scanner(int startMhz, int stopMhz, int stepMhz)
{
    Plan plan;
    plan.name = QStringLiteral("Scan %1 to %2 MHz").arg(startMhz).arg(stopMhz);
    // A step of zero or less would keep the loop from moving towards the stop frequency.
    if (stepMhz <= 0)
        stepMhz = 1;
    // The stop is included only when a step lands on it: 5000 to 5010 by 4 gives 5000, 5004 and
    // 5008. A start above the stop gives no steps.
    for (int mhz = startMhz; mhz <= stopMhz && plan.steps.size() < PlanFile::MaxSteps; mhz += stepMhz) {
        PlanStep step;
        step.name = QString::number(mhz);
        step.frequencyMhz = mhz;
        plan.steps << step;
    }
    return plan;
}

Plan BuiltinPlans::powerLevels(int mhz, const QStringList &levels)
{
    Plan plan;
    plan.name = QStringLiteral("Power levels at %1 MHz").arg(mhz);
    for (const QString &level : levels) {
        PlanStep step;
        step.name = level;
        step.frequencyMhz = mhz;
        step.kind = PlanStep::Kind::Manual;
        step.prompt = QStringLiteral("Set the transmitter to %1 MHz, %2").arg(mhz).arg(level);
        plan.steps << step;
    }
    return plan;
}

QStringList BuiltinPlans::defaultPowerLevels()
{
    return {QStringLiteral("25 mW"), QStringLiteral("200 mW"), QStringLiteral("400 mW"),
            QStringLiteral("600 mW")};
}

QStringList BuiltinPlans::names()
{
    QStringList list;
    for (const char band : VideoBands)
        list << videoBand(band).name;
    list << powerLevels(5800, defaultPowerLevels()).name;
    return list;
}

std::optional<Plan> BuiltinPlans::byName(const QString &name)
{
    for (const char band : VideoBands) {
        if (videoBand(band).name == name)
            return videoBand(band);
    }
    // The arguments must stay those used in names(), as the frequency is part of the plan's name
    // and the lookup compares whole names.
    if (Plan power = powerLevels(5800, defaultPowerLevels()); power.name == name)
        return power;
    return std::nullopt;
}
