/*
 * Checks publishing a meter over MQTT and using a remote one, with the program's window at one end
 * and a local broker in between. In one direction lines go from a terminal through the window's
 * session to the broker and a watching client. In the other a logger's session publishes, the
 * window shows its readings and sends frequencies back. Dialogs are answered by functions the
 * tests install, and message boxes are collected in m_errors, where they are counted.
 */
#include "app/main.h"
#include "app/publishcontrol.h"
#include "common/usersettings.h"
#include "link/comport.h"
#include "mqtt/loggerlink.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/remotemeter.h"
#include "session/metersession.h"
#include "support/mosquittobroker.h"
#include "support/testfiles.h"
#include "support/windowtest.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

/// The window's "Publish..." with the dialog's answers given by the test.
class TestPublishControl : public WindowTest
{
    Q_OBJECT
private slots:
    void init() { startWindowTest(); }
    void cleanup() { endWindowTest(); }
    void url_data();
    void url();
    void windowPublishesItsMeter();
    void refusedCertificateIsOneBox();
    void aRemoteMeterIsShownAndSetLikeALocalOne();

private:
    PublishControl &control()
    {
        // Looked up among the form's children, so openForm() has to come first.
        auto *control = m_form->findChild<PublishControl *>();
        Q_ASSERT(control);
        return *control;
    }
};

void TestPublishControl::url_data()
{
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("url");
    // Without a scheme or a CA file the result is plain mqtt, and no port is added.
    QTest::newRow("host") << "broker.lan"
                          << "site/m1"
                          << ""
                          << ""
                          << "mqtt://broker.lan/site/m1";
    // The topic's leading slash is not doubled: exactly one stands between port and topic. The
    // user goes in front of the host.
    QTest::newRow("host, port, user") << "broker.lan:1999"
                                      << "/site/m1"
                                      << ""
                                      << "meter1"
                                      << "mqtt://meter1@broker.lan:1999/site/m1";
    // Naming a CA file is enough to turn the scheme into mqtts. The file's path does not appear in
    // the URL.
    QTest::newRow("a CA file is TLS") << "broker.lan"
                                      << "m"
                                      << "/etc/ca.crt"
                                      << ""
                                      << "mqtts://broker.lan/m";
    // A typed scheme is kept without a CA file, and the slash after the host is not repeated.
    QTest::newRow("mqtts as typed") << "mqtts://broker.lan/"
                                    << "m"
                                    << ""
                                    << "u"
                                    << "mqtts://u@broker.lan/m";
}

void TestPublishControl::url()
{
    PublishChoice c;
    QFETCH(QString, broker);
    QFETCH(QString, topic);
    QFETCH(QString, caFile);
    QFETCH(QString, user);
    c.broker = broker;
    c.topic = topic;
    c.caFile = caFile;
    c.user = user;
    // Compares with the "url" column of the current row.
    QTEST(c.url(), "url");
}

void TestPublishControl::windowPublishesItsMeter()
{
    MosquittoBroker broker(m_dir->path());
    // The first list gives each user a password, the second pairs the user with a topic. Both are
    // set before the broker starts.
    QVERIFY2(broker.usePasswords({{"meter1", "pw one"}}, {{"meter1", "site/meter1"}}),
             qPrintable(broker.error()));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    TForm1 &form = openForm();
    QVERIFY(connectMeter());
    QAction *publish = form.findChild<QAction *>(QStringLiteral("PublishAction"));
    QVERIFY(publish);
    QCOMPARE(publish->text(), QStringLiteral("Publish..."));
    PublishChoice asked;
    // Stands in for the dialog. The port is known once the broker runs, so the answer is put
    // together at this point.
    control().setAsker([&](const PublishChoice &) -> std::optional<PublishChoice> {
        asked.broker = QStringLiteral("127.0.0.1:%1").arg(broker.port());
        asked.topic = QStringLiteral("site/meter1");
        asked.user = QStringLiteral("meter1");
        asked.password = QStringLiteral("pw one");
        return asked;
    });
    publish->trigger();
    // A user kept from before has the keyring asked first, which answers later.
    QTRY_VERIFY_WITH_TIMEOUT(control().publisher(), 30000);
    // The publisher exists before its connection does, so the two are waited for one after the
    // other.
    QTRY_VERIFY_WITH_TIMEOUT(control().publisher()->client().isConnected(), 30000);

    // A second client on the same broker, so the check covers what really went over the network
    // and not the window's own state.
    MqttRemoteMeter watcher;
    MqttConnectOptions options;
    options.target =
        MqttTarget::parse(QStringLiteral("mqtt://meter1@127.0.0.1:%1/site/meter1").arg(broker.port()));
    options.password = QStringLiteral("pw one");
    // Must differ from the publisher's id: an MQTT broker closes an existing connection when
    // another client arrives with the same one.
    options.clientId = "watcher";
    watcher.open(options);
    // The watcher has to be online before the meter speaks, so that both lines are there to be
    // counted.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isOnline(), 30000);
    QVERIFY(m_pty->write(" -40.0  dBm 100\r\n -41.5  dBm 100\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.pendingLines(), 2, 30000);
    const QList<RemoteLine> lines = watcher.takeLines(2);
    // The meter's text arrives as it was sent, apart from blanks at the ends. The frequency
    // travels along with the line; this test sets none, so 433 is what the window started with.
    QCOMPARE(lines[1].line.text.trimmed(), QStringLiteral("-41.5  dBm 100"));
    QCOMPARE(lines[1].frequencyMhz, 433);

    // The settings keep the broker and the user, never the password.
    const QByteArray settings = readFile(UserSettings::path());
    QVERIFY(settings.contains("meter1"));
    QVERIFY(!settings.contains("pw one"));
    // Without a keyring on this desktop the password is used, not kept, and
    // that is the one box.
    QVERIFY2(m_errors.isEmpty() ||
                 (m_errors.size() == 1 && m_errors.first().contains(QLatin1String("keyring"))),
             qPrintable(m_errors.join(QLatin1Char('\n'))));
    // One menu action does both: while a publisher exists, it stops it.
    QVERIFY(publish->text().startsWith(QLatin1String("Stop publishing")));
    publish->trigger();
    // The publisher is gone as soon as the action returns, but the watcher hears of it through the
    // broker and later.
    QVERIFY(!control().publisher());
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.isOnline(), 30000);
}

void TestPublishControl::aRemoteMeterIsShownAndSetLikeALocalOne()
{
    MosquittoBroker broker(m_dir->path());
    // Logger and window log on as different users with passwords of their own but share one topic,
    // so readings and commands meet there.
    QVERIFY2(broker.usePasswords({{"meter1", "pw one"}, {"window", "pw two"}},
                                 {{"meter1", "site/meter1"}, {"window", "site/meter1"}}),
             qPrintable(broker.error()));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // The far end: a logger's session on its own meter, taking commands.
    PtyPair farMeter;
    QVERIFY2(farMeter.isOpen(), qPrintable(farMeter.error()));
    MeterSession far;
    far.port()->setPort(farMeter.slavePath());
    far.port()->Open();
    const QString passwordFile = filePath(QStringLiteral("meter1.pw"));
    // The logger takes its password from a file. The file is written and closed to other users
    // before the link is made.
    QVERIFY(writeFile(passwordFile, "pw one\n"));
    QVERIFY(QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner));
    // Declared after the far session and its terminal, and so destroyed before them.
    MqttLoggerLink link(far, {QStringLiteral("mqtt://meter1@127.0.0.1:%1/site/meter1").arg(broker.port()),
                              passwordFile,
                              {},
                              false,
                              true,
                              farMeter.slavePath()});
    QTRY_VERIFY_WITH_TIMEOUT(link.publisher().client().isConnected(), 30000);
    link.publisher().begin();

    TForm1 &form = openForm();
    QStringList asked;
    // The wrong answer comes first. Two answers are all there are, so a third question would find
    // the list empty.
    QStringList answers{QStringLiteral("wrong horse"), QStringLiteral("pw two")};
    control().setPasswordAsker([&](const QString &user, const QString &at) -> std::optional<QString> {
        asked << user + QLatin1Char('@') + at;
        return answers.takeFirst();
    });
    // A broker address goes where a local device's path would, and the same button connects to it.
    form.ComPort->setPort(QStringLiteral("mqtt://window@127.0.0.1:%1/site/meter1").arg(broker.port()));
    form.Edit6->setText(QStringLiteral("2400"));
    // Boxes about the keyring depend on the desktop the test runs on, so they are left out of the
    // count. The list is built anew at each call, which lets the waiting macros poll it.
    const auto refusals = [this] {
        QStringList found;
        for (const QString &box : std::as_const(m_errors))
            if (!box.contains(QLatin1String("keyring")))
                found << box;
        return found;
    };
    // The keyring of this desktop keeps nothing for the window's user: asked.
    // The broker refuses the wrong password: one box, and asked again at the
    // next connect.
    form.Button_Open->click();
    QTRY_COMPARE_WITH_TIMEOUT(refusals().size(), 1, 30000);
    QVERIFY2(refusals().first().contains(QLatin1String("refused")), qPrintable(refusals().first()));
    // The button also closes a connection, so the second click has to wait until it offers to
    // connect again.
    QTRY_COMPARE_WITH_TIMEOUT(form.Button_Open->text(), QStringLiteral("Connect to..."), 30000);
    form.Button_Open->click();
    QTRY_VERIFY_WITH_TIMEOUT(form.session()->connected(), 30000);
    QCOMPARE(form.Button_Open->text(), QStringLiteral("Connected"));
    const QString asker = QStringLiteral("window@127.0.0.1:%1").arg(broker.port());
    // Asked once for each connect, with the user and the broker's address.
    QCOMPARE(asked, QStringList({asker, asker}));
    // The frequency of the connect reaches the far meter.
    QCOMPARE(farMeter.receive(11, 30000), QByteArray("$2400+00.0#"));

    // Its readings show as a local meter's do.
    const QString before = form.Label4->text();
    QVERIFY(farMeter.write(" -12.5  dBm 100\r\n"));
    // Waits for any change, then checks the unit; the number itself is left open.
    QTRY_VERIFY_WITH_TIMEOUT(form.Label4->text() != before, 30000);
    QVERIFY2(form.Label4->text().endsWith(QLatin1String(" dBm")), qPrintable(form.Label4->text()));
    QCOMPARE(form.Label9->text(), QStringLiteral("2400 MHz"));

    // A frequency set in the window reaches it.
    form.Edit6->setText(QStringLiteral("5800"));
    form.Button3->click();
    QCOMPARE(farMeter.receive(11, 30000), QByteArray("$5800+00.0#"));

    // Closed and connected again: the password given is used, not asked again.
    form.Button_Open->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.session()->connected(), 30000);
    form.Button_Open->click();
    QTRY_VERIFY_WITH_TIMEOUT(form.session()->connected(), 30000);
    // Still the two questions from before, although this was the third connect.
    QCOMPARE(asked.size(), 2);
    form.Button_Open->click();
    QCOMPARE(refusals().size(), 1);
}

void TestPublishControl::refusedCertificateIsOneBox()
{
    MosquittoBroker broker(m_dir->path());
    // The certificate is made out to this name while the client connects to 127.0.0.1. Knowing the
    // CA file is therefore not enough, and the connection is refused for the name.
    QVERIFY2(broker.useTls(QStringLiteral("broker.example.org")), qPrintable(broker.error()));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    openForm();
    PublishChoice c;
    c.broker = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    c.topic = QStringLiteral("site/meter1");
    c.caFile = broker.caFile();
    // Goes past the menu and the dialog. No user is given, so no password comes into it.
    control().publish(c);
    const QString name = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 30000);
    // The box has to name the broker and the reason, so that a user can tell what was refused.
    QVERIFY2(m_errors.first().contains(name), qPrintable(m_errors.first()));
    QVERIFY2(m_errors.first().contains(QLatin1String("hostname mismatch")), qPrintable(m_errors.first()));
}

QTEST_MAIN(TestPublishControl)
#include "tst_publishcontrol.moc"
