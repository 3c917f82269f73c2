/*
 * Feeds made-up chunks of text and clock readings to a gatherer and checks which lines come out,
 * and when. Time is passed in as a plain number, so no test sleeps and a limit can be probed to
 * the millisecond. Text goes in with a monotonic and a wall stamp, the next deadline is compared,
 * and finished lines are taken out at a chosen moment. Each test builds its own gatherer, so no
 * state passes between them.
 */
#include "link/linegatherer.h"

#include <QTest>

namespace
{

constexpr qint64 Frame = 80;
constexpr qint64 Gap = 50;

QStringList texts(const ReceivedLines &lines)
{
    QStringList out;
    for (const ReceivedLine &line : lines)
        out << line.text;
    return out;
}

} // namespace

class TestLineGatherer : public QObject
{
    Q_OBJECT

private slots:
    void batchesAreDueAtOnceAfterAPauseAndOnceAFrameUnderAStream()
    {
        LineGatherer gatherer(Frame, Gap);
        // With nothing fed there is no deadline, which is reported as -1.
        QCOMPARE(gatherer.nextDeadline(), qint64(-1));

        gatherer.feed("A\r\n", 1000, 7000);
        QCOMPARE(gatherer.nextDeadline(), qint64(1000));
        const ReceivedLines first = gatherer.takeDue(1000);
        QCOMPARE(texts(first), QStringList{"A"});
        QCOMPARE(first.first().monotonicMs, qint64(1000));
        QCOMPARE(first.first().wallMs, qint64(7000));

        // Right behind: both wait for the frame's end, each with its own stamp.
        gatherer.feed("B\r\n", 1010, 7010);
        gatherer.feed("C\r\n", 1070, 7070);
        // The frame runs from the hand-over at 1000, not from the arrival of B or C, so both are
        // due at 1080 and 1079 is still too early.
        QCOMPARE(gatherer.nextDeadline(), 1000 + Frame);
        QVERIFY(gatherer.takeDue(1079).isEmpty());
        const ReceivedLines stream = gatherer.takeDue(1000 + Frame);
        QCOMPARE(texts(stream), (QStringList{"B", "C"}));
        QCOMPARE(stream.last().monotonicMs, qint64(1070));
        QCOMPARE(gatherer.nextDeadline(), qint64(-1));

        // After a frame's pause the next line goes at once again.
        gatherer.feed("D\r\n", 1000 + 2 * Frame, 0);
        QCOMPARE(texts(gatherer.takeDue(1000 + 2 * Frame)), QStringList{"D"});
        QCOMPARE(gatherer.linesMade(), qint64(4));
    }

    void aPartialLineEndsAfterAQuietGap_data()
    {
        QTest::addColumn<qint64>("checkedAt");
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<bool>("ended");
        // checkedAt counts from the last chunk, fed at 600, so these rows look at 650, 649 and
        // 670.
        QTest::newRow("gap over, nothing waits") << qint64(Gap) << qint64(0) << true;
        QTest::newRow("gap not over") << qint64(Gap - 1) << qint64(0) << false;
        QTest::newRow("bytes wait unread") << qint64(Gap + 20) << qint64(3) << false;
    }
    void aPartialLineEndsAfterAQuietGap()
    {
        QFETCH(qint64, checkedAt);
        QFETCH(qint64, unread);
        QFETCH(bool, ended);
        LineGatherer gatherer(Frame, Gap);
        gatherer.feed(" -7.0  dBm", 500, 7500);
        gatherer.feed("  56", 600, 7600);
        QCOMPARE(gatherer.nextDeadline(), 600 + Gap);
        gatherer.endQuietLine(600 + checkedAt, unread);
        const ReceivedLines lines = gatherer.takeDue(600 + checkedAt);
        QCOMPARE(texts(lines), ended ? QStringList{" -7.0  dBm  56"} : QStringList{});
        // Stamped when its last byte was read, not when the gap ended: a
        // line without a line end is as timely as any other.
        if (ended) {
            QCOMPARE(lines.first().monotonicMs, qint64(600));
            QCOMPARE(lines.first().wallMs, qint64(7600));
        }
        // True only in the unread row: 70 ms have passed but the line was left open. Once the line
        // has ended there is no gap left to report.
        QCOMPARE(gatherer.quietGapOver(600 + checkedAt), !ended && checkedAt >= Gap);
    }

    void takeAllHandsOutWhatIsNotDueYetButNotAPartialLine()
    {
        LineGatherer gatherer(Frame, Gap);
        gatherer.feed("A\r\n", 0, 0);
        QCOMPARE(gatherer.takeDue(0).size(), 1);
        gatherer.feed("B\r\nC", 10, 0);
        QCOMPARE(texts(gatherer.takeAll()), QStringList{"B"});
        // The unfinished C keeps its own deadline, 10 + 50 = 60, but takeDue() alone does not end
        // it, even at 1000.
        QCOMPARE(gatherer.nextDeadline(), 10 + Gap);
        QVERIFY(gatherer.takeDue(1000).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLineGatherer)
#include "tst_linegatherer.moc"
