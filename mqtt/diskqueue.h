#pragma once

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

/// Messages waiting for a broker, in order, in files of a folder of their
/// own, so that neither an outage nor a restart of the program loses them.
///
/// Records are appended to the newest of a run of segment files; a record
/// stays until acknowledge() says the broker has it, so one sent but not yet
/// acknowledged is sent again after a restart. The queue holds at most
/// limitBytes: beyond it the oldest segment is dropped whole and its records
/// are counted, but never one with records in flight.
class DiskQueue
{
public:
    /// Segments are this share of the limit, so a drop costs a sixteenth.
    static constexpr int SegmentsPerLimit = 16;

    DiskQueue(const QString &folder, qint64 limitBytes);
    ~DiskQueue();

    /// Opens or creates the folder and takes up what a previous run left.
    /// Throws AppError when it cannot be written, or when another program
    /// has it open.
    void open();
    const QString &folder() const { return m_folder; }

    /// Appends a record; throws AppError when it cannot be written.
    void push(const QByteArray &record);
    /// The next record not yet sent, and moves past it; none when all went.
    std::optional<QByteArray> next();
    /// The oldest record sent is with the broker and leaves the queue.
    void acknowledge();
    /// Records sent but not acknowledged are to be sent again, from the oldest.
    void rewind();
    /// Writes where the queue starts, so a restart does not send again what
    /// the broker has; cheap enough for a timer.
    void saveHead();

    qint64 count() const { return m_count; }
    qint64 inFlight() const { return qint64(m_inFlightSizes.size()); }
    qint64 bytes() const { return m_bytes; }
    /// Records dropped to keep within the limit, since the folder was made.
    qint64 dropped() const { return m_dropped; }
    qint64 limitBytes() const { return m_limit; }

private:
    struct Segment {
        qint64 id = 0;
        qint64 bytes = 0;
        qint64 records = 0;
    };
    QString segmentPath(qint64 id) const;
    void scan(Segment &segment);
    void dropOldest();
    void openTail();
    [[noreturn]] void fail(const QString &what, const QFile &file) const;

    QString m_folder;
    qint64 m_limit;
    qint64 m_segmentLimit;
    std::deque<Segment> m_segments;
    /// The first record still queued: its offset in the oldest segment and
    /// how many of that segment's records came before it.
    qint64 m_headOffset = 0;
    qint64 m_headRecords = 0;
    /// The next record to send: its segment (index into m_segments) and offset.
    size_t m_sendSegment = 0;
    qint64 m_sendOffset = 0;
    qint64 m_count = 0;
    /// The sizes of the records sent and not yet acknowledged, oldest first.
    std::deque<qint64> m_inFlightSizes;
    qint64 m_bytes = 0;
    qint64 m_dropped = 0;
    bool m_headDirty = false;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QFile> m_tail;
    std::unique_ptr<QFile> m_reader;
    qint64 m_readerId = -1;
    /// The record pushed last, where it lies: while the broker keeps up it
    /// is the next one sent, and is not read back from the disk.
    struct Pushed {
        qint64 segmentId = -1;
        qint64 offset = -1;
        QByteArray record;
    } m_lastPushed;
};
