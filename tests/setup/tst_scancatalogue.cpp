// The setup program's command line, catalogue reading, scan order and conflict groups.
#include "setup/models/FlightSimConflict.h"
#include "setup/models/FlightSimScan.h"
#include "setup/models/FlightSimulatorMapping.h"
#include "setup/viewcontrollers/ScanController.h"
#include "tests/setup/SetupFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QtTest>

using Orvane::Utility::Models::FlightSimScan;
using Orvane::Utility::ViewControllers::InstallationMode;
using Orvane::Utility::ViewControllers::ScanController;
namespace Setup = Skyrelay::Test::Setup;

Q_DECLARE_METATYPE(InstallationMode)

namespace
{
QMap<QString, QString>& detected()
{
    static QMap<QString, QString> paths;
    return paths;
}

QStringList names(ScanController::Mappings const& list)
{
    QStringList result;
    for (auto* mapping : list)
        result << mapping->name();
    return result;
}

QJsonObject named(QString const& name, QString const& simcode, int location = 4)
{
    return QJsonObject{
        {QStringLiteral("name"), name}, {QStringLiteral("simcode"), simcode}, {QStringLiteral("location"), location}};
}

QJsonArray parseArray(QByteArray const& json)
{
    return QJsonDocument::fromJson(json).array();
}
} // namespace

class TestScanCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ScanController::setDetector([] { return ScanController::Detection{detected(), {}}; });
        ScanController::setNotifier([](QString const&, QString const&) {});
    }
    void init() { detected().clear(); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<InstallationMode>("mode");
        QTest::addColumn<bool>("quiet");
        const QString program = QStringLiteral("skyrelaysettings");
        QTest::newRow("window") << QStringList{program} << InstallationMode::None << false;
        QTest::newRow("lower-case install") << QStringList{program, "--install"} << InstallationMode::Install << false;
        QTest::newRow("quiet install") << QStringList{program, "--INSTALL", "1"} << InstallationMode::Install << true;
        QTest::newRow("later wins") << QStringList{program, "--REPAIR", "--UNINSTALL"} << InstallationMode::Uninstall
                                    << false;
        QTest::newRow("later wins, other way")
            << QStringList{program, "--Uninstall", "--repair", "1"} << InstallationMode::Repair << true;
        QTest::newRow("unknown switches ignored")
            << QStringList{program, "-INSTALL", "--INSTALL=1", "01", "x"} << InstallationMode::None << false;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(InstallationMode, mode);
        QFETCH(bool, quiet);
        ScanController controller(arguments, Setup::makeProgramFolder(QStringLiteral("cli"), {}));
        QCOMPARE(controller.mode(), mode);
        QCOMPARE(controller.quiet(), quiet);
        // The mapping file exists from the start, so the relay always finds one to read.
        QVERIFY(QFileInfo::exists(ScanController::mappingFilePath()));
    }

    void scanOrder_data()
    {
        QTest::addColumn<QStringList>("detectedCodes");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("only the third detected") << QStringList{"C"} << QStringList{"c", "b", "a"};
        QTest::newRow("none detected") << QStringList{} << QStringList{"c", "b", "a"};
        QTest::newRow("first and third detected") << QStringList{"A", "C"} << QStringList{"c", "a", "b"};
        QTest::newRow("all detected") << QStringList{"A", "B", "C"} << QStringList{"c", "b", "a"};
    }
    void scanOrder()
    {
        QFETCH(QStringList, detectedCodes);
        QFETCH(QStringList, order);
        for (const QString& code : detectedCodes)
            detected().insert(code, Skyrelay::Test::testRoot());
        const QString program =
            Setup::makeProgramFolder(QStringLiteral("order"), {named("a", "A"), named("b", "B"), named("c", "C")});
        ScanController controller({}, program);
        const auto list = controller.startScan(false, false, InstallationMode::None);
        QCOMPARE(names(list), order);
        for (auto* mapping : list)
            QCOMPARE(mapping->flightSimPath().isEmpty(), !detectedCodes.contains(mapping->flightSim()->simcode()));
    }

    // Each search rule against a real folder; the detection library fills in what a rule cannot find.
    void searchRules_data()
    {
        QTest::addColumn<int>("location");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("detectedToo");
        QTest::addColumn<QString>("expected"); // relative to the test root; "-" for not found
        QTest::newRow("file found") << 0 << "sim"
                                    << "sim.exe" << false << "sim/sim.exe";
        QTest::newRow("file with backslashes") << 0 << "sim\\"
                                               << "bin\\sim.exe" << false << "sim/bin/sim.exe";
        QTest::newRow("file missing, detected") << 0 << "sim"
                                                << "none.exe" << true << "detected";
        QTest::newRow("folder found") << 1 << "sim"
                                      << "" << true << "sim";
        QTest::newRow("folder missing") << 1 << "nowhere"
                                        << "" << false << "-";
        QTest::newRow("registry: detection only") << 2 << "sim"
                                                  << "" << true << "detected";
        QTest::newRow("registry, not detected") << 2 << "sim"
                                                << "" << false << "-";
        QTest::newRow("multiple: detection only") << 4 << "sim"
                                                  << "" << true << "detected";
        QTest::newRow("unknown rule") << 3 << "sim"
                                      << "" << false << "-";
    }
    void searchRules()
    {
        QFETCH(int, location);
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(bool, detectedToo);
        QFETCH(QString, expected);
        const QString root = Skyrelay::Test::testRoot();
        Skyrelay::Test::writeFile(root + QStringLiteral("/sim/sim.exe"), "x");
        Skyrelay::Test::writeFile(root + QStringLiteral("/sim/bin/sim.exe"), "x");
        QDir().mkpath(root + QStringLiteral("/detected"));
        if (detectedToo)
            detected().insert(QStringLiteral("SIM"), root + QStringLiteral("/detected"));
        QJsonObject object = named(QStringLiteral("Sim"), QStringLiteral("SIM"), location);
        object.insert(QStringLiteral("path"), root + QStringLiteral("/") + path);
        object.insert(QStringLiteral("key"), key);
        ScanController controller({}, Setup::makeProgramFolder(QStringLiteral("rules"), {object}));
        const auto list = controller.startScan(false, false, InstallationMode::None);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first()->flightSimPath(),
                 expected == QLatin1String("-") ? QString() : root + QStringLiteral("/") + expected);
    }

    void conflicts_data()
    {
        QTest::addColumn<bool>("removeOnConflict");
        QTest::addColumn<bool>("sameFolder");
        QTest::addColumn<QStringList>("found"); // names that keep their path, in scan order
        QTest::addColumn<QString>("configFile");
        // Scan order is "second", "first" (reverse catalogue order).
        QTest::newRow("same folder, later loses") << true << true << QStringList{"second"} << "dll.xml";
        QTest::newRow("same folder, earlier loses") << false << true << QStringList{"first"} << "dll.xml";
        QTest::newRow("two folders: both, solution used")
            << true << false << QStringList{"second", "first"} << "solution.xml";
    }
    void conflicts()
    {
        QFETCH(bool, removeOnConflict);
        QFETCH(bool, sameFolder);
        QFETCH(QStringList, found);
        QFETCH(QString, configFile);
        const QString root = Skyrelay::Test::testRoot();
        detected().insert(QStringLiteral("ONE"), root + QStringLiteral("/one"));
        detected().insert(QStringLiteral("TWO"), root + (sameFolder ? QStringLiteral("/one") : QStringLiteral("/two")));
        QJsonArray catalogue;
        for (const auto& [name, code] : {std::pair{"first", "ONE"}, std::pair{"second", "TWO"}}) {
            QJsonObject object = named(QString::fromLatin1(name), QString::fromLatin1(code));
            object.insert(QStringLiteral("config"), QJsonObject{{QStringLiteral("file"), QStringLiteral("dll.xml")}});
            object.insert(QStringLiteral("conflict"),
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("group")},
                                      {QStringLiteral("remove_on_conflict"), removeOnConflict},
                                      {QStringLiteral("solution"), QStringLiteral("solution.xml")}});
            catalogue.append(object);
        }
        ScanController controller({}, Setup::makeProgramFolder(QStringLiteral("conflict"), catalogue));
        const auto list = controller.startScan(false, false, InstallationMode::None);
        QCOMPARE(names(list), (QStringList{"second", "first"}));
        QStringList kept;
        for (auto* mapping : list) {
            if (!mapping->flightSimPath().isEmpty())
                kept << mapping->name();
            QCOMPARE(mapping->flightSim()->configFile(), configFile);
        }
        QCOMPARE(kept, found);
    }

    void valueRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("root");
        QTest::addColumn<int>("location");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("removeOnConflict");
        QTest::newRow("defaults") << QByteArray("{}") << -1 << 0 << 0 << true;
        QTest::newRow("root string 2") << QByteArray(R"({"root":"2"})") << 2 << 0 << 0 << true;
        QTest::newRow("root empty") << QByteArray(R"({"root":""})") << -1 << 0 << 0 << true;
        QTest::newRow("root as number") << QByteArray(R"({"root":2})") << -1 << 0 << 0 << true;
        QTest::newRow("root not numeric") << QByteArray(R"({"root":"abc"})") << 0 << 0 << 0 << true;
        QTest::newRow("location and type numbers") << QByteArray(R"({"location":4,"type":1})") << -1 << 4 << 1 << true;
        QTest::newRow("location and type strings")
            << QByteArray(R"({"location":"4","type":"1"})") << -1 << 0 << 0 << true;
        QTest::newRow("remove_on_conflict false")
            << QByteArray(R"({"conflict":{"name":"g","remove_on_conflict":false}})") << -1 << 0 << 0 << false;
        QTest::newRow("remove_on_conflict as string")
            << QByteArray(R"({"conflict":{"name":"g","remove_on_conflict":"false"}})") << -1 << 0 << 0 << true;
        QTest::newRow("remove_on_conflict as number")
            << QByteArray(R"({"conflict":{"name":"g","remove_on_conflict":0}})") << -1 << 0 << 0 << true;
    }
    void valueRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, root);
        QFETCH(int, location);
        QFETCH(int, type);
        QFETCH(bool, removeOnConflict);
        const FlightSimScan entry(nullptr, QJsonDocument::fromJson(json).object());
        QCOMPARE(entry.root(), root);
        QCOMPARE(entry.location(), location);
        QCOMPARE(entry.type(), type);
        if (entry.conflict())
            QCOMPARE(entry.conflict()->removeOnConflict(), removeOnConflict);
    }

    void backslashDestinations()
    {
        const FlightSimScan entry(nullptr, QJsonDocument::fromJson(R"({"files":[
            {"source":"first\\a.xpl","destination":"plugins\\Ours\\a.xpl"},
            {"source":"b.xpl","destination":"plugins/Ours/b.xpl"},
            {"source":"second/a.xpl","destination":"plugins/Ours/a.xpl"}],
            "plugin_folders":["plugins\\Ours\\"]})")
                                               .object());
        const QMap<QString, QString> files = entry.files();
        QCOMPARE(files.keys(), (QStringList{"plugins/Ours/a.xpl", "plugins/Ours/b.xpl"}));
        QCOMPARE(files.value(QStringLiteral("plugins/Ours/a.xpl")), QStringLiteral("second/a.xpl"));
        QCOMPARE(entry.pluginFolders(), QStringList{"plugins/Ours"});
    }

    void unreadableCatalogue_data()
    {
        QTest::addColumn<QByteArray>("text"); // "-" for no file at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray("-") << "could not be read";
        QTest::newRow("broken JSON") << QByteArray("[{\"name\": ") << "at offset";
        QTest::newRow("not a list") << QByteArray("{\"name\": \"X-Plane 12\"}") << "does not hold a list";
    }
    void unreadableCatalogue()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const QString program = Setup::makeProgramFolder(QStringLiteral("broken"), {});
        const QString catalogue = program + QStringLiteral("/flightsims.json");
        QFile::remove(catalogue);
        if (text != "-")
            Skyrelay::Test::writeFile(catalogue, text);
        detected().insert(QStringLiteral("XPLANE12"), Skyrelay::Test::testRoot());
        ScanController controller({}, program);
        QVERIFY(controller.startScan(false, false, InstallationMode::None).isEmpty());
        QVERIFY2(controller.catalogueError().contains(catalogue), qPrintable(controller.catalogueError()));
        QVERIFY2(controller.catalogueError().contains(reason), qPrintable(controller.catalogueError()));
    }

    // The shipped catalogue: every code the detection library reports has an entry, and every entry
    // with an add-on file keeps it in the simulator's Windows profile folder.
    void shippedCatalogue()
    {
        const QJsonArray catalogue =
            parseArray(Skyrelay::Test::readFile(Skyrelay::Test::binDir() + QStringLiteral("/flightsims.json")));
        QStringList codes;
        for (const QJsonValue& value : catalogue) {
            const FlightSimScan entry(nullptr, value.toObject());
            codes << entry.simcode();
            QVERIFY(!entry.files().isEmpty());
            QVERIFY(!entry.pluginFolders().isEmpty());
            for (const QString& destination : entry.files().keys())
                QVERIFY2(destination.startsWith(entry.pluginFolders().first() + QLatin1Char('/')),
                         qPrintable(destination));
            if (entry.type() == 0)
                QVERIFY(entry.config() && entry.configInWindowsProfile());
        }
        codes.sort();
        QCOMPARE(codes, (QStringList{"FSX", "FSXSE", "MSFS2020", "MSFS2024", "P3DV4", "P3DV5", "P3DV6", "XPLANE11",
                                     "XPLANE12"}));
    }
};

QTEST_MAIN(TestScanCatalogue)
#include "tst_scancatalogue.moc"
