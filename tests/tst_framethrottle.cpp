#include "common/framethrottle.h"

#include <QSignalSpy>
#include <QTest>

class TestFrameThrottle : public QObject
{
    Q_OBJECT

private slots:
    void showsAtOnceAfterAPauseAndOnceAFrameUnderAStream()
    {
        qint64 now = 5000;
        FrameThrottle throttle(
            nullptr, [&now] { return now; }, 40);
        QSignalSpy frames(&throttle, &FrameThrottle::frame);

        throttle.request(); // the first: at once
        QCOMPARE(frames.count(), 1);
        QVERIFY(throttle.withinFrame());

        now += 10; // right behind it: waits for the rest of the frame
        throttle.request();
        throttle.request();
        QCOMPARE(frames.count(), 1);
        QVERIFY(throttle.isPending());
        QVERIFY(throttle.remainingMs() > 0 && throttle.remainingMs() <= 30);

        now += 30;
        throttle.fire(); // the timer's path: one frame for both requests
        QCOMPARE(frames.count(), 2);
        QVERIFY(!throttle.isPending());
        throttle.fire(); // nothing waits: nothing happens
        QCOMPARE(frames.count(), 2);

        now += 39;
        throttle.request();
        QCOMPARE(frames.count(), 2);
        throttle.cancel();
        QVERIFY(!throttle.isPending());

        now += 1; // a whole frame after the last: at once again
        throttle.request();
        QCOMPARE(frames.count(), 3);
        now += 1000;
        QVERIFY(!throttle.withinFrame());
    }

    void clockGoingBackShowsAtOnce()
    {
        qint64 now = 5000;
        FrameThrottle throttle(nullptr, [&now] { return now; });
        QSignalSpy frames(&throttle, &FrameThrottle::frame);
        throttle.request();
        now -= 100;
        throttle.request();
        QCOMPARE(frames.count(), 2);
    }

    void newIntervalMovesTheWaitingFrame()
    {
        qint64 now = 5000;
        FrameThrottle throttle(
            nullptr, [&now] { return now; }, 80);
        QSignalSpy frames(&throttle, &FrameThrottle::frame);
        throttle.request();
        now += 10;
        throttle.request();
        QVERIFY(throttle.remainingMs() > 0 && throttle.remainingMs() <= 70);

        throttle.setInterval(200); // later: 190 ms from now
        QCOMPARE(throttle.interval(), 200);
        QVERIFY(throttle.remainingMs() > 70 && throttle.remainingMs() <= 190);
        QCOMPARE(frames.count(), 1);

        now += 100;
        throttle.setInterval(80); // its end has passed: the frame comes at once
        QVERIFY(throttle.remainingMs() <= 0);
        throttle.request(); // and a request now does not wait for the timer
        QCOMPARE(frames.count(), 2);
        QVERIFY(!throttle.isPending());

        // Without a waiting frame, the next request goes by the new interval.
        now += 50;
        throttle.setInterval(40);
        throttle.request();
        QCOMPARE(frames.count(), 3);
    }

    void waitingFrameComesByItself()
    {
        // The frame's own timer, with a generous wait and no exact timing.
        qint64 now = 5000;
        FrameThrottle throttle(nullptr, [&now] { return now; });
        QSignalSpy frames(&throttle, &FrameThrottle::frame);
        throttle.request();
        now += 10;
        throttle.request();
        QVERIFY(throttle.isPending());
        QTRY_COMPARE(frames.count(), 2);
        QVERIFY(!throttle.isPending());
    }
};

QTEST_GUILESS_MAIN(TestFrameThrottle)
#include "tst_framethrottle.moc"
