#include "app/main.h"
#include "app/settingslocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

/// A folder that takes no new file, even for root.
const QString ReadOnlyFolder = QStringLiteral("/proc");

} // namespace

class TestSettingsLocation : public QObject
{
    Q_OBJECT

private slots:
    void probe()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(canCreateFilesIn(dir.path()));
        // The probe leaves nothing behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!canCreateFilesIn(ReadOnlyFolder));
        QVERIFY(!canCreateFilesIn(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!canCreateFilesIn(QString()));
        QFile file(dir.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!canCreateFilesIn(file.fileName()));
    }

    void place_data()
    {
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("currentWritable");
        QTest::newRow("run from its build folder") << true << true;
        QTest::newRow("installed, started in a writable folder") << false << true;
        QTest::newRow("installed, started in a read-only folder") << false << false;
        QTest::newRow("own folder, started in a read-only folder") << true << false;
    }
    void place()
    {
        QFETCH(bool, programWritable);
        QFETCH(bool, currentWritable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("program")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("current")));
        SettingsFolders folders;
        folders.program = programWritable ? dir.filePath(QStringLiteral("program")) : ReadOnlyFolder;
        folders.current = currentWritable ? dir.filePath(QStringLiteral("current")) : ReadOnlyFolder;
        folders.config = dir.filePath(QStringLiteral("home/.config/CorvaneRF"));

        const SettingsFiles files = settingsLocation(folders);
        QCOMPARE(files.linkIni, programWritable ? folders.program + QStringLiteral("/link.ini")
                                                : folders.config + QStringLiteral("/link.ini"));
        QCOMPARE(files.monitorIni, currentWritable ? QStringLiteral("monitor.ini")
                                                   : folders.config + QStringLiteral("/monitor.ini"));
        // The configuration folder is made only when a file goes there.
        QCOMPARE(QFileInfo(folders.config).isDir(), !programWritable || !currentWritable);
    }

    void buildFolderCopyKeepsItsPlaces()
    {
        // The test runs from its build folder, as the program does there.
        const FormFiles files = FormFiles::standard();
        QCOMPARE(files.linkIni,
                 QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("link.ini")));
        QCOMPARE(files.monitorIni, QStringLiteral("monitor.ini"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
