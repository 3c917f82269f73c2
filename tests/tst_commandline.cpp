/*
 * Checks the command line at three levels: parseCommandLine() on plain argument lists,
 * applyCommandLine() on a real TForm1 window, and the built program run as a separate process.
 * Parsing yields a CommandLine that says whether to run, what to print and which exit code to use;
 * applying it sets the port and the correction table at once but leaves opening recordings and
 * connecting to the event loop. Tests that build a window therefore wait with QTRY_VERIFY for
 * those two. Window files go into temporary folders.
 */
#include "app/commandline.h"
#include "app/main.h"
#include "common/usersettings.h"
#include "link/comport.h"
#include "support/pty.h"
#include "support/testfiles.h"
#include "views/historyview.h"
#include "widgets/errorbox.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots. Without it the application name would be
    // that of the test executable.
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("CorvaneRF"));
        QCoreApplication::setApplicationVersion(QStringLiteral(CORVANERF_VERSION));
    }

    // The columns run and exitCode belong together: a command line that does not run ends the
    // program with that code, 0 after help or version and UsageExitCode after a mistake.
    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("run");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("connect");
        QTest::newRow("nothing") << QStringList{} << true << 0 << "" << false;
        QTest::newRow("port") << QStringList{"--port", "/dev/ttyUSB1"} << true << 0 << "/dev/ttyUSB1"
                              << false;
        QTest::newRow("port with =") << QStringList{"--port=/dev/pts/4"} << true << 0 << "/dev/pts/4"
                                     << false;
        QTest::newRow("connect") << QStringList{"--connect"} << true << 0 << "" << true;
        QTest::newRow("both") << QStringList{"--connect", "--port", "ttyACM0"} << true << 0 << "ttyACM0"
                              << true;
        QTest::newRow("help") << QStringList{"--help"} << false << 0 << "" << false;
        QTest::newRow("-h") << QStringList{"-h"} << false << 0 << "" << false;
        QTest::newRow("version") << QStringList{"--version"} << false << 0 << "" << false;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << false << UsageExitCode << "" << false;
        QTest::newRow("port without a name")
            << QStringList{"--port"} << false << UsageExitCode << "" << false;
        QTest::newRow("empty port name")
            << QStringList{"--port", ""} << false << UsageExitCode << "" << false;
        // A bare word is a file, even if it looks like a device name: the port stays unset.
        QTest::newRow("a file to open") << QStringList{"ttyUSB0"} << true << 0 << "" << false;
        QTest::newRow("--help-all") << QStringList{"--help-all"} << false << 0 << "" << false;
        // A word after one dash is read as a long option, not as a row of one-letter options.
        QTest::newRow("one dash, a word") << QStringList{"-connect"} << true << 0 << "" << true;
    }

    // Each of these lines is refused by the parser itself; mayBeQtOption tells the caller whether
    // Qt might still accept it. One dash is not enough, as -bogus shows: the name has to be one
    // that Qt knows. The value may follow as the next argument or after an equals sign.
    void leavesQtOptionsToQt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("mayBeQtOption");
        QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << true;
        QTest::newRow("-style with --connect") << QStringList{"--connect", "-style=fusion"} << true;
        QTest::newRow("-bogus") << QStringList{"-bogus"} << false;
        QTest::newRow("--bogus") << QStringList{"--bogus"} << false;
    }
    void leavesQtOptionsToQt()
    {
        QFETCH(QStringList, arguments);
        arguments.prepend(QStringLiteral("corvanerf"));
        const CommandLine options = parseCommandLine(arguments);
        QVERIFY(!options.run);
        QTEST(options.mayBeQtOption, "mayBeQtOption");
    }
    void parses()
    {
        QFETCH(QStringList, arguments);
        // Element 0 is the program's name, as in QCoreApplication::arguments(); without it the
        // first real argument would be taken for the name.
        arguments.prepend(QStringLiteral("corvanerf"));
        const CommandLine options = parseCommandLine(arguments);
        QTEST(options.run, "run");
        QTEST(options.exitCode, "exitCode");
        QTEST(options.port, "port");
        QTEST(options.connect, "connect");
        if (options.exitCode == UsageExitCode) {
            // One line, on the error stream only.
            QVERIFY(options.standardOutput.isEmpty());
            QVERIFY(options.standardError.startsWith(QStringLiteral("corvanerf: ")));
            QCOMPARE(options.standardError.count(QLatin1Char('\n')), 1);
            QVERIFY(options.standardError.endsWith(QLatin1Char('\n')));
        } else {
            QVERIFY(options.standardError.isEmpty());
            // Output and running exclude each other: help and version print and stop, a normal
            // start prints nothing.
            QCOMPARE(options.standardOutput.isEmpty(), options.run);
        }
    }

    void recordTakesAFile()
    {
        CommandLine options = parseCommandLine({"corvanerf", "--connect", "--record", "/tmp/session.csv"});
        QVERIFY(options.run);
        QVERIFY(options.connect);
        QCOMPARE(options.record, QStringLiteral("/tmp/session.csv"));
        options = parseCommandLine({"corvanerf"});
        QVERIFY(options.record.isEmpty());
        // A missing file name and an empty one after the equals sign are both usage errors, so a
        // recording that was asked for is not silently left out.
        for (const QStringList &bad :
             {QStringList{"corvanerf", "--record"}, QStringList{"corvanerf", "--record="}}) {
            options = parseCommandLine(bad);
            QVERIFY(!options.run);
            QCOMPARE(options.exitCode, UsageExitCode);
        }
    }

    /// FILE arguments open recordings, each in a history window named for it,
    /// once the event loop runs.
    void fileArgumentsOpenRecordings()
    {
        // Sends the writable locations of QStandardPaths to separate test folders for the rest of
        // the process.
        QStandardPaths::setTestModeEnabled(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("soak.csv"));
        // A header and one reading, so a store of size 1 shows that the header was not counted.
        QVERIFY(writeFile(path, "time,frequency_mhz,level_dbm,power_mw,amplitude_uvpp,line,correction_db\r\n"
                                "2024-05-01T14:51:30.123+02:00,2400,-42.1,6.16595e-05,1234,-42.1 dBm,\r\n"));
        const CommandLine options = parseCommandLine({"corvanerf", path});
        QVERIFY(options.run);
        QCOMPARE(options.recordings, QStringList{path});
        TForm1 window(
            FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
        applyCommandLine(window, options);
        HistoryView *view = nullptr;
        // QTRY_VERIFY runs the event loop while it repeats the expression, and the window appears
        // only then. The assignment inside keeps the pointer for the lines below.
        QTRY_VERIFY((view = window.findChild<HistoryView *>()));
        QCOMPARE(view->windowTitle(), QStringLiteral("soak.csv"));
        // The view can exist before its data does, so the store is checked for null on each try
        // before its size is read.
        QTRY_VERIFY_WITH_TIMEOUT(view->store() && view->store()->size() == 1, 60000);
        view->close();
    }

    void correctionLoadsATableForThisRun()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A table stored by an earlier run would make the last check fail. Test mode is switched
        // on first, so that a path built from QStandardPaths is already the test one.
        QFile::remove(UserSettings::path());
        QTemporaryDir dir;
        const QString table = dir.filePath(QStringLiteral("cable.csv"));
        QVERIFY(writeFile(table, "100,1.5\n"));
        const CommandLine options = parseCommandLine({"corvanerf", "--correction", table});
        QVERIFY(options.run);
        QCOMPARE(options.correction, table);
        QCOMPARE(parseCommandLine({"corvanerf", "--correction="}).exitCode, UsageExitCode);

        TForm1 window(
            FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
        applyCommandLine(window, options);
        // No event loop has run since applyCommandLine(), so the table is in place as soon as that
        // call returns.
        QVERIFY(window.session()->correction());
        QCOMPARE(window.session()->correction()->path(), table);
        // Only for this run: the next start loads none.
        QVERIFY(!UserSettings::open()->contains(QLatin1String(UserSettings::CorrectionTable)));
    }

    // A table asked for by name that cannot be read must not be replaced by the stored one, or the
    // levels would be corrected with a loss the user did not choose. The failure gives one message
    // naming the file, and the stored setting is left alone.
    void aCorrectionThatFailsLeavesNoTableForTheRun()
    {
        QStandardPaths::setTestModeEnabled(true);
        QTemporaryDir dir;
        const QString stored = dir.filePath(QStringLiteral("stored.csv"));
        QVERIFY(writeFile(stored, "100,20\n"));
        // Has to come before the window is built, because the window loads the stored table as it
        // starts.
        UserSettings::open()->setValue(QLatin1String(UserSettings::CorrectionTable), stored);
        const QString bad = dir.filePath(QStringLiteral("bad.csv"));
        QVERIFY(writeFile(bad, "100,abc\n"));
        QStringList boxes;
        // Collects the messages in a list instead of showing a box, which would wait for a click.
        ErrorBox::setPresenter([&boxes](const QString &text) { boxes << text; });
        TForm1 window(
            FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
        QVERIFY(window.session()->correction()); // the stored one, at start
        applyCommandLine(window, parseCommandLine({"corvanerf", "--correction", bad}));
        // The presenter refers to the local list, so it is removed before the checks, each of
        // which can leave the function early.
        ErrorBox::setPresenter({});
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(QLatin1String("bad.csv")), qPrintable(boxes.first()));
        QVERIFY(!window.session()->correction());
        // The stored one stays for the next start.
        QCOMPARE(UserSettings::open()->value(QLatin1String(UserSettings::CorrectionTable)).toString(),
                 stored);
        // Later windows in this process would otherwise start with this table, whose temporary
        // folder is gone by then.
        UserSettings::open()->remove(QLatin1String(UserSettings::CorrectionTable));
    }

    /// The program itself: what it prints and its exit codes.
    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a regular expression for the whole of standard output
        QTest::addColumn<QString>("err");
        // The version goes into a regular expression, so its dots are escaped; a bare dot would
        // match any character.
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringLiteral("CorvaneRF %1\n")
                                          .arg(QStringLiteral(CORVANERF_VERSION))
                                          .replace(QLatin1Char('.'), QStringLiteral("\\."))
                                   << "";
        // Fixes the order of the usage line, --port, the two network forms and --connect. The
        // groups (.*\n)* let any lines stand between them, and \S* lets a path stand before the
        // program's name.
        QTest::newRow("--help")
            << QStringList{"--help"} << 0
            << "Usage: \\S*corvanerf \\[options\\] \\[file\\.\\.\\.\\]\n(.*\n)*.*--port <name>.*serial "
               "device(.*\n)*"
               ".*socket://HOST:PORT(.*\n)*.*rfc2217://HOST:PORT(.*\n)*.*--connect.*\n(.*\n)*"
            << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "corvanerf: Unknown option 'bogus'\\. Try --help\\.\n";
        // A mistake wins over --help: the error is printed and the code is 2, with no help text.
        QTest::newRow("unknown option beside --help")
            << QStringList{"--help", "--bogus"} << 2 << ""
            << "corvanerf: Unknown option 'bogus'\\. Try --help\\.\n";
        // The message names bogus and not platform, so Qt's own option has been removed from the
        // list by the time the error is reported.
        QTest::newRow("Qt's option taken, then the wrong one")
            << QStringList{"-platform", "offscreen", "--bogus"} << 2 << ""
            << "corvanerf: Unknown option 'bogus'\\. Try --help\\.\n";
    }
    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // None of these needs a display; a Qt option is taken by Qt first.
        if (arguments.contains(QStringLiteral("-platform")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        else
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Qt warns on the error stream without a runtime folder of the user's.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // With both display variables gone, a row that needed a screen would fail. In the
        // -platform row the environment asks for xcb, which cannot start without a display, so
        // that row passes only if offscreen from the command line wins.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(CORVANERF_PROGRAM), arguments);
        QVERIFY(process.waitForFinished(120000));
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QTEST(process.exitCode(), "exitCode");
        const QString gotOut = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString gotErr = QString::fromLocal8Bit(process.readAllStandardError());
        // anchoredPattern() makes the expression cover the whole output, so a stray extra line
        // fails the test. The output is the failure message, to show what was printed instead.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(out)).match(gotOut).hasMatch(),
                 qPrintable(gotOut));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(err)).match(gotErr).hasMatch(),
                 qPrintable(gotErr));
    }

    /// --port as a choice in the setup dialog, --connect as a click on
    /// "Connect to..." once the event loop runs.
    void appliesToTheWindow()
    {
        // A pseudo-terminal takes the place of the serial device: the window opens the slave path
        // like a port, and the test reads the other end.
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TForm1 window(
            FormFiles{dir.filePath(QStringLiteral("link.ini")), dir.filePath(QStringLiteral("monitor.ini"))});
        // Filled in by hand rather than parsed, so this test depends on applyCommandLine() alone.
        CommandLine options;
        options.port = pty.slavePath();
        options.connect = true;
        applyCommandLine(window, options);
        QCOMPARE(window.ComPort->Port(), pty.slavePath());
        // The options hold no rate; this is the one the window ends up with when its folder is
        // empty.
        QCOMPARE(window.ComPort->CustomBaudRate(), 230400);
        // Not yet: the click waits for the event loop, after show().
        QVERIFY(!window.ComPort->Connected());
        window.show();
        // The event loop runs in here, and with it the postponed click.
        QTRY_VERIFY(window.ComPort->Connected());
        QCOMPARE(window.Button_Open->text(), QStringLiteral("Connected"));
        // Connecting tells the meter its frequency, as the click does.
        const QByteArray command("$0433+00.0#");
        // Asks for exactly the 11 bytes of the command, so the comparison covers the first thing
        // sent after connecting.
        QCOMPARE(pty.waitForBytes(int(command.size()), 30000), command);
    }
};

// Unlike the guiless variant, this creates the full application object that the windows in these
// tests need.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
