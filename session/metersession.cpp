#include "session/metersession.h"

#include "common/monotonic.h"
#include "link/comport.h"

#include <algorithm>

MeterSession::MeterSession(QObject *parent, Clock clock)
    : QObject(parent), m_clock(std::move(clock)), m_port(new TComPort(this, m_clock))
{
    m_port->setObjectName(QStringLiteral("ComPort"));
    connect(m_port, &TComPort::commandWritten, this, &MeterSession::onCommandWritten);
    // Writes still queued when the line closes never go.
    connect(m_port, &TComPort::AfterClose, this, [this] { m_unwritten.clear(); });
}

MeterSession::~MeterSession() = default;

template <typename Call> void MeterSession::toSinks(Call call)
{
    ++m_walking;
    // By index: a sink may add sinks, which may move the vector.
    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        if (ReadingSink *sink = m_sinks[i])
            call(sink);
    }
    if (--m_walking == 0)
        std::erase(m_sinks, nullptr);
}

void MeterSession::send(const QByteArray &bytes, std::optional<int> mhz)
{
    if (!m_port->Connected() || bytes.isEmpty())
        return;
    m_unwritten.push_back(mhz);
    m_port->WriteStr(bytes);
}

void MeterSession::onCommandWritten(qint64 monotonicMs)
{
    if (m_unwritten.empty())
        return;
    const std::optional<int> mhz = m_unwritten.front();
    m_unwritten.pop_front();
    if (!mhz)
        return;
    m_commands.push_back({monotonicMs, *mhz});
    if (qsizetype(m_commands.size()) > CommandLogSize)
        m_commands.pop_front();
}

std::optional<int> MeterSession::commandedFrequency() const
{
    for (auto it = m_unwritten.rbegin(); it != m_unwritten.rend(); ++it) {
        if (*it)
            return *it;
    }
    if (m_commands.empty())
        return std::nullopt;
    return m_commands.back().mhz;
}

std::optional<int> MeterSession::frequencyAt(qint64 monotonicMs) const
{
    // Lines come in shortly after they arrive: the newest command is nearly
    // always the one, and it is looked at first.
    for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it) {
        if (it->monotonicMs <= monotonicMs)
            return it->mhz;
    }
    return std::nullopt;
}

void MeterSession::scanStepSent(const ScanRange &range)
{
    // The step's own write may still be on its way; then it goes about now.
    const bool pending = !m_unwritten.empty() && m_unwritten.back();
    emit scanStepped(m_scan.ScanFrequency(), range, pending ? m_clock.monotonicMs() : lastCommandMs());
    m_scan.advance(range.stepMhz);
}

std::optional<Reading> MeterSession::take(const ReceivedLine &line, int attenuatorDb, bool fromMeter)
{
    const std::optional<int> mhz = frequencyAt(line.monotonicMs);
    std::optional<CorrectionTable::Loss> loss;
    if (m_correction && mhz)
        loss = m_correction->lossAt(*mhz);
    std::optional<Reading> reading = m_intake.parse(line.text, attenuatorDb, loss ? loss->db : 0.0);
    if (!reading)
        return std::nullopt;
    reading->line = line;
    reading->frequencyMhz = mhz;
    if (loss) {
        reading->correctionDb = loss->db;
        reading->correctionOutside = loss->outside;
    }
    m_notes.append(*reading);
    if (fromMeter) {
        for (const Consumer &consumer : m_consumers)
            consumer.take(*reading);
        toSinks([&](ReadingSink *sink) { sink->take(*reading); });
        emit readingTaken(*reading);
    }
    return reading;
}

void MeterSession::clearSeries()
{
    m_intake.clearSeries();
    m_notes.clear();
}

void MeterSession::setCorrection(std::optional<CorrectionTable> table)
{
    m_correction = std::move(table);
    emit correctionChanged();
}

void MeterSession::addConsumer(QObject *context, std::function<void(const Reading &)> take)
{
    m_consumers.push_back({context, std::move(take)});
    connect(context, &QObject::destroyed, this, [this, context] {
        std::erase_if(m_consumers, [context](const Consumer &c) { return c.context == context; });
    });
}

void MeterSession::addSink(ReadingSink *sink)
{
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void MeterSession::removeSink(ReadingSink *sink)
{
    const auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it == m_sinks.end())
        return;
    if (m_walking)
        *it = nullptr;
    else
        m_sinks.erase(it);
}
