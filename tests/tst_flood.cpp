#include "app/main.h"
#include "widgets/errorbox.h"
#include "link/comport.h"
#include "support/pty.h"
#include "support/windowtest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace
{

QMessageBox *openBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

/// The count in "… (and 532 more times)", or 0 for a box without one.
qint64 countIn(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1String("(and "));
    return at < 0 ? 0 : text.mid(at + 5).section(QLatin1Char(' '), 0, 0).toLongLong();
}

} // namespace

/// A meter that floods the window with lines it cannot read: the real error
/// box, the real window, a pty as the line, and the box's clock driven by the
/// test, so a minute of flood takes no minute.
class TestFlood : public WindowTest
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        startWindowTest();
        ErrorBox::setPresenter({}); // the real box
    }
    void cleanup()
    {
        ErrorBox::setClock({});
        endWindowTest();
    }

    void windowDisconnectsThroughAMinuteOfOverflows()
    {
        qint64 clock = 0;
        ErrorBox::setClock([&] { return clock; });
        TForm1 &f = openForm();
        QVERIFY(connectMeter());

        constexpr int Seconds = 60;
        constexpr int LinesPerSecond = 1000;
        QStringList boxes;
        const auto pressOk = [&] {
            if (QMessageBox *box = openBox()) {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        };
        for (int second = 0; second < Seconds; ++second) {
            clock = second * 1000;
            // Overflowing levels, each line another (the same line twice is one
            // reading), and one good line to tell when the second is read.
            QByteArray lines;
            for (int i = 0; i + 1 < LinesPerSecond; ++i)
                lines += " " + QByteArray::number(4000 + i * 0.1, 'f', 1) + "  dBm  56\r\n";
            lines += " -40.0  dBm  56\r\n";
            QVERIFY(m_pty->write(lines));
            QTRY_COMPARE_WITH_TIMEOUT(f.intake().LevelSamples.size(), qsizetype(second + 1), 60000);
            ErrorBox::tick();
            clock += 500; // the user reads the box and presses OK
            pressOk();
        }
        // Through the flood the window is there to use: Connected disconnects.
        QVERIFY(!openBox());
        QTest::mouseClick(f.Button_Open, Qt::LeftButton);
        QTRY_VERIFY(!f.ComPort->Connected());

        clock += ErrorBox::RepeatQuietMs;
        ErrorBox::tick();
        pressOk();
        QVERIFY(!openBox());

        QCOMPARE(boxes.first(), QStringLiteral("Floating point overflow."));
        QVERIFY2(boxes.size() <= 4, qPrintable(boxes.join(QLatin1Char('\n'))));
        qint64 told = 0;
        for (const QString &box : boxes) {
            QVERIFY(box.startsWith(QStringLiteral("Floating point overflow.")));
            told += box.contains(QLatin1String("more time")) ? countIn(box) : 1;
        }
        QCOMPARE(told, qint64(Seconds) * (LinesPerSecond - 1));
    }
};

QTEST_MAIN(TestFlood)
#include "tst_flood.moc"
