/*
 * Checks where link.ini and monitor.ini are placed, mostly with temporary folder trees that a test
 * can fill as it likes. The probe for a folder that takes new files and the check for an installed
 * copy are tested by themselves first. The placement table then hands settingsLocation() a
 * SettingsFolders value and compares the paths that come back. The remaining cases take the
 * standard places of a copy run from its build folder, and follow linkIniToRead() as it chooses
 * between a link.ini beside the program and the user's own.
 */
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

// Qt Test runs the private slots as test functions; a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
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
        // A missing folder, an empty path and the path of a plain file must all give false, so the
        // probe neither creates the folder nor takes an existing path for a folder.
        QVERIFY(!canCreateFilesIn(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!canCreateFilesIn(QString()));
        QFile file(dir.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!canCreateFilesIn(file.fileName()));
    }

    void installedCopy()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("usr/bin")));
        QVERIFY(root.mkpath(QStringLiteral("usr/share/applications")));
        const QString bin = root.filePath(QStringLiteral("usr/bin"));
        // The same bin folder gives false here and true once the .desktop file exists, so the
        // answer hangs on that file in the neighbouring share/applications and not on the folder's
        // name.
        QVERIFY(!isInstalledCopy(bin, QStringLiteral("org.example.test")));
        QFile entry(root.filePath(QStringLiteral("usr/share/applications/org.example.test.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.close();
        QVERIFY(isInstalledCopy(bin, QStringLiteral("org.example.test")));
        QVERIFY(!isInstalledCopy(bin, QStringLiteral("org.example.other")));
        // The build folder holds no menu entry.
        QVERIFY(
            !isInstalledCopy(QCoreApplication::applicationDirPath(), QStringLiteral(CORVANERF_DESKTOP_ID)));
    }

    void place_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("currentWritable");
        QTest::addColumn<bool>("linkBesideProgram");
        QTest::addColumn<bool>("monitorInCurrent");
        QTest::newRow("run from its build folder") << false << true << true << true << true;
        // The two files are decided apart: link.ini moves to the configuration folder because the
        // program folder refuses it, while monitor.ini stays in the writable current folder.
        QTest::newRow("read-only folder, started in a writable one")
            << false << false << true << false << true;
        QTest::newRow("read-only folder, started in a read-only one")
            << false << false << false << false << false;
        QTest::newRow("own folder, started in a read-only one") << false << true << false << true << false;
        // Being installed outranks both write probes: root could write in either folder, yet both
        // files go to the configuration folder.
        QTest::newRow("installed, all writable (root)") << true << true << true << false << false;
        QTest::newRow("installed, nothing writable") << true << false << false << false << false;
    }
    void place()
    {
        QFETCH(bool, installed);
        QFETCH(bool, programWritable);
        QFETCH(bool, currentWritable);
        QFETCH(bool, linkBesideProgram);
        QFETCH(bool, monitorInCurrent);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("program")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("current")));
        SettingsFolders folders;
        folders.program = programWritable ? dir.filePath(QStringLiteral("program")) : ReadOnlyFolder;
        folders.current = currentWritable ? dir.filePath(QStringLiteral("current")) : ReadOnlyFolder;
        // Neither this folder nor its parents exist yet, so the last check can tell whether
        // settingsLocation() made them.
        folders.config = dir.filePath(QStringLiteral("home/.config/CorvaneRF"));
        folders.installed = installed;

        const SettingsFiles files = settingsLocation(folders);
        QCOMPARE(files.linkIni, linkBesideProgram ? folders.program + QStringLiteral("/link.ini")
                                                  : folders.config + QStringLiteral("/link.ini"));
        QCOMPARE(files.monitorIni, monitorInCurrent ? folders.current + QStringLiteral("/monitor.ini")
                                                    : folders.config + QStringLiteral("/monitor.ini"));
        // Stays empty in every row, since no link.ini was put in the program folder.
        QCOMPARE(files.linkIniBesideProgram, QString());
        // The configuration folder is made only when a file goes there.
        QCOMPARE(QFileInfo(folders.config).isDir(), !linkBesideProgram || !monitorInCurrent);
    }

    void buildFolderCopyKeepsItsPlaces()
    {
        // The test runs from its build folder, as the program does there.
        const FormFiles files = FormFiles::standard();
        // The two files have different bases: link.ini follows the program's folder, monitor.ini
        // the working directory.
        QCOMPARE(files.linkIni,
                 QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("link.ini")));
        QCOMPARE(files.monitorIni, QDir::current().absoluteFilePath(QStringLiteral("monitor.ini")));
    }

    void linkIniBesideAProgramThatTakesNoFilesIsRead()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("program")));
        SettingsFolders folders;
        folders.program = dir.filePath(QStringLiteral("program"));
        folders.current = dir.path();
        folders.config = dir.filePath(QStringLiteral("config"));
        // An installed copy never writes beside itself, whoever runs it.
        folders.installed = true;
        const QString beside = folders.program + QStringLiteral("/link.ini");

        // A folder named link.ini must not be reported as a file to read. It has to go again
        // before the real file can be created under that name.
        QVERIFY(QDir().mkdir(beside)); // no file to read
        QCOMPARE(settingsLocation(folders).linkIniBesideProgram, QString());
        QVERIFY(QDir().rmdir(beside));

        QFile file(beside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const SettingsFiles files = settingsLocation(folders);
        // Writing and reading part here: linkIni names the file in the configuration folder, but
        // as that does not exist yet, linkIniToRead() falls back to the one beside the program.
        QCOMPARE(files.linkIni, folders.config + QStringLiteral("/link.ini"));
        QCOMPARE(linkIniToRead(files), beside);
        // Once the user's own is stored, it is the one read.
        QFile own(files.linkIni);
        // Opening creates the file but no folder, so this works only because settingsLocation()
        // has already made the configuration folder.
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        QCOMPARE(linkIniToRead(files), files.linkIni);
    }
};

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
