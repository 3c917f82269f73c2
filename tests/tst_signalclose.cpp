/*
 * Raises real SIGTERM and SIGINT signals in the test process and checks that SignalClose turns
 * them into an ordinary close of a window. Window records the close attempts and can refuse them,
 * while isDefault asks the system whether a signal has its default action back. That must be so
 * after a refused close and after the handler's end, so that a further signal can still end the
 * program.
 */
#include "app/signalclose.h"

#include <QCloseEvent>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <csignal>

namespace
{

/// A window that counts close attempts and refuses them while told to.
class Window : public QWidget
{
public:
    bool refuse = false;
    int attempts = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++attempts;
        if (refuse)
            event->ignore();
        else
            event->accept();
    }
};

bool isDefault(int signalNumber)
{
    struct sigaction action = {};
    // A null new action changes nothing; the call just fills in the current one.
    sigaction(signalNumber, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

} // namespace

class TestSignalClose : public QObject
{
    Q_OBJECT

private slots:
    void closesTheWindow_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void closesTheWindow()
    {
        QFETCH(int, signalNumber);
        Window window;
        window.show();
        SignalClose handler(&window);
        QVERIFY(handler.isActive());
        // QVERIFY leaves the test on failure, so a signal still at its default is not raised
        // below, where it would end the test process.
        QVERIFY(!isDefault(SIGTERM));
        QVERIFY(!isDefault(SIGINT));
        QSignalSpy requested(&handler, &SignalClose::closeRequested);

        std::raise(signalNumber);
        // The handler only wrote a byte; the close comes from the event loop.
        QCOMPARE(window.attempts, 0);
        QTRY_COMPARE(window.attempts, 1);
        QVERIFY(!window.isVisible());
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().first().toInt(), signalNumber);
    }

    void refusedCloseLeavesTheNextSignalToEndTheProgram()
    {
        Window window;
        window.refuse = true;
        window.show();
        SignalClose handler(&window);
        std::raise(SIGTERM);
        QTRY_COMPARE(window.attempts, 1);
        QVERIFY(window.isVisible());
        // Either signal now takes its default action: the program ends.
        QVERIFY(isDefault(SIGTERM));
        QVERIFY(isDefault(SIGINT));
    }

    void endingPutsTheDefaultsBack()
    {
        Window window;
        {
            SignalClose handler(&window);
            QVERIFY(handler.isActive());
            QVERIFY(!isDefault(SIGTERM));
        }
        // The inner block has destroyed the handler by now.
        QVERIFY(isDefault(SIGTERM));
        QVERIFY(isDefault(SIGINT));
        // A new one can take over.
        SignalClose again(&window);
        QVERIFY(again.isActive());
    }
};

QTEST_MAIN(TestSignalClose)
#include "tst_signalclose.moc"
