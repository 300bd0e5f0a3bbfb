// The Linux desktop services behind the relay's windows, against the real session bus of the test
// and real files: the autostart entry, the file manager's ShowItems with its fallback, the setup
// program beside the relay and the viewer for a log file.
#include "relay/platform/AutostartEntry.h"
#include "relay/platform/DocumentViewer.h"
#include "relay/platform/FileManager.h"
#include "relay/platform/SetupProgram.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QtTest>

using namespace Orvane::Skyrelay::Platform;

namespace
{
// Plays the desktop's file manager on the test's session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Collects every URI that reaches ShowItems, in call order and across calls, so the test can
    // compare it with the single folder URL it expects.
    QStringList shown;

public slots:
    // ExportAllSlots publishes this slot as the D-Bus method, so its name and argument types must
    // match what the relay calls; the startup id is ignored.
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown += uris; }
};

// Receives what the desktop services would hand to xdg-open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Every URL the desktop services would have opened, in order; init empties it before each test
    // so counts start at zero.
    QList<QUrl> urls;

public slots:
    // Named by string in setUrlHandler, so renaming this slot without changing that string
    // silently stops the recording.
    void openUrl(const QUrl& url) { urls << url; }
};

// Prepends a /bin/sh shebang and makes the file read, write and execute for its owner only;
// returns false if either the write or the permission change fails.
bool writeExecutable(const QString& path, const QByteArray& body)
{
    if (!Skyrelay::Test::writeFile(path, "#!/bin/sh\n" + body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
} // namespace

class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private slots:
    // For the whole run, every file: URL given to QDesktopServices::openUrl goes to m_urls instead
    // of the real desktop, so the tests see what would open without launching anything.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "openUrl"); }

    void init() { m_urls.urls.clear(); }

    void autostartEntry()
    {
        // The entry is looked up under the XDG_CONFIG_HOME the test environment sets, so the
        // user's own autostart folder is not touched.
        const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/skyrelayapp.desktop");
        QString error;
        // Removing an entry that is not there is no failure.
        QVERIFY(AutostartEntry::current()->setEnabled(false, &error));
        // Enabling must write a desktop entry whose Exec is the running test binary's own path,
        // and disabling afterwards must delete the file again.
        QVERIFY(AutostartEntry::current()->setEnabled(true, &error));
        QVERIFY(QFile::exists(path));
        // IniFormat reads the .desktop file, whose [Desktop Entry] section becomes the group
        // opened below.
        QSettings entry(path, QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Orvane Skyrelay"));
        QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), QCoreApplication::applicationFilePath());
        QVERIFY(AutostartEntry::current()->setEnabled(false, &error));
        QVERIFY(!QFile::exists(path));
    }

    void revealThroughTheFileManager()
    {
        FakeFileManager manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Exporting the object and claiming the well-known name makes this fake the file manager
        // the relay finds on the bus.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        const QString folder = Skyrelay::Test::testRoot() + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(folder));

        FileManager::current()->reveal(folder);
        QTRY_COMPARE(manager.shown, QStringList{QUrl::fromLocalFile(folder).toString()});
        QVERIFY(m_urls.urls.isEmpty());

        // The fake leaves the bus so that revealFallsBackToTheFolder, declared next, finds no file
        // manager.
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    // No file manager on the bus: the folder itself, or a file's folder, opens instead.
    void revealFallsBackToTheFolder()
    {
        const QString folder = Skyrelay::Test::testRoot() + QStringLiteral("/logs");
        const QString file = folder + QStringLiteral("/a_log.txt");
        QVERIFY(Skyrelay::Test::writeFile(file, "x"));
        FileManager::current()->reveal(folder);
        QTRY_COMPARE(m_urls.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        // Revealing a file opens its containing folder, so the second recorded URL is the folder
        // again and not the file.
        FileManager::current()->reveal(file);
        QTRY_COMPARE(m_urls.urls.size(), 2);
        QCOMPARE(m_urls.urls.at(1), QUrl::fromLocalFile(folder));
    }

    void setupProgramBesideTheRelay()
    {
        const QString folder = Skyrelay::Test::testRoot() + QStringLiteral("/program dir");
        const QString record = Skyrelay::Test::testRoot() + QStringLiteral("/setup-arguments");
        // No skyrelaysettings exists in the folder yet, so start must fail with an error naming
        // the missing program.
        auto program = SetupProgram::create(folder);
        QString error;
        QVERIFY(!program->start({}, &error));
        QVERIFY(error.contains(QLatin1String("skyrelaysettings")));

        // The script writes its arguments, each followed by '|', to a .part file and then renames
        // it, so the record appears complete in one step and QTRY_VERIFY never reads half a file.
        QVERIFY(writeExecutable(folder + QStringLiteral("/skyrelaysettings"),
                                "printf '%s|' \"$@\" > '" + record.toUtf8() + ".part'; mv '" + record.toUtf8() +
                                    ".part' '" + record.toUtf8() + "'\n"));
        // The second argument holds a blank, a semicolon and $(x), which a shell would split or
        // execute.
        QVERIFY(program->start({QStringLiteral("--INSTALL"), QStringLiteral("a b;$(x)")}, &error));
        QTRY_VERIFY(QFile::exists(record));
        // Passed as they are: no shell interprets them.
        QCOMPARE(Skyrelay::Test::readFile(record), QByteArray("--INSTALL|a b;$(x)|"));
    }

    void logFileOpensInTheViewer()
    {
        const QString file = Skyrelay::Test::testRoot() + QStringLiteral("/logs/skyrelay_2024-03-01.dlog");
        QVERIFY(Skyrelay::Test::writeFile(file, "x"));
        // An existing file is handed to the URL handler exactly once; a missing one returns false
        // and hands nothing on, so the count stays at 1.
        QVERIFY(DocumentViewer::current()->open(file));
        QCOMPARE(m_urls.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
        QVERIFY(!DocumentViewer::current()->open(file + QStringLiteral(".gone")));
        QCOMPARE(m_urls.urls.size(), 1);
    }

    // The application entry points at the built program whatever its path holds, and the icon lands
    // in the user's icon theme.
    void registerUrlHandler_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("quoted"); // as the folder appears inside the entry's quoted Exec
        QTest::newRow("plain") << QStringLiteral("clone") << QStringLiteral("clone");
        QTest::newRow("blank") << QStringLiteral("my clone") << QStringLiteral("my clone");
        // Each of ", $ and ` appears in the entry with two backslashes before it, a lone backslash
        // becomes four, and % is doubled (next rows).
        QTest::newRow("quote, dollar, back quote")
            << QStringLiteral("a\"b$c`d") << QStringLiteral("a\\\\\"b\\\\$c\\\\`d");
        QTest::newRow("percent") << QStringLiteral("50%") << QStringLiteral("50%%");
        QTest::newRow("backslash") << QStringLiteral("x\\y") << QStringLiteral("x\\\\\\\\y");
    }

    void registerUrlHandler()
    {
        QFETCH(QString, folder);
        QFETCH(QString, quoted);
        // Each row builds its own tree under testRoot, with the folder name written unescaped on
        // disk.
        const QString root = Skyrelay::Test::testRoot() + QStringLiteral("/") + folder;
        const QString app = root + QStringLiteral("/bin/skyrelayapp");
        QVERIFY(writeExecutable(app, "exit 0\n"));
        // The icons the build renders beside its bin folder.
        const QString rendered = QStringLiteral("/share/icons/hicolor/48x48/apps/skyrelayapp.png");
        // QFile::copy does not overwrite an existing file, so an icon left by an earlier row is
        // removed first; the source is the icon the build rendered beside its bin folder.
        QVERIFY(QDir().mkpath(QFileInfo(root + rendered).path()));
        QFile::remove(root + rendered);
        QVERIFY(QFile::copy(Skyrelay::Test::binDir() + QStringLiteral("/..") + rendered, root + rendered));

        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        // Channels are merged so that a failing exit shows the script's whole output in the
        // failure message.
        run.start(Skyrelay::Test::sourceDir() + QStringLiteral("/scripts/register-url-handler"), {app});
        QVERIFY(run.waitForFinished(30000));
        QVERIFY2(run.exitCode() == 0, run.readAll().constData());

        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString entry =
            QString::fromUtf8(Skyrelay::Test::readFile(data + QStringLiteral("/applications/skyrelayapp.desktop")));
        // Matching with a newline on each side requires a complete Exec line: the quoted program
        // path followed by the %u field code.
        const QString exec =
            QStringLiteral("\nExec=\"%1/%2/bin/skyrelayapp\" %u\n").arg(Skyrelay::Test::testRoot(), quoted);
        QVERIFY2(entry.contains(exec), qPrintable(entry));
        QVERIFY(entry.contains(QLatin1String("\nIcon=skyrelayapp\n")));
        // Strips the "/share/icons" prefix from the rendered path, so the icon must land at
        // hicolor/48x48/apps/skyrelayapp.png under XDG_DATA_HOME/icons.
        QVERIFY(QFile::exists(data + QStringLiteral("/icons") + rendered.mid(QStringLiteral("/share/icons").size())));

        QProcess query;
        // xdg-mime must report the new entry as the default handler for the scheme, which shows
        // the script registered it and did not only write the file.
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                 QStringLiteral("x-scheme-handler/orvane-traffic-desktop")});
        QVERIFY(query.waitForFinished(10000));
        QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("skyrelayapp.desktop"));
    }

private:
    // The handler target for the whole run, living as long as the test object.
    UrlRecorder m_urls;
};

QTEST_MAIN(TestDesktopIntegration)

#include "tst_desktopintegration.moc"
