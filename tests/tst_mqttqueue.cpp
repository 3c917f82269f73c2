#include "common/apperror.h"
#include "mqtt/diskqueue.h"
#include "mqtt/mqtttarget.h"
#include "mqtt/passwordfile.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMqttQueue : public QObject
{
    Q_OBJECT
private slots:
    void target_data();
    void target();
    void badTarget_data();
    void badTarget();
    void passwordFile_data();
    void passwordFile();
    void queueInOrderAcrossRestart();
    void unacknowledgedSentAgain();
    void fullQueueDropsOldest();
    void cutRecordDropped();
    void oneProgramAQueue();
};

void TestMqttQueue::target_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("topic");
    QTest::newRow("plain default port") << "mqtt://broker.lan/site/meter1" << false << ""
                                        << "broker.lan" << 1883 << "site/meter1";
    QTest::newRow("tls default port") << "mqtts://broker.lan/site/meter1" << true << ""
                                      << "broker.lan" << 8883 << "site/meter1";
    QTest::newRow("user and port") << "mqtt://meter1@127.0.0.1:1999/a/b/" << false << "meter1"
                                   << "127.0.0.1" << 1999 << "a/b";
    QTest::newRow("ipv6") << "mqtts://[::1]:8884/m" << true << ""
                          << "::1" << 8884 << "m";
}

void TestMqttQueue::target()
{
    QFETCH(QString, text);
    const MqttTarget t = MqttTarget::parse(text);
    QTEST(t.tls, "tls");
    QTEST(t.user, "user");
    QTEST(t.host, "host");
    QTEST(int(t.port), "port");
    QTEST(t.topic, "topic");
    QCOMPARE(MqttTarget::parse(t.text()).text(), t.text());
    QVERIFY(MqttTarget::isTarget(text));
}

void TestMqttQueue::badTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a serial port") << "/dev/ttyUSB0"
                                   << "mqtt://";
    QTest::newRow("no topic") << "mqtt://broker.lan"
                              << "no topic";
    QTest::newRow("wildcard") << "mqtt://broker.lan/site/#"
                              << "wildcard";
    QTest::newRow("password inside") << "mqtt://u:secret@broker.lan/m"
                                     << "password";
    QTest::newRow("no host") << "mqtt:///m"
                             << "host";
}

void TestMqttQueue::badTarget()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    try {
        MqttTarget::parse(text);
        QFAIL("accepted");
    } catch (const AppError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        QVERIFY(!e.message().contains(QLatin1String("secret")));
    }
}

void TestMqttQueue::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("password"); // empty: refused
    const int owner = int(QFile::ReadOwner | QFile::WriteOwner);
    QTest::newRow("owner only") << QByteArray("s3cret\n") << owner << "s3cret";
    QTest::newRow("no line break") << QByteArray("s3cret") << owner << "s3cret";
    QTest::newRow("group may read") << QByteArray("s3cret\n") << (owner | int(QFile::ReadGroup)) << "";
    QTest::newRow("world may read") << QByteArray("s3cret\n") << (owner | int(QFile::ReadOther)) << "";
    QTest::newRow("empty") << QByteArray("\n") << owner << "";
}

void TestMqttQueue::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password"));
    QVERIFY(writeFile(path, content));
    QVERIFY(QFile::setPermissions(path, QFile::Permissions(mode)));
    try {
        QCOMPARE(readPasswordFile(path), password);
        QVERIFY(!password.isEmpty());
    } catch (const AppError &e) {
        QVERIFY2(password.isEmpty(), qPrintable(e.message()));
        QVERIFY(e.message().contains(path));
        QVERIFY(!e.message().contains(QLatin1String("s3cret")));
    }
}

void TestMqttQueue::queueInOrderAcrossRestart()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("q"));
    {
        DiskQueue queue(folder, 64 * 1024);
        queue.open();
        for (int i = 0; i < 1000; ++i)
            queue.push(QByteArray::number(i));
        QCOMPARE(queue.count(), 1000);
        for (int i = 0; i < 300; ++i) {
            QCOMPARE(queue.next(), std::optional<QByteArray>(QByteArray::number(i)));
            queue.acknowledge();
        }
    }
    DiskQueue queue(folder, 64 * 1024);
    queue.open();
    QCOMPARE(queue.count(), 700);
    QCOMPARE(queue.dropped(), 0);
    for (int i = 300; i < 1000; ++i) {
        QCOMPARE(queue.next(), std::optional<QByteArray>(QByteArray::number(i)));
        queue.acknowledge();
    }
    QCOMPARE(queue.next(), std::nullopt);
    QCOMPARE(queue.count(), 0);
    // The used-up segments are gone; only the one written to is left.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.queue")}).size(), 1);
}

void TestMqttQueue::unacknowledgedSentAgain()
{
    QTemporaryDir dir;
    DiskQueue queue(dir.filePath(QStringLiteral("q")), 64 * 1024);
    queue.open();
    for (int i = 0; i < 50; ++i)
        queue.push(QByteArray::number(i));
    for (int i = 0; i < 20; ++i)
        QVERIFY(queue.next());
    for (int i = 0; i < 5; ++i)
        queue.acknowledge();
    QCOMPARE(queue.inFlight(), 15);
    queue.rewind();
    QCOMPARE(queue.inFlight(), 0);
    QCOMPARE(queue.next(), std::optional<QByteArray>("5"));
    QCOMPARE(queue.count(), 45);
}

void TestMqttQueue::fullQueueDropsOldest()
{
    QTemporaryDir dir;
    const qint64 limit = 64 * 1024;
    const QString folder = dir.filePath(QStringLiteral("q"));
    qint64 dropped = 0;
    {
        DiskQueue queue(folder, limit);
        queue.open();
        const QByteArray filler(96, 'x');
        const int total = 5000;
        for (int i = 0; i < total; ++i)
            queue.push(QByteArray::number(i).rightJustified(6, '0') + filler);
        QVERIFY(queue.bytes() <= limit);
        QVERIFY(queue.dropped() > 0);
        QCOMPARE(queue.count() + queue.dropped(), total);
        // What is left is the newest, in order, without a gap.
        const qint64 first = total - queue.count();
        for (qint64 i = first; i < total; ++i) {
            const std::optional<QByteArray> record = queue.next();
            QVERIFY(record);
            QCOMPARE(record->left(6).toLongLong(), i);
            queue.acknowledge();
        }
        dropped = queue.dropped();
    }
    // The count of drops survives a restart.
    DiskQueue again(folder, limit);
    again.open();
    QCOMPARE(again.dropped(), dropped);
}

void TestMqttQueue::cutRecordDropped()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("q"));
    {
        DiskQueue queue(folder, 64 * 1024);
        queue.open();
        queue.push("one");
        queue.push("two");
    }
    const QStringList segments = QDir(folder).entryList({QStringLiteral("*.queue")});
    QCOMPARE(segments.size(), 1);
    QFile segment(folder + QLatin1Char('/') + segments.first());
    QVERIFY(segment.open(QIODevice::Append));
    segment.write(QByteArray("\0\0\0\x40half", 8)); // a record stopped mid-write
    segment.close();
    DiskQueue queue(folder, 64 * 1024);
    queue.open();
    QCOMPARE(queue.count(), 2);
    queue.push("three");
    QCOMPARE(queue.next(), std::optional<QByteArray>("one"));
    QCOMPARE(queue.next(), std::optional<QByteArray>("two"));
    QCOMPARE(queue.next(), std::optional<QByteArray>("three"));
}

void TestMqttQueue::oneProgramAQueue()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("q"));
    auto first = std::make_unique<DiskQueue>(folder, 64 * 1024);
    first->open();
    DiskQueue second(folder, 64 * 1024);
    try {
        second.open();
        QFAIL("opened twice");
    } catch (const AppError &e) {
        QVERIFY2(e.message().contains(QLatin1String("in use")), qPrintable(e.message()));
    }
    first.reset();
    second.open();
    second.push("after");
    QCOMPARE(second.next(), std::optional<QByteArray>("after"));
}

QTEST_GUILESS_MAIN(TestMqttQueue)
#include "tst_mqttqueue.moc"
