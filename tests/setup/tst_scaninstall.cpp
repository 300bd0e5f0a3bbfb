// Installing and removing the plug-in in one simulator: files, the add-on entry, backups, the mapping
// file and what the user is told.
#include "setup/models/FlightSimulatorMapping.h"
#include "setup/viewcontrollers/ScanController.h"
#include "tests/setup/SetupFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QTextCodec>
#include <QtTest>

using Orvane::Utility::ViewControllers::InstallationMode;
using Orvane::Utility::ViewControllers::ScanController;
namespace Setup = Skyrelay::Test::Setup;
using Skyrelay::Test::readFile;
using Skyrelay::Test::testRoot;
using Skyrelay::Test::writeFile;

namespace
{
ScanController::Detection& detection()
{
    static ScanController::Detection value;
    return value;
}

QStringList& messages()
{
    static QStringList list;
    return list;
}

QString simFolder()
{
    return testRoot() + QStringLiteral("/Sim Folder");
}

QString profileFolder()
{
    return testRoot() + QStringLiteral("/prefix/drive_c/users/steamuser/AppData/Roaming");
}

QString addonFile()
{
    return profileFolder() + QStringLiteral("/Sim/dll.xml");
}

// Another add-on's entry in Windows-1252 (its name holds "é" as the single byte 0xE9), as the
// simulators' own installers write them.
QByteArray otherAddonFile()
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                      "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n"
                      "  <Descr>Launch</Descr>\r\n"
                      "  <Launch.Addon>\r\n"
                      "    <Name>Caf\xe9 Weather</Name>\r\n"
                      "    <Path>C:\\Caf\xe9\\weather.dll</Path>\r\n"
                      "  </Launch.Addon>\r\n"
                      "</SimBase.Document>\r\n");
}

QByteArray otherAddonEntry()
{
    return QByteArray("<Name>Caf\xe9 Weather</Name>");
}

QJsonArray mappingFile()
{
    return QJsonDocument::fromJson(readFile(ScanController::mappingFilePath())).array();
}
} // namespace

class TestScanInstall : public QObject
{
    Q_OBJECT

private:
    QString m_program;

    // A controller over one catalogue entry "Sim" with the given plug-in files, found at simFolder().
    std::unique_ptr<ScanController> controllerFor(QJsonArray const& files, bool addonEntry,
                                                  QJsonArray const& pluginFolders = {})
    {
        QJsonObject entry = Setup::entry(QStringLiteral("Sim"), QStringLiteral("SIM"), files,
                                         addonEntry ? QStringLiteral("Sim\\dll.xml") : QString());
        entry.insert(QStringLiteral("plugin_folders"), pluginFolders);
        m_program = Setup::makeProgramFolder(QStringLiteral("program"), {entry});
        auto controller = std::make_unique<ScanController>(QStringList{}, m_program);
        return controller;
    }

    ScanController::Mapping* scanned(ScanController& controller)
    {
        const auto list = controller.startScan(false, false, InstallationMode::None);
        return list.isEmpty() ? nullptr : list.first();
    }

    QStringList backups() const
    {
        return QDir(QFileInfo(addonFile()).absolutePath())
            .entryList({QStringLiteral("dll.xml_orvane_skyrelay_before_*.bak")}, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        ScanController::setDetector([] { return detection(); });
        ScanController::setNotifier(
            [](QString const& title, QString const& text) { messages() << title + "|" + text; });
    }

    void init()
    {
        QDir(testRoot() + QStringLiteral("/Sim Folder")).removeRecursively();
        QDir(testRoot() + QStringLiteral("/prefix")).removeRecursively();
        QDir(testRoot() + QStringLiteral("/program")).removeRecursively();
        QFile::remove(ScanController::mappingFilePath());
        QDir().mkpath(simFolder());
        detection() = {{{QStringLiteral("SIM"), simFolder()}}, {{QStringLiteral("SIM"), profileFolder()}}};
        messages().clear();
    }

    // No add-on file yet: the template is written, then its entry replaced by the catalogue's.
    void installWritesTemplateThenEntry()
    {
        auto controller = controllerFor({Setup::file("a.dll", "OrvaneSkyrelay\\a.dll")}, true);
        Setup::addPlugin(m_program, QStringLiteral("a.dll"), "plug-in");
        auto* mapping = scanned(*controller);
        QVERIFY(controller->install(mapping, false, false));
        QCOMPARE(readFile(simFolder() + QStringLiteral("/OrvaneSkyrelay/a.dll")), QByteArray("plug-in"));

        const QByteArray xml = readFile(addonFile());
        QVERIFY2(xml.startsWith("<?xml version='1.0' encoding='Windows-1252'?>\r\n"), xml.constData());
        QCOMPARE(xml.count("<Name>Orvane Skyrelay</Name>"), 1);
        QVERIFY2(xml.contains("OrvaneSkyrelay\\GaugesOrvaneSkyrelay_64.dll"), xml.constData());
        QVERIFY(backups().isEmpty());
        QCOMPARE(
            messages(),
            QStringList{"Installation complete|Orvane Skyrelay have successfully installed Skyrelay plugin to Sim."});
    }

    // Three plug-in files edit the add-on file three times: one entry, the other add-on's bytes intact,
    // and backups of the file as it was.
    void installKeepsOtherAddon()
    {
        writeFile(addonFile(), otherAddonFile());
        auto controller =
            controllerFor({Setup::file("a.dll", "OrvaneSkyrelay/a.dll"), Setup::file("b.dll", "OrvaneSkyrelay/b.dll"),
                           Setup::file("c.dll", "OrvaneSkyrelay/c.dll")},
                          true);
        for (const char* name : {"a.dll", "b.dll", "c.dll"})
            Setup::addPlugin(m_program, QString::fromLatin1(name), name);
        auto* mapping = scanned(*controller);
        QVERIFY(controller->install(mapping, true, false));
        QVERIFY(controller->install(mapping, true, false));

        const QByteArray xml = readFile(addonFile());
        QCOMPARE(xml.count("<Name>Orvane Skyrelay</Name>"), 1);
        QVERIFY(xml.contains(otherAddonEntry()));
        QVERIFY(xml.contains("C:\\Caf\xe9\\weather.dll"));
        QVERIFY(!backups().isEmpty());
        QCOMPARE(readFile(QFileInfo(addonFile()).absolutePath() + QStringLiteral("/") + backups().first()),
                 otherAddonFile());
        QVERIFY(mapping->isAddonInstalled());
    }

    // A broken add-on file stays as it was, a backup is still made, and the failure names the file.
    void brokenAddonFileIsReported()
    {
        const QByteArray broken("<SimBase.Document><Launch.Addon><Name>Other</Name>");
        writeFile(addonFile(), broken);
        auto controller = controllerFor({Setup::file("a.dll", "OrvaneSkyrelay/a.dll")}, true);
        Setup::addPlugin(m_program, QStringLiteral("a.dll"), "plug-in");
        QVERIFY(!controller->install(scanned(*controller), false, false));
        QCOMPARE(readFile(addonFile()), broken);
        QCOMPARE(backups().size(), 1);
        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages().first().startsWith("Installation|") &&
                     messages().first().contains(QDir::toNativeSeparators(addonFile())),
                 qPrintable(messages().first()));
    }

    // A plug-in file that cannot be copied leaves the one already there, and no add-on entry points at
    // a file that did not arrive.
    void copyFailureKeepsOldPlugin()
    {
        auto controller = controllerFor({Setup::file("missing.dll", "OrvaneSkyrelay/a.dll")}, true);
        const QString target = simFolder() + QStringLiteral("/OrvaneSkyrelay/a.dll");
        writeFile(target, "old plug-in");
        QVERIFY(!controller->install(scanned(*controller), false, false));
        QCOMPARE(readFile(target), QByteArray("old plug-in"));
        QVERIFY(!QFileInfo::exists(addonFile()));
        QCOMPARE(messages().size(), 1);
        const QString expected =
            QStringLiteral("Unable to copy '%0' to '%1'. Please check if you have permission to folder '%2/'.")
                .arg(m_program + QStringLiteral("/plugins/missing.dll"), target, simFolder());
        QVERIFY2(messages().first().contains(expected), qPrintable(messages().first()));
        // Nothing half-written beside it.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.dll"});
    }

    // Removal takes only the folders the catalogue names as the plug-in's own, and only once nothing
    // visible is left in them; the simulator's folders the files pass through stay.
    void uninstallFolders_data()
    {
        QTest::addColumn<QStringList>("leftBehind"); // extra files in the plug-in folder before removal
        QTest::addColumn<bool>("ownFolderRemoved");
        QTest::newRow("nothing else") << QStringList{} << true;
        QTest::newRow("hidden entries only") << QStringList{".cache", "lin_x64/.state"} << true;
        QTest::newRow("the pilot's own file") << QStringList{"my-settings.ini"} << false;
        QTest::newRow("a visible file deeper down") << QStringList{"data/log.txt"} << false;
    }
    void uninstallFolders()
    {
        QFETCH(QStringList, leftBehind);
        QFETCH(bool, ownFolderRemoved);
        auto controller = controllerFor({Setup::file("p.xpl", "Resources/plugins/Ours/lin_x64/p.xpl")}, false,
                                        {QStringLiteral("Resources/plugins/Ours"), QStringLiteral("../../escape")});
        Setup::addPlugin(m_program, QStringLiteral("p.xpl"), "xpl");
        auto* mapping = scanned(*controller);
        QVERIFY(controller->install(mapping, true, false));
        const QString own = simFolder() + QStringLiteral("/Resources/plugins/Ours");
        for (const QString& file : leftBehind)
            writeFile(own + QStringLiteral("/") + file, "x");
        QDir().mkpath(testRoot() + QStringLiteral("/escape"));

        QVERIFY(controller->uninstall(mapping, true, false));
        QVERIFY(!QFileInfo::exists(own + QStringLiteral("/lin_x64/p.xpl")));
        QCOMPARE(!QFileInfo::exists(own), ownFolderRemoved);
        QVERIFY(QFileInfo(simFolder() + QStringLiteral("/Resources/plugins")).isDir());
        QVERIFY(QFileInfo(testRoot() + QStringLiteral("/escape")).isDir());
        QVERIFY(mappingFile().isEmpty());
    }

    // Uninstalling takes our entry out of the add-on file after a backup, and leaves the other add-on.
    void uninstallRemovesEntry()
    {
        writeFile(addonFile(), otherAddonFile());
        auto controller = controllerFor({Setup::file("a.dll", "OrvaneSkyrelay/a.dll")}, true);
        Setup::addPlugin(m_program, QStringLiteral("a.dll"), "plug-in");
        auto* mapping = scanned(*controller);
        QVERIFY(controller->install(mapping, true, false));
        QVERIFY(controller->uninstall(mapping, false, false));
        const QByteArray xml = readFile(addonFile());
        QVERIFY(!xml.contains("Orvane Skyrelay"));
        QVERIFY(xml.contains(otherAddonEntry()));
        QVERIFY(backups().filter(QStringLiteral("before_uninstallation")).size() == 1);
        QCOMPARE(messages(), QStringList{"Uninstall|Orvane Skyrelay for Sim has been uninstalled successfully."});
    }

    void mappingFileAfterTwoInstallsAndOneRemoval()
    {
        const QString second = testRoot() + QStringLiteral("/Second Sim");
        QDir().mkpath(second);
        detection().paths.insert(QStringLiteral("TWO"), second);
        const QJsonArray files{Setup::file("p.xpl", "plugins\\Ours\\p.xpl")};
        m_program = Setup::makeProgramFolder(QStringLiteral("program"),
                                             {Setup::entry(QStringLiteral("Sim"), QStringLiteral("SIM"), files),
                                              Setup::entry(QStringLiteral("Two"), QStringLiteral("TWO"), files)});
        Setup::addPlugin(m_program, QStringLiteral("p.xpl"), "xpl");
        ScanController controller({}, m_program);
        const auto list = controller.startScan(false, false, InstallationMode::None);
        QCOMPARE(list.size(), 2);
        for (auto* mapping : list)
            QVERIFY(controller.install(mapping, true, false));
        QCOMPARE(mappingFile().size(), 2);
        QVERIFY(controller.uninstall(list.first(), true, false));

        const QJsonArray mappings = mappingFile();
        QCOMPARE(mappings.size(), 1);
        const QJsonObject element = mappings.first().toObject();
        QCOMPARE(element.value("name").toString(), list.last()->name());
        QCOMPARE(element.value("path").toString(), list.last()->flightSimPath());
        QCOMPARE(element.value("files").toArray(),
                 QJsonArray{list.last()->flightSimPath() + QStringLiteral("/plugins/Ours/p.xpl")});
    }

    // The automatic installation names only the simulators it served, reports the others, and writes
    // the relay location file.
    void autoInstallReportsFailures()
    {
        auto controller = controllerFor({Setup::file("missing.xpl", "plugins/Ours/p.xpl")}, false);
        const auto list = controller->startScan(false, false, InstallationMode::None);
        controller->autoInstall(list, false, InstallationMode::None);
        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages().first().contains("not able to install") && messages().first().contains("Unable to copy"),
                 qPrintable(messages().first()));
        QCOMPARE(readFile(ScanController::relayLocationFilePath()),
                 QDir::toNativeSeparators(m_program + QStringLiteral("/skyrelayapp")).toUtf8());
    }

    // A data folder whose own path holds "Charts" keeps it: only the last folder names differ.
    void relayLocationWithChartsInPath()
    {
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        const QString data = testRoot() + QStringLiteral("/Charts/data");
        qputenv("XDG_DATA_HOME", data.toUtf8());
        const QString path = ScanController::relayLocationFilePath();
        qputenv("XDG_DATA_HOME", saved);
        QCOMPARE(path, data + QStringLiteral("/Orvane/Skyrelay/.path"));
    }
};

QTEST_MAIN(TestScanInstall)
#include "tst_scaninstall.moc"
