/*
 * Feeds TelnetCodec byte sequences as a server would send them and checks what comes out: the user
 * data returned by decode(), the answers collected with takeReplies(), and whether COM-PORT was
 * agreed or refused. The codec keeps its state between calls, so commands may be cut at any byte
 * the rows choose. start() makes the opening requests, and a server's consent to those needs no
 * further answer. The last test covers the other direction, where data and commands are escaped
 * for sending.
 */
#include "link/telnetcodec.h"

#include <QTest>

namespace
{

// Takes ints so that values above 127 can stand in a braced list without a cast; each is cut to
// one byte, so 255 becomes 0xFF.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// The telnet command bytes. Option numbers stay as plain numbers in the tests: 0 is BINARY, 1
// ECHO, 3 SGA and 44 COM-PORT.
constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

} // namespace

/// The telnet side of RFC 2217, bytes in and bytes out, as ser2net speaks it.
class TestTelnetCodec : public QObject
{
    Q_OBJECT

private slots:
    // Sending the offer is not yet agreement: that needs the server's DO 44, so comPortAgreed() is
    // still false here.
    void startAsksForComPortAndBinary()
    {
        TelnetCodec codec;
        QCOMPARE(codec.start(), bytes({IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0}));
        QCOMPARE(codec.start(), QByteArray()); // asked once
        QVERIFY(!codec.comPortAgreed());
    }

    // Each entry of "reads" goes to decode() in a call of its own, so a row with several entries
    // shows where the stream was cut. "data" and "replies" are the sums over all the reads.
    void decodes_data()
    {
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<bool>("refused");

        QTest::newRow("plain data") << QByteArrayList{"-42.0  dBm 200\r\n"}
                                    << QByteArray("-42.0  dBm 200\r\n") << QByteArray() << false << false;
        QTest::newRow("doubled IAC is one data byte")
            << QByteArrayList{bytes({'a', IAC, IAC, 'b'})} << bytes({'a', IAC, 'b'}) << QByteArray() << false
            << false;
        QTest::newRow("doubled IAC split across reads")
            << QByteArrayList{bytes({'a', IAC}), bytes({IAC, 'b'})} << bytes({'a', IAC, 'b'}) << QByteArray()
            << false << false;
        // ser2net's greeting: SGA and ECHO are refused, BINARY and COM-PORT
        // are agreed to without a second answer.
        QTest::newRow("ser2net greeting")
            << QByteArrayList{bytes({IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
                                     1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, 44})}
            << QByteArray() << bytes({IAC, DONT, 3, IAC, WONT, 3, IAC, DONT, 1}) << true << false;
        // The first read ends after DO, so the codec has to remember the verb until 44 arrives; x
        // and y still come out as neighbours.
        QTest::newRow("verb split from its option") << QByteArrayList{bytes({'x', IAC, DO}), bytes({44, 'y'})}
                                                    << QByteArray("xy") << QByteArray() << true << false;
        QTest::newRow("server refuses COM-PORT")
            << QByteArrayList{bytes({IAC, DONT, 44})} << QByteArray() << QByteArray() << false << true;
        QTest::newRow("unknown option offered and asked for")
            << QByteArrayList{bytes({IAC, WILL, 24, IAC, DO, 31})} << QByteArray()
            << bytes({IAC, DONT, 24, IAC, WONT, 31}) << false << false;
        // Cut once after the option and once between IAC and SE, the place where a lost state
        // would let the block run on over the 2.
        QTest::newRow("notification ignored, split in three")
            << QByteArrayList{bytes({'1', IAC, SB, 44}), bytes({107, 0x30, IAC}), bytes({SE, '2'})}
            << QByteArray("12") << QByteArray() << false << false;
        // The doubled IAC is a data byte of the block, so the zeros after it still belong inside;
        // only IAC SE ends it and lets z through.
        QTest::newRow("IAC IAC inside a sub-negotiation")
            << QByteArrayList{bytes({IAC, SB, 44, 101, IAC, IAC, 0, 0, 0, IAC, SE, 'z'})} << QByteArray("z")
            << QByteArray() << false << false;
        QTest::newRow("unterminated sub-negotiation swallows what follows")
            << QByteArrayList{bytes({'a', IAC, SB, 44, 1}), QByteArray("bcdef")} << QByteArray("a")
            << QByteArray() << false << false;
        // 241 and 249 take no option byte, so the b straight after 241 is data. An SE with no open
        // sub-negotiation is dropped.
        QTest::newRow("other commands carry no data")
            << QByteArrayList{bytes({'a', IAC, 241, 'b', IAC, 249, IAC, SE, 'c'})} << QByteArray("abc")
            << QByteArray() << false << false;
    }
    void decodes()
    {
        QFETCH(QByteArrayList, reads);
        TelnetCodec codec;
        // The opening bytes are this call's return value and do not show up in takeReplies(), so
        // they are left out of the comparison.
        codec.start();
        QByteArray data;
        QByteArray replies;
        for (const QByteArray &read : reads) {
            data += codec.decode(read);
            replies += codec.takeReplies();
        }
        QTEST(data, "data");
        QTEST(replies, "replies");
        QTEST(codec.comPortAgreed(), "agreed");
        QTEST(codec.comPortRefused(), "refused");
    }

    // start() is not called here, so DO 44 is a request of the server's own and gets WILL 44 as
    // its answer. The second DONT changes nothing any more and stays unanswered.
    void aRefusalAfterAgreementIsAnswered()
    {
        TelnetCodec codec;
        codec.decode(bytes({IAC, DO, 44}));
        QCOMPARE(codec.takeReplies(), bytes({IAC, WILL, 44}));
        QVERIFY(codec.comPortAgreed());
        codec.decode(bytes({IAC, DONT, 44, IAC, DONT, 44}));
        QCOMPARE(codec.takeReplies(), bytes({IAC, WONT, 44}));
        QVERIFY(codec.comPortRefused());
    }

    // The answer column is the whole reply to 10,000 equal requests. Answering each one could keep
    // two sides replying to each other without end, so only a change of state is answered; WONT
    // and DONT for an option that is already off change nothing.
    void aRepeatedRequestIsAnsweredOnce_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("WILL storm") << bytes({IAC, WILL, 5}) << bytes({IAC, DONT, 5});
        QTest::newRow("DO storm") << bytes({IAC, DO, 31}) << bytes({IAC, WONT, 31});
        QTest::newRow("DO COM-PORT storm") << bytes({IAC, DO, 44}) << QByteArray(); // asked for at the start
        QTest::newRow("WILL BINARY storm") << bytes({IAC, WILL, 0}) << QByteArray();
        QTest::newRow("WONT storm") << bytes({IAC, WONT, 7}) << QByteArray();
        QTest::newRow("DONT storm") << bytes({IAC, DONT, 9}) << QByteArray();
    }
    void aRepeatedRequestIsAnsweredOnce()
    {
        QFETCH(QByteArray, request);
        TelnetCodec codec;
        codec.start();
        QByteArray replies;
        for (int i = 0; i < 10000; ++i) {
            codec.decode(request);
            replies += codec.takeReplies();
        }
        QTEST(replies, "answer");
        // A refused request withdrawn and asked again: a new state, so one answer more.
        const auto verb = std::uint8_t(request.at(1));
        // Rows with an empty answer have no refusal to repeat and stop here.
        if (!replies.isEmpty() && (verb == WILL || verb == DO)) {
            const int withdraw = verb == WILL ? WONT : DONT;
            // For WILL 5 this sends WONT 5, WILL 5, WILL 5 and expects a single DONT 5: the
            // withdrawal is silent and the second request is again a repeat.
            codec.decode(bytes({IAC, withdraw, std::uint8_t(request.at(2))}) + request + request);
            QTEST(codec.takeReplies(), "answer");
        }
    }

    // Tests the limit from both sides. Option 44 and Max - 1 bytes of x, Max bytes together, still
    // pass; the y after them breaks the codec.
    void anEndlessSubnegotiationBreaksTheCodec()
    {
        TelnetCodec codec;
        codec.start();
        QByteArray sub = bytes({'a', IAC, SB, 44});
        sub += QByteArray(TelnetCodec::MaxSubnegotiationBytes - 2, 'x');
        QCOMPARE(codec.decode(sub), QByteArray("a"));
        QVERIFY(!codec.broken());
        QCOMPARE(codec.decode(bytes({IAC, SE, 'b'})), QByteArray("b")); // just within
        QVERIFY(!codec.broken());
        // The block before this one was closed, so counting has to start again from nothing.
        codec.decode(bytes({IAC, SB, 44}) + QByteArray(TelnetCodec::MaxSubnegotiationBytes - 1, 'x'));
        QVERIFY(!codec.broken());
        QCOMPARE(codec.decode(QByteArray("y")), QByteArray());
        QVERIFY(codec.broken());
        // Breaking is final: even a proper end of the block brings no data back.
        QCOMPARE(codec.decode(bytes({IAC, SE, 'c'})), QByteArray());
    }

    void confirmationsAreCounted()
    {
        TelnetCodec codec;
        // A server answers with the command's number plus 100, so 101 and 102 confirm commands 1
        // and 2. The four value bytes 0, 3, 0x84, 0 make 230400.
        codec.decode(bytes({IAC, SB, 44, 101, 0, 3, 0x84, 0, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE}));
        QCOMPARE(codec.confirmed(), (std::set<int>{1, 2}));
    }

    void escapesIacBothWays()
    {
        // A single 0xFF in the data would be taken for the start of a command, so it is sent
        // twice; other bytes pass unchanged.
        QCOMPARE(TelnetCodec::escape(bytes({'$', IAC, '#'})), bytes({'$', IAC, IAC, '#'}));
        QCOMPARE(TelnetCodec::escape("plain"), QByteArray("plain"));
        // 0xFF in a value, as in the rate 0x0003FFFF.
        QCOMPARE(TelnetCodec::command(TelnetCodec::SetBaudRate, bytes({0, 3, IAC, IAC})),
                 bytes({IAC, SB, 44, 1, 0, 3, IAC, IAC, IAC, IAC, IAC, SE}));
    }
};

// The codec needs no widgets, so this runs without a display.
QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
