/*
 * Checks the serial port setup dialog and the functions around it, from the list of ports offered
 * to the settings that end up on a line. Most tests build a port, open a dialog on it without
 * showing it, change the lists and compare what choice() returns; the port itself changes when
 * that choice is applied. Where the effect on a real line matters, ptys take the place of devices
 * and their line settings are read back from the far side. The two tests of the modal dialog queue
 * a button press first, because showing it blocks until it is closed. The rule that sets the
 * custom rate is a separate call, made after the dialog.
 */
#include "common/apperror.h"
#include "link/comport.h"
#include "support/pty.h"
#include "widgets/setupdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace
{

// Object names in the order of the dialog's labels and Tab stops. layoutAndOrder() takes its
// expected order from here, so moving a name changes what it demands.
const QStringList ComboNames{"ComboPort",     "ComboBaudRate", "ComboDataBits",
                             "ComboStopBits", "ComboParity",   "ComboFlowControl"};

// Gives null for an unknown name. layoutAndOrder() checks for that; the other callers use the
// result directly, so a renamed list would crash them instead of failing a comparison.
QComboBox *combo(const QDialog &dialog, const QString &name)
{
    return dialog.findChild<QComboBox *>(name);
}

/// The widget the Tab key moves to from w; an editable list's own field is
/// part of the list.
QWidget *nextOnTab(QWidget *w)
{
    // The focus chain is a ring, so the walk ends at w itself if no other widget takes Tab. Labels
    // and the like are passed over by their focus policy, and w's children by the ancestor test.
    QWidget *next = w->nextInFocusChain();
    while (next != w && (!(next->focusPolicy() & Qt::TabFocus) || w->isAncestorOf(next)))
        next = next->nextInFocusChain();
    return next;
}

/// Presses a button of the modal dialog once it is up, after choosing items.
void pressWhenShown(const QString &button, const QList<QPair<QString, QString>> &choices = {},
                    int attempts = 200)
{
    // The timer fires inside the modal dialog's own event loop, so this has to be called before
    // the dialog is shown. The arguments are captured by value because the function has returned
    // by then.
    QTimer::singleShot(10, qApp, [button, choices, attempts] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Not up yet: try again in 10 ms with one attempt less. From 200 this comes to 201 looks,
        // about two seconds, after which it gives up.
        if (!dialog) {
            if (attempts > 0)
                pressWhenShown(button, choices, attempts - 1);
            return;
        }
        // The items are chosen before the click, since the click closes the dialog. On a list that
        // cannot be edited, a text that is not among the items changes nothing.
        for (const auto &[name, text] : choices)
            combo(*dialog, name)->setCurrentText(text);
        dialog->findChild<QPushButton *>(button)->click();
    });
}

} // namespace

// The tests share no state: each builds its own port and dialog, so they can run alone or in
// another order. A slot with a _data partner runs once for each of its rows.
class TestSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    void aRawNetworkPortIsToldItHasNoSettings_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("noted");
        // The leading blank is deliberate: the address must be recognised, and returned, without
        // it.
        QTest::newRow("raw TCP") << " socket://mast.local:3001" << true;
        QTest::newRow("RFC 2217 sets the far line") << "rfc2217://mast.local:3002" << false;
        QTest::newRow("a device") << "/dev/ttyUSB0" << false;
    }
    void aRawNetworkPortIsToldItHasNoSettings()
    {
        TComPort port;
        // Starts on a raw address so that the note is up first. The rows then show that typing
        // takes it away again or leaves it in place.
        port.setPort(QStringLiteral("socket://10.0.0.2:3001"));
        SetupDialog dialog(port, {});
        auto *note = dialog.findChild<QLabel *>(QStringLiteral("LabelRawNetwork"));
        QVERIFY(note);
        // The dialog is never shown, so isVisible() would be false for any child. isHidden() tells
        // whether the label itself was hidden.
        QVERIFY(!note->isHidden());
        QFETCH(QString, typed);
        combo(dialog, QStringLiteral("ComboPort"))->setEditText(typed);
        QTEST(!note->isHidden(), "noted");
        QCOMPARE(dialog.choice().port, typed.trimmed());
    }

    void layoutAndOrder()
    {
        TComPort port;
        SetupDialog dialog(port);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
        // Without a name findChild() returns the first group box it meets, which is enough to
        // check the title.
        QCOMPARE(dialog.findChild<QGroupBox *>()->title(), QStringLiteral(" Settings "));

        QStringList labels;
        QList<QWidget *> boxes;
        for (const QString &name : ComboNames) {
            QComboBox *box = combo(dialog, name);
            QVERIFY2(box, qPrintable(name));
            // Only the port can be typed.
            QCOMPARE(box->isEditable(), name == QStringLiteral("ComboPort"));
            boxes.append(box);
            // Labels are gathered through their buddy, list by list, so the result follows
            // ComboNames whatever order the labels were created in. A list with no label, or with
            // two, makes the comparison below fail.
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
        // Six lists and two buttons make eight widgets, and so seven neighbouring pairs to check.
        boxes << ok << cancel;
        for (int i = 0; i + 1 < boxes.size(); ++i)
            QCOMPARE(nextOnTab(boxes.at(i)), boxes.at(i + 1));

        QStringList items;
        for (int i = 0; i < combo(dialog, "ComboBaudRate")->count(); ++i)
            items.append(combo(dialog, "ComboBaudRate")->itemText(i));
        // As a serial terminal lists them: every rate in bit/s, in order, the meter's among them.
        QCOMPARE(items, (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                                     "38400", "56000", "57600", "115200", "128000", "230400", "256000"}));
    }

    void portEntries_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("byIdFolder");
        QTest::addColumn<QStringList>("names"); // "@" stands for the by-id folder
        // Already in the expected order: Arduino, FTDI, Gone. The last one is a link whose device
        // is missing, and it is still expected in the list.
        const QStringList byId{"@/usb-Arduino_Uno-if00", "@/usb-FTDI_FT232R_A10K-if00-port0",
                               "@/usb-Gone-if00"};
        QTest::newRow("current port reported")
            << "ttyUSB0" << true << byId + QStringList{"ttyACM0", "ttyS0", "ttyUSB0"};
        // A current port that is already among the links must not be added a second time.
        QTest::newRow("current port a stable name")
            << "@/usb-Arduino_Uno-if00" << true << byId + QStringList{"ttyACM0", "ttyS0", "ttyUSB0"};
        // With names ordered as text, /dev/rfcomm0 comes ahead of links in a folder such as /tmp,
        // and both come ahead of the tty names because a slash sorts before letters.
        QTest::newRow("current port not reported: added, in order")
            << "/dev/rfcomm0" << true
            << QStringList{"/dev/rfcomm0"} + byId + QStringList{"ttyACM0", "ttyS0", "ttyUSB0"};
        // Ignoring case puts TTYB between ttyACM0 and ttyS0. An order that heeds case would put it
        // before ttyACM0, as capitals come first.
        QTest::newRow("case does not order")
            << "TTYB" << true << byId + QStringList{"ttyACM0", "TTYB", "ttyS0", "ttyUSB0"};
        // The folder is not created for this row, so the links argument names a path that does not
        // exist and just the reported ports remain.
        QTest::newRow("no stable names on this system")
            << "ttyUSB0" << false << QStringList{"ttyACM0", "ttyS0", "ttyUSB0"};
    }
    void portEntries()
    {
        QFETCH(QString, current);
        QFETCH(bool, byIdFolder);
        QFETCH(QStringList, names);
        // Plain files stand in for the devices; the stable names are real links.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("dev")));
        // Two devices are enough: ttyS0 has no link to it, and the missing ttyUSB9 is what leaves
        // one link dangling.
        for (const char *device : {"dev/ttyUSB0", "dev/ttyACM0"}) {
            QFile file(root.filePath(QString::fromLatin1(device)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString links = root.filePath(QStringLiteral("by-id"));
        if (byIdFolder) {
            QVERIFY(root.mkpath(QStringLiteral("by-id")));
            // A relative target is resolved from the folder that holds the link, so ../dev/ttyUSB0
            // leads from by-id to the file made above.
            QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB0"),
                                links + QStringLiteral("/usb-FTDI_FT232R_A10K-if00-port0")));
            QVERIFY(QFile::link(QStringLiteral("../dev/ttyACM0"),
                                links + QStringLiteral("/usb-Arduino_Uno-if00")));
            // Nothing exists at this target, so the entry can match no reported port and must come
            // out with an empty description and maker.
            QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB9"), links + QStringLiteral("/usb-Gone-if00")));
        }
        // Given out of order on purpose for the check: ttyUSB0, ttyS0, ttyACM0 must come back
        // sorted. The location, second in each, is what ties a link to its port; the one for ttyS0
        // does not exist, yet the port is still listed.
        const QList<ReportedPort> reported{
            {"ttyUSB0", root.filePath(QStringLiteral("dev/ttyUSB0")), "FT232R USB UART", "FTDI"},
            {"ttyS0", "/corvanerf-no-such-folder/ttyS0", "", ""},
            {"ttyACM0", root.filePath(QStringLiteral("dev/ttyACM0")), "Arduino Uno",
             "Arduino (www.arduino.cc)"},
        };
        current.replace(QLatin1Char('@'), links);
        // The leading colons are needed: inside this class the plain name means the test method,
        // which hides the function under test.
        const QList<PortEntry> entries = ::portEntries(reported, links, current);

        QStringList got;
        for (const PortEntry &entry : entries)
            got.append(entry.name);
        names.replaceInStrings(QStringLiteral("@"), links);
        QCOMPARE(got, names);

        // A stable name carries the description and maker of its port.
        const auto find = [&entries](const QString &name) {
            // The result is dereferenced unchecked, so the name must be in the list. The
            // comparison of names above has returned from the test if it is not.
            return *std::find_if(entries.begin(), entries.end(),
                                 [&](const PortEntry &e) { return e.name == name; });
        };
        QCOMPARE(find(QStringLiteral("ttyUSB0")), (PortEntry{"ttyUSB0", "FT232R USB UART", "FTDI"}));
        QCOMPARE(find(QStringLiteral("ttyS0")), (PortEntry{"ttyS0", "", ""}));
        if (byIdFolder) {
            const QString ftdi = links + QStringLiteral("/usb-FTDI_FT232R_A10K-if00-port0");
            QCOMPARE(find(ftdi), (PortEntry{ftdi, "FT232R USB UART", "FTDI"}));
            const QString uno = links + QStringLiteral("/usb-Arduino_Uno-if00");
            QCOMPARE(find(uno), (PortEntry{uno, "Arduino Uno", "Arduino (www.arduino.cc)"}));
            const QString gone = links + QStringLiteral("/usb-Gone-if00");
            QCOMPARE(find(gone), (PortEntry{gone, "", ""}));
        }
    }

    void portListShowsDescriptions()
    {
        TComPort port;
        // The same name as the first entry, so the dialog selects that row and adds none: the
        // count stays at 2.
        port.setPort(QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0"));
        const QList<PortEntry> ports{{"/dev/serial/by-id/usb-FTDI-if00-port0", "FT232R USB UART", "FTDI"},
                                     {"ttyS0", "", ""}};
        SetupDialog dialog(port, ports);
        QComboBox *box = combo(dialog, "ComboPort");
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(box->currentText(), QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0"));
        // The model has further columns beside the name: 1 holds the description and 2 the maker.
        QCOMPARE(box->model()->index(0, 1).data().toString(), QStringLiteral("FT232R USB UART"));
        QCOMPARE(box->model()->index(0, 2).data().toString(), QStringLiteral("FTDI"));
        // Description and maker are joined by a comma. The second port has neither, so its tip is
        // empty, without a stray comma.
        QCOMPARE(box->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("FT232R USB UART, FTDI"));
        QCOMPARE(box->itemData(1, Qt::ToolTipRole).toString(), QString());
        // Choosing a row puts its name, not its description, in the field.
        box->setCurrentIndex(1);
        QCOMPARE(box->currentText(), QStringLiteral("ttyS0"));
        QCOMPARE(dialog.choice().port, QStringLiteral("ttyS0"));
    }

    void typedPortIsTheChoice_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("port");
        QTest::newRow("a pty") << "/dev/pts/7"
                               << "/dev/pts/7";
        QTest::newRow("a Bluetooth link") << "/dev/rfcomm0"
                                          << "/dev/rfcomm0";
        QTest::newRow("blanks around it") << "  /dev/meter  "
                                          << "/dev/meter";
        // An empty field is no choice of an empty name: the port set before the dialog, ttyS3,
        // comes back.
        QTest::newRow("nothing keeps the current port") << ""
                                                        << "ttyS3";
    }
    void typedPortIsTheChoice()
    {
        QFETCH(QString, typed);
        TComPort port;
        port.setPort(QStringLiteral("ttyS3"));
        SetupDialog dialog(port, {{"ttyS3", "", ""}, {"ttyUSB0", "", ""}});
        QComboBox *box = combo(dialog, "ComboPort");
        // The field opens holding ttyS3, so it is emptied first; otherwise the keys would be added
        // to that name. Key clicks then go through the editor as real typing does.
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), typed);
        QTEST(dialog.choice().port, "port");
        // Typing adds nothing to the list.
        QCOMPARE(box->count(), 2);
    }

    void currentPortStandsInTheFieldWhenNotListed()
    {
        TComPort port;
        port.setPort(QStringLiteral("/dev/rfcomm0"));
        // The list handed in lacks the current port, so the field has to show a name that did not
        // come from these rows, and choice() must still return it.
        SetupDialog dialog(port, {{"ttyUSB0", "", ""}});
        QCOMPARE(combo(dialog, "ComboPort")->currentText(), QStringLiteral("/dev/rfcomm0"));
        QCOMPARE(dialog.choice().port, QStringLiteral("/dev/rfcomm0"));
    }

    void choosePortAsTheDialogWould()
    {
        PtyPair first;
        PtyPair second;
        QVERIFY2(first.isOpen() && second.isOpen(), qPrintable(first.error() + second.error()));
        TComPort port;
        port.setPort(first.slavePath());
        // Set before the switch to show that changing the port keeps the other settings.
        port.setStopBits(TStopBits::sbTwoStopBits);
        port.Open();
        // The custom rate a new port starts with. It has to differ from 230400, or the check at
        // the end would prove nothing.
        QCOMPARE(port.CustomBaudRate(), 9600);

        // Called on an open port: it must end up open again on the second pty. No rate was chosen,
        // so the port is on the Custom rate and the rule moves it from 9600 to 230400.
        chooseSetupPort(port, second.slavePath());
        QVERIFY(port.Connected());
        QCOMPARE(port.Port(), second.slavePath());
        QCOMPARE(port.StopBits(), TStopBits::sbTwoStopBits);
        // Read from the pty itself, so this shows that the setting reached the line and not just
        // the port object.
        QVERIFY(second.lineSettings().twoStopBits);
        // The rule after the dialog: a "Custom" rate is the meter's.
        QCOMPARE(port.CustomBaudRate(), 230400);
        QCOMPARE(second.lineSettings().baudRate, 230400);
    }

    void opensOnTheCurrentValues()
    {
        TComPort port;
        // No such device is needed because the port is never opened; the values are merely held by
        // the object.
        port.setPort(QStringLiteral("corvanerf-unlisted"));
        port.setBaudRate(TBaudRate::br115200);
        port.setDataBits(TDataBits::dbSeven);
        port.setStopBits(TStopBits::sbTwoStopBits);
        port.setParity(TParityBits::prMark);
        TComFlowControl flow = port.FlowControl();
        flow.ControlRTS = TRTSFlowControl::rtsEnable; // reads as "Custom"
        port.setFlowControl(flow);

        // Built without a list of ports, so the dialog gathers its own.
        SetupDialog dialog(port);
        // The current port is always listed, and selected.
        QComboBox *portList = combo(dialog, "ComboPort");
        QVERIFY(portList->currentIndex() >= 0);
        QCOMPARE(portList->currentText(), QStringLiteral("corvanerf-unlisted"));
        QCOMPARE(combo(dialog, "ComboBaudRate")->currentText(), QStringLiteral("115200"));
        QCOMPARE(combo(dialog, "ComboDataBits")->currentText(), QStringLiteral("7"));
        QCOMPARE(combo(dialog, "ComboStopBits")->currentText(), QStringLiteral("2"));
        QCOMPARE(combo(dialog, "ComboParity")->currentText(), QStringLiteral("Mark"));
        QCOMPARE(combo(dialog, "ComboFlowControl")->currentText(), QStringLiteral("Custom"));

        // Nothing was touched, so reading the lists back must give the values that went in,
        // including a flow control that matches none of the named kinds.
        const LineSettings choice = dialog.choice();
        QCOMPARE(choice.port, QStringLiteral("corvanerf-unlisted"));
        QCOMPARE(choice.baudRate, TBaudRate::br115200);
        QCOMPARE(choice.dataBits, TDataBits::dbSeven);
        QCOMPARE(choice.stopBits, TStopBits::sbTwoStopBits);
        QCOMPARE(choice.parity, TParityBits::prMark);
        QCOMPARE(choice.flowControl.FlowControl(), TFlowControl::fcCustom);
    }

    void customRateShowsAs230400()
    {
        // link.ini's BaudRate=Custom with CustomBaudRate=230400: the rate in force.
        TComPort port;
        port.setBaudRate(TBaudRate::brCustom);
        port.setCustomBaudRate(230400);
        SetupDialog dialog(port);
        QCOMPARE(combo(dialog, "ComboBaudRate")->currentText(), QStringLiteral("230400"));
        // The text 230400 stands for brCustom in both directions: it is shown for the custom rate
        // and read back as it.
        QCOMPARE(dialog.choice().baudRate, TBaudRate::brCustom); // link.ini keeps its values

        // Going to another rate and back shows that the mapping hangs on the text selected and not
        // on the list being untouched.
        combo(dialog, "ComboBaudRate")->setCurrentText(QStringLiteral("256000"));
        QCOMPARE(dialog.choice().baudRate, TBaudRate::br256000);
        combo(dialog, "ComboBaudRate")->setCurrentText(QStringLiteral("230400"));
        QCOMPARE(dialog.choice().baudRate, TBaudRate::brCustom);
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
        // Taken after the five changes: choice() reads the lists as they stand at the call, so an
        // earlier copy would miss them.
        const LineSettings choice = dialog.choice();
        QCOMPARE(choice.baudRate, TBaudRate::br57600);
        QCOMPARE(choice.dataBits, TDataBits::dbFive);
        QCOMPARE(choice.stopBits, TStopBits::sbOne5StopBits);
        QCOMPARE(choice.parity, TParityBits::prSpace);
        QCOMPARE(choice.flowControl.FlowControl(), TFlowControl::fcHardware);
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
        // The same four values as at the start: enable, true, false, true.
        QTest::newRow("Custom keeps everything")
            << int(TFlowControl::fcCustom) << int(TRTSFlowControl::rtsEnable) << true << false << true;
    }
    void flowChoices()
    {
        QFETCH(int, choice);
        TComPort port;
        TComFlowControl start;
        // DTR and DSR are set away from the flow choice to show, at the end of the test, that no
        // row disturbs them.
        start.ControlDTR = TDTRFlowControl::dtrDisable;
        start.OutDSRFlow = true;
        start.ControlRTS = TRTSFlowControl::rtsEnable;
        start.OutCTSFlow = true;
        start.XonXoffIn = true;
        port.setFlowControl(start);

        // The dialog supplies the other five settings as they stand on the port, so applying the
        // choice changes the flow control alone.
        LineSettings c = SetupDialog(port).choice();
        c.flowControl = start;
        // Works on the copy in c; the port keeps its start values until the choice is applied.
        c.flowControl.SetFlowControl(TFlowControl(choice));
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
        // The spies are made after the first Open(), so they count just what applying the choice
        // does.
        QSignalSpy opened(&port, &TComPort::AfterOpen);
        QSignalSpy closed(&port, &TComPort::AfterClose);

        // Filled by hand, without a dialog: members not set below keep the defaults of
        // LineSettings.
        LineSettings c;
        c.port = second.slavePath();
        c.baudRate = TBaudRate::br115200;
        c.stopBits = TStopBits::sbTwoStopBits;
        applySetupChoice(port, c);

        QVERIFY(port.Connected());
        // Port, rate and stop bits all change, yet the line is closed once and opened once.
        // Applying them one by one on the open line could show in these counts.
        QCOMPARE(closed.count(), 1);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(port.Port(), second.slavePath());
        QCOMPARE(second.lineSettings().baudRate, 115200);
        QVERIFY(second.lineSettings().twoStopBits);
        // An 11-byte command shows where the data now goes: it must arrive at the second pty and
        // leave the first one empty.
        port.WriteStr("$5800+00.0#");
        QCOMPARE(second.receive(11), QByteArray("$5800+00.0#"));
        QCOMPARE(first.readAll(), QByteArray());

        // The same name again changes the line without a reopen.
        c.baudRate = TBaudRate::br19200;
        applySetupChoice(port, c);
        // Still 1, the close from the first change: with the port name unchanged, the new rate
        // goes to the line that is already open.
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
        LineSettings c = SetupDialog(port).choice();
        // A missing name in an otherwise valid choice, so the old line is closed and the new one
        // cannot be opened.
        c.port = QStringLiteral("/dev/corvanerf-no-such-port");
        try {
            applySetupChoice(port, c);
            // Reached if nothing is thrown; without it the test would pass when the error is lost.
            QFAIL("no error for a missing port");
        } catch (const EComPort &e) {
            // Error 2 is ENOENT, no such file or directory.
            QCOMPARE(e.message(), QStringLiteral("Unable to open com port (Error: 2)"));
        }
        QVERIFY(!port.Connected());
        // The update was closed: later changes reach the line at once again.
        port.setPort(pty.slavePath());
        // The same object is used again, on the pty from the start of the test, to show that a
        // failed change does not leave it unusable.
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
        // The 0 is a filler: with the port closed the line rate is not compared.
        QTest::newRow("custom, closed") << int(TBaudRate::brCustom) << false << 230400 << 0;
        QTest::newRow("custom, open: at once on the line")
            << int(TBaudRate::brCustom) << true << 230400 << 230400;
        // With 115200 chosen the rule does not apply, so the custom rate stays at its initial 9600
        // and the line stays at 115200.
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
        // Called after the optional Open(), so the open rows check that the rule changes a running
        // line and not just the value used by the next open.
        applyCustomRateRule(port);
        QTEST(port.CustomBaudRate(), "custom");
        if (open)
            QTEST(pty.lineSettings().baudRate, "lineRate");
    }

    void cancelAppliesNothingButTheRuleStillRuns()
    {
        TComPort port;
        // Two lists are changed before Cancel so that there is something to discard; a Cancel on
        // untouched lists would prove nothing.
        pressWhenShown(QStringLiteral("ButtonCancel"), {{"ComboBaudRate", "110"}, {"ComboParity", "Odd"}});
        QVERIFY(!ShowSetupDialog(port));
        // Custom and no parity are what a new port starts with, so the 110 and Odd chosen in the
        // dialog did not get through.
        QCOMPARE(port.BaudRate(), TBaudRate::brCustom);
        QCOMPARE(port.Parity(), TParityBits::prNone);
        // The rule is the caller's step and does not depend on the dialog's answer. The port is
        // still on the Custom rate, so its value becomes 230400.
        applyCustomRateRule(port);
        QCOMPARE(port.CustomBaudRate(), 230400);
    }

    void okAppliesTheChoices()
    {
        TComPort port;
        // Queued first because ShowSetupDialog() does not return until a button closes the dialog.
        pressWhenShown(QStringLiteral("ButtonOK"),
                       {{"ComboBaudRate", "115200"}, {"ComboFlowControl", "Software"}});
        QVERIFY(ShowSetupDialog(port));
        QCOMPARE(port.BaudRate(), TBaudRate::br115200);
        QCOMPARE(port.FlowControl().FlowControl(), TFlowControl::fcSoftware);
        // The port list was not touched, so the name a new port starts with survives OK.
        QCOMPARE(port.Port(), QStringLiteral("ttyUSB0"));
        applyCustomRateRule(port);
        // OK put the port on 115200, a standard rate, so the rule leaves the custom value at 9600.
        // After Cancel, where the rate stayed Custom, it became 230400.
        QCOMPARE(port.CustomBaudRate(), 9600);
    }
};

// Widgets need a QApplication, which this main creates; pressWhenShown() relies on it too, for its
// timer and for finding the active modal dialog.
QTEST_MAIN(TestSetupDialog)
#include "tst_setupdialog.moc"
