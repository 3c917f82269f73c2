#include "common/apperror.h"
#include "link/comport.h"
#include "link/setupdialog.h"
#include "support/pty.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{

const QStringList ComboNames{"ComboPort",     "ComboBaudRate", "ComboDataBits",
                             "ComboStopBits", "ComboParity",   "ComboFlowControl"};

QComboBox *combo(const QDialog &dialog, const QString &name)
{
    return dialog.findChild<QComboBox *>(name);
}

/// The widget the Tab key moves to from w.
QWidget *nextOnTab(QWidget *w)
{
    QWidget *next = w->nextInFocusChain();
    while (next != w && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

/// Presses a button of the modal dialog once it is up, after choosing items.
void pressWhenShown(const QString &button, const QList<QPair<QString, QString>> &choices = {},
                    int attempts = 200)
{
    QTimer::singleShot(10, qApp, [button, choices, attempts] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attempts > 0)
                pressWhenShown(button, choices, attempts - 1);
            return;
        }
        for (const auto &[name, text] : choices)
            combo(*dialog, name)->setCurrentText(text);
        dialog->findChild<QPushButton *>(button)->click();
    });
}

} // namespace

class TestSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    void layoutAndOrder()
    {
        TComPort port;
        SetupDialog dialog(port);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
        QCOMPARE(dialog.findChild<QGroupBox *>()->title(), QStringLiteral(" Settings "));

        QStringList labels;
        QList<QWidget *> boxes;
        for (const QString &name : ComboNames) {
            QComboBox *box = combo(dialog, name);
            QVERIFY2(box, qPrintable(name));
            QVERIFY(!box->isEditable());
            boxes.append(box);
            for (QLabel *label : dialog.findChildren<QLabel *>()) {
                if (label->buddy() == box)
                    labels.append(label->text());
            }
        }
        QCOMPARE(labels,
                 (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));

        // Tab order runs through the lists in that order, then OK and Cancel.
        auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("ButtonOK"));
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("ButtonCancel"));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QVERIFY(ok->isDefault());
        boxes << ok << cancel;
        for (int i = 0; i + 1 < boxes.size(); ++i)
            QCOMPARE(nextOnTab(boxes.at(i)), boxes.at(i + 1));

        QStringList items;
        for (int i = 0; i < combo(dialog, "ComboBaudRate")->count(); ++i)
            items.append(combo(dialog, "ComboBaudRate")->itemText(i));
        QCOMPARE(items, LinkTexts::baudRates());
        QCOMPARE(items.first(), QStringLiteral("Custom"));
    }

    void portsSortedWithoutRegardToCase()
    {
        const QStringList names = SetupDialog::availablePortNames();
        for (int i = 0; i + 1 < names.size(); ++i)
            QVERIFY(names.at(i).compare(names.at(i + 1), Qt::CaseInsensitive) <= 0);
    }

    void opensOnTheCurrentValues()
    {
        TComPort port;
        port.setPort(QStringLiteral("corvanerf-unlisted"));
        port.setBaudRate(TBaudRate::br115200);
        port.setDataBits(TDataBits::dbSeven);
        port.setStopBits(TStopBits::sbTwoStopBits);
        port.setParity(TParityBits::prMark);
        TComFlowControl flow = port.FlowControl();
        flow.ControlRTS = TRTSFlowControl::rtsEnable; // reads as "Custom"
        port.setFlowControl(flow);

        SetupDialog dialog(port);
        QCOMPARE(combo(dialog, "ComboPort")->currentIndex(), -1);
        QCOMPARE(combo(dialog, "ComboBaudRate")->currentText(), QStringLiteral("115200"));
        QCOMPARE(combo(dialog, "ComboDataBits")->currentText(), QStringLiteral("7"));
        QCOMPARE(combo(dialog, "ComboStopBits")->currentText(), QStringLiteral("2"));
        QCOMPARE(combo(dialog, "ComboParity")->currentText(), QStringLiteral("Mark"));
        QCOMPARE(combo(dialog, "ComboFlowControl")->currentText(), QStringLiteral("Custom"));

        // With no port selected, OK keeps the current name.
        const SetupChoice choice = dialog.choice();
        QCOMPARE(choice.port, QStringLiteral("corvanerf-unlisted"));
        QCOMPARE(choice.baudRate, TBaudRate::br115200);
        QCOMPARE(choice.dataBits, TDataBits::dbSeven);
        QCOMPARE(choice.stopBits, TStopBits::sbTwoStopBits);
        QCOMPARE(choice.parity, TParityBits::prMark);
        QCOMPARE(choice.flowControl, TFlowControl::fcCustom);
    }

    void choiceFollowsTheLists()
    {
        TComPort port;
        SetupDialog dialog(port);
        combo(dialog, "ComboBaudRate")->setCurrentText(QStringLiteral("57600"));
        combo(dialog, "ComboDataBits")->setCurrentText(QStringLiteral("5"));
        combo(dialog, "ComboStopBits")->setCurrentText(QStringLiteral("1.5"));
        combo(dialog, "ComboParity")->setCurrentText(QStringLiteral("Space"));
        combo(dialog, "ComboFlowControl")->setCurrentText(QStringLiteral("Hardware"));
        const SetupChoice choice = dialog.choice();
        QCOMPARE(choice.baudRate, TBaudRate::br57600);
        QCOMPARE(choice.dataBits, TDataBits::dbFive);
        QCOMPARE(choice.stopBits, TStopBits::sbOne5StopBits);
        QCOMPARE(choice.parity, TParityBits::prSpace);
        QCOMPARE(choice.flowControl, TFlowControl::fcHardware);
        // Nothing reaches the port before it is applied.
        QCOMPARE(port.BaudRate(), TBaudRate::brCustom);
    }

    void flowChoices_data()
    {
        QTest::addColumn<int>("choice"); // TFlowControl
        QTest::addColumn<int>("rts");    // TRTSFlowControl
        QTest::addColumn<bool>("cts");
        QTest::addColumn<bool>("xonOut");
        QTest::addColumn<bool>("xonIn");
        // Every row starts from RTS raised, CTS waited for, XON/XOFF in only.
        QTest::newRow("Hardware") << int(TFlowControl::fcHardware) << int(TRTSFlowControl::rtsHandshake)
                                  << true << false << false;
        QTest::newRow("Software") << int(TFlowControl::fcSoftware) << int(TRTSFlowControl::rtsDisable)
                                  << false << true << true;
        QTest::newRow("None") << int(TFlowControl::fcNone) << int(TRTSFlowControl::rtsDisable) << false
                              << false << false;
        QTest::newRow("Custom keeps everything")
            << int(TFlowControl::fcCustom) << int(TRTSFlowControl::rtsEnable) << true << false << true;
    }
    void flowChoices()
    {
        QFETCH(int, choice);
        TComPort port;
        TComFlowControl start;
        start.ControlDTR = TDTRFlowControl::dtrDisable;
        start.OutDSRFlow = true;
        start.ControlRTS = TRTSFlowControl::rtsEnable;
        start.OutCTSFlow = true;
        start.XonXoffIn = true;
        port.setFlowControl(start);

        SetupChoice c = SetupDialog(port).choice();
        c.flowControl = TFlowControl(choice);
        applySetupChoice(port, c);
        const TComFlowControl &flow = port.FlowControl();
        QTEST(int(flow.ControlRTS), "rts");
        QTEST(flow.OutCTSFlow, "cts");
        QTEST(flow.XonXoffOut, "xonOut");
        QTEST(flow.XonXoffIn, "xonIn");
        QCOMPARE(flow.ControlDTR, TDTRFlowControl::dtrDisable);
        QCOMPARE(flow.OutDSRFlow, true);
    }

    void allSixApplyTogetherOnAnOpenLine()
    {
        PtyPair first;
        PtyPair second;
        QVERIFY2(first.isOpen() && second.isOpen(), qPrintable(first.error() + second.error()));
        TComPort port;
        port.setPort(first.slavePath());
        port.Open();
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QSignalSpy closed(&port, &TComPort::AfterClose);

        SetupChoice c;
        c.port = second.slavePath();
        c.baudRate = TBaudRate::br115200;
        c.stopBits = TStopBits::sbTwoStopBits;
        c.flowControl = TFlowControl::fcNone;
        applySetupChoice(port, c);

        QVERIFY(port.Connected());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(port.Port(), second.slavePath());
        QCOMPARE(second.lineSettings().baudRate, 115200);
        QVERIFY(second.lineSettings().twoStopBits);
        port.WriteStr("$5800+00.0#");
        QCOMPARE(second.receive(11), QByteArray("$5800+00.0#"));
        QCOMPARE(first.readAll(), QByteArray());

        // The same name again changes the line without a reopen.
        c.baudRate = TBaudRate::br19200;
        applySetupChoice(port, c);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(second.lineSettings().baudRate, 19200);
    }

    void failedReopenLeavesThePortClosed()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.Open();
        SetupChoice c = SetupDialog(port).choice();
        c.port = QStringLiteral("/dev/corvanerf-no-such-port");
        try {
            applySetupChoice(port, c);
            QFAIL("no error for a missing port");
        } catch (const EComPort &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to open com port (Error: 2)"));
        }
        QVERIFY(!port.Connected());
        // The update was closed: later changes reach the line at once again.
        port.setPort(pty.slavePath());
        port.Open();
        port.setBaudRate(TBaudRate::br4800);
        QCOMPARE(pty.lineSettings().baudRate, 4800);
    }

    void customRateRule_data()
    {
        QTest::addColumn<int>("rate"); // TBaudRate
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("custom");
        QTest::addColumn<int>("lineRate");
        QTest::newRow("custom, closed") << int(TBaudRate::brCustom) << false << 230400 << 0;
        QTest::newRow("custom, open: at once on the line")
            << int(TBaudRate::brCustom) << true << 230400 << 230400;
        QTest::newRow("standard rate left alone") << int(TBaudRate::br115200) << true << 9600 << 115200;
    }
    void customRateRule()
    {
        QFETCH(int, rate);
        QFETCH(bool, open);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        TComPort port;
        port.setPort(pty.slavePath());
        port.setBaudRate(TBaudRate(rate));
        if (open)
            port.Open();
        applyCustomRateRule(port);
        QTEST(port.CustomBaudRate(), "custom");
        if (open)
            QTEST(pty.lineSettings().baudRate, "lineRate");
    }

    void cancelAppliesNothingButTheRuleStillRuns()
    {
        TComPort port;
        pressWhenShown(QStringLiteral("ButtonCancel"), {{"ComboBaudRate", "110"}, {"ComboParity", "Odd"}});
        QVERIFY(!ShowSetupDialog(port));
        QCOMPARE(port.BaudRate(), TBaudRate::brCustom);
        QCOMPARE(port.Parity(), TParityBits::prNone);
        applyCustomRateRule(port);
        QCOMPARE(port.CustomBaudRate(), 230400);
    }

    void okAppliesTheChoices()
    {
        TComPort port;
        pressWhenShown(QStringLiteral("ButtonOK"),
                       {{"ComboBaudRate", "115200"}, {"ComboFlowControl", "Software"}});
        QVERIFY(ShowSetupDialog(port));
        QCOMPARE(port.BaudRate(), TBaudRate::br115200);
        QCOMPARE(port.FlowControl().FlowControl(), TFlowControl::fcSoftware);
        QCOMPARE(port.Port(), QStringLiteral("ttyUSB0"));
        applyCustomRateRule(port);
        QCOMPARE(port.CustomBaudRate(), 9600);
    }
};

QTEST_MAIN(TestSetupDialog)
#include "tst_setupdialog.moc"
