#include "mqtt/diskqueue.h"

#include "common/apperror.h"

#include <QDir>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>

namespace
{

constexpr int LengthBytes = 4;
const QLatin1String SegmentSuffix(".queue");
const QLatin1String HeadFile("head");

} // namespace

DiskQueue::DiskQueue(const QString &folder, qint64 limitBytes)
    : m_folder(folder), m_limit(std::max<qint64>(limitBytes, 64 * 1024)),
      m_segmentLimit(std::max<qint64>(m_limit / SegmentsPerLimit, 4096))
{
}

DiskQueue::~DiskQueue()
{
    try {
        saveHead();
    } catch (...) {
    }
}

QString DiskQueue::segmentPath(qint64 id) const
{
    return m_folder + QLatin1Char('/') + QStringLiteral("%1").arg(id, 12, 10, QLatin1Char('0')) +
           SegmentSuffix;
}

void DiskQueue::fail(const QString &what, const QFile &file) const
{
    throw AppError(QStringLiteral("The queue for the broker in %1 cannot be %2: %3")
                       .arg(QDir::toNativeSeparators(m_folder), what, file.errorString()));
}

void DiskQueue::open()
{
    if (!QDir().mkpath(m_folder))
        throw AppError(QStringLiteral("The queue for the broker cannot be made in %1")
                           .arg(QDir::toNativeSeparators(m_folder)));
    // Two programs appending to one queue would interleave their records.
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock()) {
        qint64 pid = 0;
        QString host;
        QString app;
        m_lock->getLockInfo(&pid, &host, &app);
        m_lock.reset();
        throw AppError(
            QStringLiteral("The queue for the broker in %1 is in use by another program (process %2)")
                .arg(QDir::toNativeSeparators(m_folder))
                .arg(pid));
    }
    const QStringList names =
        QDir(m_folder).entryList({QLatin1String("*") + SegmentSuffix}, QDir::Files, QDir::Name);
    m_segments.clear();
    m_lastPushed = {};
    for (const QString &name : names) {
        Segment segment;
        segment.id = name.chopped(SegmentSuffix.size()).toLongLong();
        scan(segment);
        m_segments.push_back(segment);
    }
    m_headOffset = 0;
    m_headRecords = 0;
    QFile head(m_folder + QLatin1Char('/') + HeadFile);
    if (!m_segments.empty() && head.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = head.readAll().simplified().split(' ');
        // id offset records dropped
        if (fields.size() == 4 && fields[0].toLongLong() == m_segments.front().id) {
            m_headOffset = std::clamp<qint64>(fields[1].toLongLong(), 0, m_segments.front().bytes);
            m_headRecords = std::clamp<qint64>(fields[2].toLongLong(), 0, m_segments.front().records);
        }
        if (fields.size() == 4)
            m_dropped = fields[3].toLongLong();
    }
    m_count = -m_headRecords;
    m_bytes = -m_headOffset;
    for (const Segment &s : m_segments) {
        m_count += s.records;
        m_bytes += s.bytes;
    }
    m_sendSegment = 0;
    m_sendOffset = m_headOffset;
    m_inFlightSizes.clear();
    openTail();
}

void DiskQueue::scan(Segment &segment)
{
    QFile file(segmentPath(segment.id));
    if (!file.open(QIODevice::ReadWrite))
        fail(QStringLiteral("read"), file);
    qint64 offset = 0;
    const qint64 size = file.size();
    while (offset + LengthBytes <= size) {
        file.seek(offset);
        const QByteArray length = file.read(LengthBytes);
        const qint64 end = offset + LengthBytes + qFromBigEndian<quint32>(length.constData());
        if (length.size() != LengthBytes || end > size)
            break;
        offset = end;
        ++segment.records;
    }
    // A record cut short when the program stopped mid-write is dropped.
    if (offset != size)
        file.resize(offset);
    segment.bytes = offset;
}

void DiskQueue::openTail()
{
    if (m_segments.empty() || m_segments.back().bytes >= m_segmentLimit) {
        const qint64 id = m_segments.empty() ? 1 : m_segments.back().id + 1;
        m_segments.push_back({id, 0, 0});
    }
    m_tail = std::make_unique<QFile>(segmentPath(m_segments.back().id));
    if (!m_tail->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        fail(QStringLiteral("written"), *m_tail);
}

void DiskQueue::push(const QByteArray &record)
{
    if (m_segments.back().bytes >= m_segmentLimit)
        openTail();
    QByteArray bytes(LengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(record.size()), bytes.data());
    bytes += record;
    if (m_tail->write(bytes) != bytes.size()) {
        const qint64 whole = m_segments.back().bytes;
        m_tail->resize(whole);
        fail(QStringLiteral("written"), *m_tail);
    }
    Segment &tail = m_segments.back();
    m_lastPushed = {tail.id, tail.bytes, record};
    tail.bytes += bytes.size();
    ++tail.records;
    ++m_count;
    m_bytes += bytes.size();
    while (m_bytes > m_limit && m_segments.size() > 1 && m_inFlightSizes.empty())
        dropOldest();
}

void DiskQueue::dropOldest()
{
    const Segment oldest = m_segments.front();
    const qint64 records = oldest.records - m_headRecords;
    m_dropped += records;
    m_count -= records;
    m_bytes -= oldest.bytes - m_headOffset;
    m_segments.pop_front();
    QFile::remove(segmentPath(oldest.id));
    if (m_readerId == oldest.id) {
        m_reader.reset();
        m_readerId = -1;
    }
    m_headOffset = 0;
    m_headRecords = 0;
    // Nothing was in flight, so the send cursor stood at the head.
    m_sendSegment = 0;
    m_sendOffset = 0;
    m_headDirty = true;
}

std::optional<QByteArray> DiskQueue::next()
{
    while (m_sendSegment < m_segments.size() && m_sendOffset >= m_segments[m_sendSegment].bytes) {
        if (m_sendSegment + 1 == m_segments.size())
            return std::nullopt;
        ++m_sendSegment;
        m_sendOffset = 0;
    }
    if (m_sendSegment >= m_segments.size())
        return std::nullopt;
    const Segment &segment = m_segments[m_sendSegment];
    if (segment.id == m_lastPushed.segmentId && m_sendOffset == m_lastPushed.offset) {
        m_sendOffset += LengthBytes + m_lastPushed.record.size();
        m_inFlightSizes.push_back(LengthBytes + m_lastPushed.record.size());
        return m_lastPushed.record;
    }
    if (m_readerId != segment.id) {
        m_reader = std::make_unique<QFile>(segmentPath(segment.id));
        if (!m_reader->open(QIODevice::ReadOnly))
            fail(QStringLiteral("read"), *m_reader);
        m_readerId = segment.id;
    }
    if (!m_reader->seek(m_sendOffset))
        fail(QStringLiteral("read"), *m_reader);
    const QByteArray length = m_reader->read(LengthBytes);
    if (length.size() != LengthBytes)
        fail(QStringLiteral("read"), *m_reader);
    const qint64 size = qFromBigEndian<quint32>(length.constData());
    QByteArray record = m_reader->read(size);
    if (record.size() != size)
        fail(QStringLiteral("read"), *m_reader);
    m_sendOffset += LengthBytes + size;
    m_inFlightSizes.push_back(LengthBytes + size);
    return record;
}

void DiskQueue::acknowledge()
{
    if (m_inFlightSizes.empty())
        return;
    const qint64 size = m_inFlightSizes.front();
    m_inFlightSizes.pop_front();
    m_headOffset += size;
    ++m_headRecords;
    --m_count;
    m_bytes -= size;
    m_headDirty = true;
    // A used-up segment that is not the one written to goes at once.
    const Segment head = m_segments.front();
    if (m_headOffset >= head.bytes && m_segments.size() > 1) {
        if (m_readerId == head.id) {
            m_reader.reset();
            m_readerId = -1;
        }
        QFile::remove(segmentPath(head.id));
        m_segments.pop_front();
        if (m_sendSegment > 0) {
            --m_sendSegment;
        } else {
            m_sendOffset = 0;
        }
        m_headOffset = 0;
        m_headRecords = 0;
    }
}

void DiskQueue::rewind()
{
    m_sendSegment = 0;
    m_sendOffset = m_headOffset;
    m_inFlightSizes.clear();
}

void DiskQueue::saveHead()
{
    if (!m_headDirty || m_segments.empty())
        return;
    QSaveFile head(m_folder + QLatin1Char('/') + HeadFile);
    if (!head.open(QIODevice::WriteOnly))
        return;
    head.write(QStringLiteral("%1 %2 %3 %4\n")
                   .arg(m_segments.front().id)
                   .arg(m_headOffset)
                   .arg(m_headRecords)
                   .arg(m_dropped)
                   .toLatin1());
    if (head.commit())
        m_headDirty = false;
}
