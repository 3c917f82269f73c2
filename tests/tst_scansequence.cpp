/*
 * Tests the frequency commands: the sequence a scan sends, the text made from a typed frequency,
 * the frequency read back from a command, and the bytes to transmit. A command is $, the frequency
 * and +00.0#; a scan writes the number plain, while setCommandText() pads it to four characters.
 * run() plays the tick loop on a ScanSequence for the scan tests, and the later tests call free
 * functions with rows from their tables.
 */
#include "link/scansequence.h"

#include <QTest>

using CommandList = QList<QByteArray>;

class TestScanSequence : public QObject
{
    Q_OBJECT

private:
    /// Runs the scan as the window's tick does with the port open: send,
    /// advance by the step, then the stop test. The stop frequency may be
    /// lowered after a given number of ticks.
    static CommandList run(ScanSequence &scan, int start, int step, int stop, int lowerAfter = -1,
                           int lowStop = 0)
    {
        CommandList sent;
        scan.start(start);
        // The limit of 10000 ticks ends a scan that fails to stop, which then shows as a wrong
        // command list and not as a hang.
        for (int tick = 0; tick < 10000; ++tick) {
            // The default of -1 never matches, as ticks count from 0. A lowered stop is set before
            // this tick's command is sent but is not looked at until after the advance.
            if (tick == lowerAfter)
                stop = lowStop;
            sent.append(scan.command());
            scan.advance(step);
            // The scan ends only once the frequency is above the stop: with stop 6000 and step
            // 200, the advance to 6000 goes on, 6000 is sent, and 6200 ends it.
            if (scan.shouldStop(stop))
                break;
        }
        return sent;
    }

    // Builds the expected list; last is included if a step lands on it, and the numbers get no
    // leading zeros.
    static CommandList commandsFrom(int first, int step, int last)
    {
        CommandList list;
        for (int f = first; f <= last; f += step)
            list.append("$" + QByteArray::number(f) + "+00.0#");
        return list;
    }

private slots:
    void sequence_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("lowerAfter");
        QTest::addColumn<int>("lowStop");
        QTest::addColumn<CommandList>("commands");
        // What the last advance leaves behind, one step beyond the last frequency sent.
        QTest::addColumn<int>("finalFrequency");
        // (6000 - 400) / 200 + 1 = 29.
        QTest::newRow("start values: 29 commands up to the stop")
            << 400 << 200 << 6000 << -1 << 0 << commandsFrom(400, 200, 6000) << 6200;
        // 400 + 18 * 300 = 5800, and the next step, 6100, is above the stop.
        QTest::newRow("stop not on a step: last is 5800")
            << 400 << 300 << 6000 << -1 << 0 << commandsFrom(400, 300, 5800) << 6100;
        // The stop test comes after sending, so even a start beyond the stop sends once.
        QTest::newRow("start above stop: one command")
            << 7000 << 200 << 6000 << -1 << 0 << CommandList{"$7000+00.0#"} << 7200;
        QTest::newRow("start equals stop: one command")
            << 433 << 1 << 433 << -1 << 0 << CommandList{"$433+00.0#"} << 434;
        // Ticks 0 to 2 send 400, 600 and 800. At tick 3 the stop falls to 700 while the frequency
        // is 1000, which is still sent before 1200 ends the scan.
        QTest::newRow("stop lowered mid-scan: that tick's command still goes out")
            << 400 << 200 << 6000 << 3 << 700 << commandsFrom(400, 200, 1000) << 1200;
        QTest::newRow("below 1000 without leading zeros")
            << 1 << 8000 << 8000 << -1 << 0 << CommandList{"$1+00.0#"} << 8001;
        QTest::newRow("top of the spinners: 8000 step 8000")
            << 8000 << 8000 << 8000 << -1 << 0 << CommandList{"$8000+00.0#"} << 16000;
    }
    void sequence()
    {
        QFETCH(int, start);
        QFETCH(int, step);
        QFETCH(int, stop);
        QFETCH(int, lowerAfter);
        QFETCH(int, lowStop);
        ScanSequence scan;
        QTEST(run(scan, start, step, stop, lowerAfter, lowStop), "commands");
        QTEST(scan.ScanFrequency(), "finalFrequency");
    }

    void newStartBeginsAtTheStartAgain()
    {
        ScanSequence scan;
        // Ends after sending 400, 600 and 800, with the frequency at 1000; start() has to discard
        // that.
        run(scan, 400, 200, 6000, 2, 0);
        scan.start(400);
        QCOMPARE(scan.command(), QByteArray("$400+00.0#"));
    }

    void setCommand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("command");
        QTest::newRow("433 gets one zero") << "433"
                                           << "0433"
                                           << "$0433+00.0#";
        QTest::newRow("7 gets three zeros") << "7"
                                            << "0007"
                                            << "$0007+00.0#";
        QTest::newRow("empty gets four zeros") << ""
                                               << "0000"
                                               << "$0000+00.0#";
        QTest::newRow("four characters stay") << "8000"
                                              << "8000"
                                              << "$8000+00.0#";
        QTest::newRow("already padded stays") << "0433"
                                              << "0433"
                                              << "$0433+00.0#";
        // Padding fills up to four characters but does not cut longer text.
        QTest::newRow("five characters sent unchanged") << "12345"
                                                        << "12345"
                                                        << "$12345+00.0#";
        QTest::newRow("no number check") << "ab"
                                         << "00ab"
                                         << "$00ab+00.0#";
    }
    void setCommand()
    {
        QFETCH(QString, text);
        const FrequencyCommand result = setCommandText(text);
        QTEST(result.field, "field");
        QTEST(result.command, "command");
    }

    void commandFrequency_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("mhz"); // -1: none
        // Padded and plain numbers are both read as decimal. The command has to end at its #, so a
        // line ending behind it gives no value.
        QTest::newRow("padded") << "$0433+00.0#" << 433;
        QTest::newRow("scanner's") << "$400+00.0#" << 400;
        QTest::newRow("top") << "$8000+00.0#" << 8000;
        QTest::newRow("not a number") << "$ab+00.0#" << -1;
        QTest::newRow("empty frequency") << "$+00.0#" << -1;
        QTest::newRow("other text") << "hello" << -1;
        QTest::newRow("with CR LF") << "$0433+00.0#\r\n" << -1;
    }
    void commandFrequency()
    {
        QFETCH(QString, command);
        QFETCH(int, mhz);
        // The leading :: picks the free function, which the test method of the same name would
        // otherwise hide.
        const std::optional<int> got = ::commandFrequency(command);
        QCOMPARE(got.value_or(-1), mhz);
    }

    void transmitBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("newLine");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("command as it is") << "$0433+00.0#" << false << QByteArray("$0433+00.0#");
        QTest::newRow("with CR LF") << "$0433+00.0#" << true << QByteArray("$0433+00.0#\r\n");
        QTest::newRow("empty") << "" << false << QByteArray();
        // U+00B5 goes out as the single byte B5, as in Latin-1; UTF-8 would make two bytes of it.
        QTest::newRow("one byte per character") << QString(QChar(0xB5)) << false << QByteArray("\xb5");
    }
    void transmitBytes()
    {
        QFETCH(QString, text);
        QFETCH(bool, newLine);
        QTEST(::transmitBytes(text, newLine), "bytes");
    }
};

QTEST_GUILESS_MAIN(TestScanSequence)
#include "tst_scansequence.moc"
