/*
 * Tests how a lost port is watched for and reopened. Most tests call check() on a Bench, whose two
 * callbacks take the place of the device: a check first asks whether the port is present, makes an
 * attempt only after a yes, and a successful attempt ends the watch and emits reconnected. Other
 * tests look at the path made from a port name, at devicePresent() itself and at the timer that
 * calls the checks.
 */
#include "link/portworker.h"
#include "link/replugwatch.h"
#include "support/pty.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

/// The watch that brings a vanished device's link back: its checks driven by
/// hand with a presence of the test's own, then on real paths and its own timer.
class TestReplugWatch : public QObject
{
    Q_OBJECT

private:
    /// A watch whose device is there when `present` says so, and whose
    /// attempts succeed when `succeeds` says so; it counts both.
    struct Bench {
        bool present = false;
        bool succeeds = true;
        QStringList asked;
        int attempts = 0;
        // Declared after the fields its callbacks use, so it is built last and destroyed first.
        // The callbacks hold the address of the Bench, which therefore must stay where it was
        // made.
        ReplugWatch watch{[this] {
            ++attempts;
            return succeeds;
        }};
        Bench()
        {
            watch.setPresence([this](const QString &port) {
                asked << port;
                return present;
            });
        }
    };

private slots:
    void devicePathOfAPortName_data()
    {
        // The bare name gets /dev/ in front; paths that are absolute or start with ./ or ../ come
        // back unchanged.
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("name") << "ttyUSB0"
                              << "/dev/ttyUSB0";
        QTest::newRow("absolute") << "/dev/pts/7"
                                  << "/dev/pts/7";
        QTest::newRow("relative") << "./meter"
                                  << "./meter";
        QTest::newRow("parent") << "../meter"
                                << "../meter";
    }
    void devicePathOfAPortName()
    {
        QFETCH(QString, port);
        QFETCH(QString, path);
        QCOMPARE(portDevicePath(port), path);
    }

    void presenceFollowsTheSymlinkToTheDevice()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("meter"));
        QVERIFY(!devicePresent(link));
        QVERIFY(!devicePresent(QStringLiteral("ttyNoSuchAdapter99")));
        {
            // The end of this block closes the pty and takes its slave path away, while the link
            // stays behind.
            PtyPair pty;
            QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
            QVERIFY(devicePresent(pty.slavePath()));
            QVERIFY(QFile::link(pty.slavePath(), link));
            QVERIFY(devicePresent(link));
        }
        // The pty is gone; the link dangles.
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(!devicePresent(link));
    }

    void waitsWhileTheDeviceIsAbsent()
    {
        Bench b;
        b.watch.watch(QStringLiteral("ttyUSB0"));
        for (int i = 0; i < 3; ++i)
            b.watch.check();
        // Each check asks again with the watched name, so three checks make three questions and no
        // attempt.
        QCOMPARE(b.asked, QStringList(3, QStringLiteral("ttyUSB0")));
        QCOMPARE(b.attempts, 0);
        QVERIFY(b.watch.watching());
    }

    void reconnectsOnceWhenTheDeviceIsBack()
    {
        Bench b;
        QSignalSpy reconnected(&b.watch, &ReplugWatch::reconnected);
        b.watch.watch(QStringLiteral("ttyUSB0"));
        b.watch.check();
        b.present = true;
        b.watch.check();
        QCOMPARE(b.attempts, 1);
        QCOMPARE(reconnected.count(), 1);
        QCOMPARE(reconnected.at(0).at(0).toString(), QStringLiteral("ttyUSB0"));
        QVERIFY(!b.watch.watching());
        QVERIFY(!b.watch.pace()->isActive());
        b.watch.check(); // ended: nothing more is asked or tried
        // One question came from the check without the device and one from the successful check;
        // the check after the end adds none.
        QCOMPARE(b.asked.size(), 2);
        QCOMPARE(b.attempts, 1);
    }

    void aFailedAttemptTriesAgainWhileTheDeviceIsThere()
    {
        Bench b;
        QSignalSpy reconnected(&b.watch, &ReplugWatch::reconnected);
        b.present = true;
        b.succeeds = false;
        b.watch.watch(QStringLiteral("ttyUSB0"));
        b.watch.check();
        b.watch.check();
        // Both attempts failed, and the watch stays on without a signal, so a device that is there
        // but does not open yet is tried again at the next check.
        QCOMPARE(b.attempts, 2);
        QVERIFY(b.watch.watching());
        QCOMPARE(reconnected.count(), 0);
        b.present = false; // unplugged again: nothing is tried
        b.watch.check();
        QCOMPARE(b.attempts, 2);
        b.present = true;
        b.succeeds = true;
        b.watch.check();
        QCOMPARE(b.attempts, 3);
        QCOMPARE(reconnected.count(), 1);
        QVERIFY(!b.watch.watching());
    }

    void stopEndsTheWatch()
    {
        Bench b;
        b.watch.watch(QStringLiteral("ttyUSB0"));
        QVERIFY(b.watch.pace()->isActive());
        // stop() halts the timer that watch() started. A check called by hand after that must not
        // even ask for the device, although it is present by then.
        b.watch.stop();
        QVERIFY(!b.watch.watching());
        QVERIFY(!b.watch.pace()->isActive());
        b.present = true;
        b.watch.check();
        QCOMPARE(b.attempts, 0);
        QVERIFY(b.asked.isEmpty());
    }

    void anAttemptThatEndsTheWatchItselfStillCounts()
    {
        // The window stops the watch as soon as the port opens, inside the attempt.
        bool present = true;
        // The callback is built before the watch it has to stop, so it goes through a pointer that
        // is set afterwards and before the first check.
        ReplugWatch *self = nullptr;
        ReplugWatch watch([&] {
            self->stop();
            return true;
        });
        self = &watch;
        watch.setPresence([&](const QString &) { return present; });
        QSignalSpy reconnected(&watch, &ReplugWatch::reconnected);
        watch.watch(QStringLiteral("ttyS1"));
        watch.check();
        // The watch was already over when the attempt returned true, so the signal has to follow
        // from the attempt's result and not from watching().
        QCOMPARE(reconnected.count(), 1);
        QVERIFY(!watch.watching());
    }

    void aNewNameIsFollowed()
    {
        Bench b;
        b.watch.watch(QStringLiteral("ttyUSB0"));
        b.watch.check();
        // A second watch() without a stop() in between replaces the name, and the next check asks
        // for the new one alone.
        b.watch.watch(QStringLiteral("ttyACM0"));
        b.watch.check();
        QCOMPARE(b.asked, (QStringList{QStringLiteral("ttyUSB0"), QStringLiteral("ttyACM0")}));
        QCOMPARE(b.watch.port(), QStringLiteral("ttyACM0"));
    }

    void checksAreTimedByARepeatingTimer_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("interval");
        QTest::newRow("device: about twice a second") << "ttyUSB0" << 500;
        QTest::newRow("network port: about every 2 s") << "rfc2217://mast.local:3001" << 2000;
    }
    void checksAreTimedByARepeatingTimer()
    {
        QFETCH(QString, port);
        Bench b;
        QVERIFY(!b.watch.pace()->isActive());
        b.watch.watch(port);
        QTEST(b.watch.pace()->interval(), "interval");
        QVERIFY(!b.watch.pace()->isSingleShot());
        QVERIFY(b.watch.pace()->isActive());
        // The checks come from the timer alone.
        QTRY_VERIFY_WITH_TIMEOUT(b.asked.size() >= 2, 20000);
        // The next tick finds the device, succeeds and ends the watch, which leaves exactly one
        // attempt.
        b.present = true;
        QTRY_VERIFY_WITH_TIMEOUT(!b.watch.watching(), 20000);
        QCOMPARE(b.attempts, 1);
    }

    // No device file stands behind such a URL, yet the answer is yes; whether the other end
    // accepts is left to the attempt.
    void aNetworkPortIsAlwaysWorthATry() { QVERIFY(devicePresent(QStringLiteral("socket://127.0.0.1:1"))); }
};

QTEST_GUILESS_MAIN(TestReplugWatch)
#include "tst_replugwatch.moc"
