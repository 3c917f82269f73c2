/*
 * Checks reading and rewriting of ini files by IniFile, with a real file on disk. The reading
 * tests put given bytes in the file, call read() and look up one key. The writing tests go on with
 * setValue() and write(), then compare the whole file byte by byte, so a change to any other line,
 * line ending or blank shows up. The remaining tests cover paths that cannot be read or written
 * and the mode of a rewritten file.
 */
#include "link/inifile.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    // The one path used by all tests. QtTest runs init() before each test function and again
    // before each data row, so no row finds the file of the row before it.
    TestFile m_file{QStringLiteral("link.ini")};

private slots:
    void init() { QVERIFY(m_file.reset()); }

    void readsValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");
        // The key Port also stands before any section, in a comment and in [Other]. A lookup that
        // mixed these up would return global, comment or other instead of ttyUSB1.
        const QByteArray file = "Port=global\r\n"
                                "; Port=comment\r\n"
                                "[Other]\r\n"
                                "Port=other\r\n"
                                "[ComPort]\r\n"
                                "  Port  =  ttyUSB1  \r\n"
                                "BaudRate=Custom\r\n"
                                "Empty=\r\n"
                                "Parity=None\r\n"
                                "[comport]\r\n"
                                "DataBits=7\r\n";
        QTest::newRow("blanks around key and value") << file << "ComPort"
                                                     << "Port" << true << "ttyUSB1";
        QTest::newRow("names without regard to case") << file << "COMPORT"
                                                      << "baudrate" << true << "Custom";
        QTest::newRow("empty value") << file << "ComPort"
                                     << "Empty" << true << "";
        QTest::newRow("other section keeps its own") << file << "Other"
                                                     << "Port" << true << "other";
        // [comport] equals ComPort when case is ignored, but the lookup stays with the first
        // section of that name, so DataBits=7 further down is not found.
        QTest::newRow("second section of a name is not read") << file << "ComPort"
                                                              << "DataBits" << false << "";
        QTest::newRow("missing key") << file << "ComPort"
                                     << "StopBits" << false << "";
        QTest::newRow("missing section") << file << "Missing"
                                         << "Port" << false << "";
        // The line is split at its first '=' only, which leaves a=b as the value.
        QTest::newRow("value with '=' inside") << QByteArray("[S]\nK=a=b\n") << "S"
                                               << "K" << true << "a=b";
        QTest::newRow("LF endings, last line unterminated") << QByteArray("[S]\nA=1\nB=2") << "S"
                                                            << "B" << true << "2";
        QTest::newRow("empty file") << QByteArray() << "S"
                                    << "A" << false << "";
    }
    void readsValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(bool, found);
        QVERIFY(m_file.put(content));
        IniFile ini(m_file.path());
        QVERIFY(ini.read());
        const std::optional<QString> value = ini.value(section, key);
        QCOMPARE(value.has_value(), found);
        // Without a value the optional must not be dereferenced, so the rows that expect no key
        // stop at the has_value() check.
        if (found)
            QTEST(*value, "value");
    }

    void writesOnlyTheKeysLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("replace in place among comments, CRLF")
            << QByteArray("; link settings\r\n[ComPort]\r\n; the "
                          "meter\r\nPort=COM3\r\nBaudRate=9600\r\n\r\n[X]\r\nA=1\r\n")
            << "ComPort"
            << "BaudRate"
            << "Custom"
            << QByteArray("; link settings\r\n[ComPort]\r\n; the "
                          "meter\r\nPort=COM3\r\nBaudRate=Custom\r\n\r\n[X]\r\nA=1\r\n");
        // The replaced line ends in a bare LF while its neighbours end in CRLF. The new line must
        // take the LF of the old one, not the ending used in the rest of the file.
        QTest::newRow("replace keeps that line's own ending")
            << QByteArray("[ComPort]\r\nPort=a\nParity=Odd\r\n") << "ComPort"
            << "Port"
            << "b" << QByteArray("[ComPort]\r\nPort=b\nParity=Odd\r\n");
        // The new line takes the caller's spelling of the key and has no blanks around '='. The
        // section header is not touched and keeps its lower case.
        QTest::newRow("replace a key written in other case")
            << QByteArray("[comport]\nbaudrate = 9600 \n") << "ComPort"
            << "BaudRate"
            << "115200" << QByteArray("[comport]\nBaudRate=115200\n");
        // The new key goes directly below Port=a, so the blank line still separates the section
        // from [X].
        QTest::newRow("append after the section's last line, before blank lines")
            << QByteArray("[ComPort]\r\nPort=a\r\n\r\n[X]\r\nA=1\r\n") << "ComPort"
            << "Parity"
            << "None" << QByteArray("[ComPort]\r\nPort=a\r\nParity=None\r\n\r\n[X]\r\nA=1\r\n");
        // The old last line has to be ended first, or the result would be Port=aParity=None. The
        // ending is LF, as in the rest of the file, and the added line gets one too.
        QTest::newRow("append to an unterminated last line")
            << QByteArray("[ComPort]\nPort=a") << "ComPort"
            << "Parity"
            << "None" << QByteArray("[ComPort]\nPort=a\nParity=None\n");
        QTest::newRow("append to an empty section") << QByteArray("[ComPort]\n[X]\nA=1\n") << "ComPort"
                                                    << "Port"
                                                    << "a" << QByteArray("[ComPort]\nPort=a\n[X]\nA=1\n");
        QTest::newRow("new section after the others")
            << QByteArray("; mine\n[X]\nA=1") << "ComPort"
            << "Port"
            << "a" << QByteArray("; mine\n[X]\nA=1\n[ComPort]\nPort=a\n");
        // With no earlier line to take an ending from, a new file is written with CRLF.
        QTest::newRow("new file") << QByteArray() << "ComPort"
                                  << "Port"
                                  << "ttyUSB0" << QByteArray("[ComPort]\r\nPort=ttyUSB0\r\n");
        QTest::newRow("same key in another section stays")
            << QByteArray("[X]\r\nPort=x\r\n[ComPort]\r\nPort=a\r\n") << "ComPort"
            << "Port"
            << "b" << QByteArray("[X]\r\nPort=x\r\n[ComPort]\r\nPort=b\r\n");
    }
    void writesOnlyTheKeysLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The row with empty content puts no file at all, so read() must also succeed where
        // nothing exists yet.
        if (!before.isEmpty())
            QVERIFY(m_file.put(before));
        IniFile ini(m_file.path());
        QVERIFY(ini.read());
        ini.setValue(section, key, value);
        QVERIFY(ini.write());
        QTEST(m_file.bytes(), "after");
        // The object must give back the new value itself, without another read().
        QCOMPARE(ini.value(section, key), std::optional<QString>(value));
    }

    void unreadableFileFailsToRead()
    {
        // mkdir succeeds only because init() left nothing at this path. A folder there is an error
        // for read(), unlike a missing file.
        QVERIFY(QDir().mkdir(m_file.path()));
        IniFile ini(m_file.path());
        QVERIFY(!ini.read());
        QVERIFY(QDir().rmdir(m_file.path()));
    }

    void rewrittenFileKeepsItsMode_data()
    {
        // The mode is passed as an int and turned back into QFile::Permissions in the test.
        QTest::addColumn<int>("permissions");
        QTest::newRow("read-only for all") << int(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        QTest::newRow("owner only") << int(QFile::ReadOwner | QFile::WriteOwner);
    }
    void rewrittenFileKeepsItsMode()
    {
        QFETCH(int, permissions);
        QVERIFY(m_file.put("[ComPort]\r\nPort=a\r\n"));
        QVERIFY(QFile::setPermissions(m_file.path(), QFile::Permissions(permissions)));
        IniFile ini(m_file.path());
        QVERIFY(ini.read());
        ini.setValue(QStringLiteral("ComPort"), QStringLiteral("Port"), QStringLiteral("b"));
        // Root may rewrite a read-only file; any other user may not.
        const bool writable = QFileInfo(m_file.path()).isWritable();
        // Either outcome is valid, depending on the user who runs the test: the write succeeds and
        // the value is b, or it fails and the file still holds a. The mode must be the same as
        // before in both cases.
        QCOMPARE(ini.write(), writable);
        QCOMPARE(m_file.bytes(),
                 writable ? QByteArray("[ComPort]\r\nPort=b\r\n") : QByteArray("[ComPort]\r\nPort=a\r\n"));
        QCOMPARE(modeOf(m_file.path()), permissions);
        QVERIFY(QFile::setPermissions(m_file.path(), QFile::ReadOwner | QFile::WriteOwner));
    }

    void unwritablePathFailsToWrite()
    {
        // A path below a regular file fails for every user, root included.
        QVERIFY(m_file.put("[ComPort]\n"));
        IniFile ini(m_file.path() + QStringLiteral("/link.ini"));
        // Nothing can exist below a regular file, so this read counts as one of a missing file and
        // succeeds. Only write() reports the failure.
        QVERIFY(ini.read());
        ini.setValue(QStringLiteral("ComPort"), QStringLiteral("Port"), QStringLiteral("a"));
        QVERIFY(!ini.write());
        QCOMPARE(m_file.bytes(), QByteArray("[ComPort]\n"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
