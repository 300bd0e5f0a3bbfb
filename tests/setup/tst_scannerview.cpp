// The scanner window: its rows, their states, the folder chooser and "Scan && Install".
#include "setup/controllers/ConfigurationController.h"
#include "setup/models/FlightSimulatorMapping.h"
#include "setup/viewcontrollers/ScanController.h"
#include "setup/views/ScannerView.h"
#include "setup/widgets/AddonListItem.h"
#include "tests/setup/SetupFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using Orvane::Utility::Controllers::ConfigurationController;
using Orvane::Utility::ViewControllers::ScanController;
using Orvane::Utility::Views::ScannerView;
using Orvane::Utility::Widgets::AddonListItem;
namespace Setup = Skyrelay::Test::Setup;
using Skyrelay::Test::testRoot;
using Skyrelay::Test::writeFile;

namespace
{
// Resource names compared against statusIconName(). In rowsAndStates, Green goes with a folder
// that holds the plug-in and an "Uninstall" button. Grey goes with a detected folder that lacks
// it. Minus goes with an undetected simulator whose button is disabled.
const QString Green = QStringLiteral(":/assets/Orvane Skyrelay/icon-check-green-44.png");
const QString Grey = QStringLiteral(":/assets/Orvane Skyrelay/icon-check-grey-44.png");
const QString Minus = QStringLiteral(":/assets/Orvane Skyrelay/icon-minus-grey-44.png");

// Function-local static, so the detector lambda registered once in initTestCase returns whatever
// the current test assigned last. Tests change it before calling showWindow or clicking the scan
// button.
ScanController::Detection& detection()
{
    static ScanController::Detection value;
    return value;
}

// Each notification is stored as title + "|" + text. Tests can then match both parts in one string
// and wait on the count with QTRY_COMPARE.
QStringList& messages()
{
    static QStringList list;
    return list;
}

// What the stubbed folder chooser returns. An empty string stands for a cancelled dialog, which
// browseToFolder checks leaves the row unchanged.
QString& chosenFolder()
{
    static QString folder;
    return folder;
}

// Every test folder lives under testRoot(); init removes and rebuilds the fixed set, so tests
// share no files.
QString folder(QString const& name)
{
    return testRoot() + QStringLiteral("/") + name;
}

const QString Plugin = QStringLiteral("Resources/plugins/Ours/lin_x64/p.xpl");

// Collects the row widgets by item index, so the result follows the list's display order.
// qobject_cast yields null for any item widget that is not an AddonListItem.
QList<AddonListItem*> rows(ScannerView* view)
{
    QList<AddonListItem*> list;
    for (int i = 0; i < view->listWidget()->count(); ++i)
        list << qobject_cast<AddonListItem*>(view->listWidget()->itemWidget(view->listWidget()->item(i)));
    return list;
}

// Mapping names in display order; rowsAndStates and shippedCatalogueScreens use this to check the
// sort.
QStringList rowNames(ScannerView* view)
{
    QStringList names;
    for (AddonListItem* row : rows(view))
        names << row->mapping()->name();
    return names;
}

// Renders the window beside the build's programs, for the README.
void screenshot(QWidget* window, QString const& name)
{
    // The PNG goes to a "screenshots" folder beside the bin directory; mkpath creates the folder
    // first so save() has somewhere to write.
    const QString target = Skyrelay::Test::binDir() + QStringLiteral("/../screenshots/") + name;
    QDir().mkpath(QFileInfo(target).absolutePath());
    window->grab().save(target);
}
} // namespace

// QtTest runs init before and cleanup after each private slot, so every test gets a fresh
// controller over a freshly written program folder.
class TestScannerView : public QObject
{
    Q_OBJECT

private:
    // Destroyed in cleanup and rebuilt in init, so no window or scan state carries from one test
    // to the next.
    std::unique_ptr<ScanController> m_controller;
    QString m_program;

private slots:
    void initTestCase()
    {
        // The detector, notifier and folder chooser are static hooks, set once for the whole run.
        // They read the three statics above, so tests steer them only by assigning those.
        ScanController::setDetector([] { return detection(); });
        ScanController::setNotifier(
            [](QString const& title, QString const& text) { messages() << title + "|" + text; });
        AddonListItem::setFolderChooser([](QWidget*, QString const&) { return chosenFolder(); });
    }

    // Catalogue order: "Not Found", "My  Sim" (two blanks), "Installed Sim"; the last two are detected.
    void init()
    {
        // Leftovers are removed together with the settings and mapping files. Otherwise a folder
        // saved by browseToFolder, or an earlier scan, would override detection in later tests.
        for (const char* name : {"installed", "plain", "chosen", "program"})
            QDir(folder(QLatin1String(name))).removeRecursively();
        QFile::remove(ConfigurationController::settingsFile());
        QFile::remove(ScanController::mappingFilePath());
        QDir().mkpath(folder("plain"));
        // "installed" holds the plug-in at its catalogue path, so DONE starts green. "plain" is
        // created empty, so MINE starts grey. NONE is never detected, so it shows the minus icon.
        writeFile(folder("installed") + QStringLiteral("/") + Plugin, "xpl");
        // The first list pairs catalogue ids with folders; the second list is left empty here.
        detection() = {{{QStringLiteral("MINE"), folder("plain")}, {QStringLiteral("DONE"), folder("installed")}}, {}};
        messages().clear();
        chosenFolder().clear();

        // Every entry installs the same single file, p.xpl, at Plugin relative to the simulator
        // folder.
        const QJsonArray files{Setup::file(QStringLiteral("p.xpl"), Plugin)};
        m_program = Setup::makeProgramFolder(
            QStringLiteral("program"), {Setup::entry(QStringLiteral("Not Found"), QStringLiteral("NONE"), files),
                                        Setup::entry(QStringLiteral("My  Sim"), QStringLiteral("MINE"), files),
                                        Setup::entry(QStringLiteral("Installed Sim"), QStringLiteral("DONE"), files)});
        // Places the source plug-in in the program folder, where installs copy it from.
        Setup::addPlugin(m_program, QStringLiteral("p.xpl"), "xpl");
        // Built with no arguments and the fixture program folder; init then hands the controller
        // to the test.
        m_controller = std::make_unique<ScanController>(QStringList{}, m_program);
    }

    void cleanup() { m_controller.reset(); }

    void rowsAndStates()
    {
        ScannerView* view = m_controller->showWindow();
        QCOMPARE(view->windowTitle(), QStringLiteral("Orvane Skyrelay Settings"));
        QVERIFY(view->minimumWidth() == 640 && view->minimumHeight() == 480);
        QCOMPARE(view->findChild<QPushButton*>(QStringLiteral("scanButton"))->text(),
                 QStringLiteral("Scan && Install"));
        QVERIFY(view->findChild<QLabel*>(QStringLiteral("catalogueError"))->isHidden());
        // The delegate's row height is checked with empty option and index values.
        QCOMPARE(view->listWidget()->itemDelegate()->sizeHint({}, {}).height(), 64);

        // Detected first, each group in reverse catalogue order.
        QCOMPARE(rowNames(view), (QStringList{"Installed Sim", "My  Sim", "Not Found"}));
        const QList<AddonListItem*> list = rows(view);
        struct Expected
        {
            QString icon;
            QString button;
            bool enabled;
            QString path;
        };
        // Indexed like rowNames: Installed Sim (DONE), then My  Sim (MINE), then Not Found (NONE).
        const QList<Expected> expected = {{Green, "Uninstall Skyrelay", true, folder("installed")},
                                          {Grey, "Install Skyrelay", true, folder("plain")},
                                          {Minus, "Install Skyrelay", false, QString()}};
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i]->statusIconName(), expected[i].icon);
            // A non-null pixmap shows the named resource actually loaded, not just that a name was
            // set.
            QVERIFY(!list[i]->statusIcon()->pixmap(Qt::ReturnByValue).isNull());
            QCOMPARE(list[i]->actionButton()->text(), expected[i].button);
            QCOMPARE(list[i]->actionButton()->isEnabled(), expected[i].enabled);
            QCOMPARE(list[i]->pathField()->text(), expected[i].path);
            QCOMPARE(list[i]->pathField()->placeholderText(), QStringLiteral("Path not set"));
        }
    }

    // A chosen folder holding the plug-in turns the row green; it is kept under "flightsim/" + the name
    // with blanks as "_" and wins over detection on the next scan.
    void browseToFolder()
    {
        writeFile(folder("chosen") + QStringLiteral("/") + Plugin, "xpl");
        ScannerView* view = m_controller->showWindow();
        AddonListItem* row = rows(view).at(1);
        // Each blank becomes one "_", so "My  Sim" with two blanks gives "My__Sim".
        QCOMPARE(row->settingsKey(), QStringLiteral("flightsim/My__Sim"));

        chosenFolder() = folder("chosen");
        // The click goes through the stubbed chooser, which returns folder("chosen"), already
        // holding the plug-in, so the row turns green without any install.
        row->browseButton()->click();
        QCOMPARE(row->pathField()->text(), folder("chosen"));
        QCOMPARE(row->statusIconName(), Green);
        QCOMPARE(row->actionButton()->text(), QStringLiteral("Uninstall Skyrelay"));
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("flightsim/My__Sim")).toString(),
                 folder("chosen"));

        // Cancelling the chooser changes nothing.
        chosenFolder().clear();
        row->browseButton()->click();
        // The path from the first browse stays, and so does the saved setting.
        QCOMPARE(row->pathField()->text(), folder("chosen"));

        // A fresh scan with InstallationMode::None. The saved folder replaces the detected "plain"
        // for MINE, and row 1 is still My  Sim.
        m_controller->startScan(true, false, Orvane::Utility::ViewControllers::InstallationMode::None);
        QCOMPARE(rows(view).at(1)->mapping()->flightSimPath(), folder("chosen"));
        QCOMPARE(rows(view).at(1)->statusIconName(), Green);
    }

    // "Scan && Install" installs where the plug-in is missing and the rows show it.
    void scanAndInstall()
    {
        ScannerView* view = m_controller->showWindow();
        // QTRY_COMPARE below waits until the single notification arrives.
        view->findChild<QPushButton*>(QStringLiteral("scanButton"))->click();
        QTRY_COMPARE(messages().size(), 1);
        // Only My  Sim is named. Installed Sim already has the plug-in and Not Found has no
        // folder, so each is skipped.
        QCOMPARE(messages().first(),
                 QStringLiteral("Orvane Skyrelay Settings|Orvane Skyrelay have successfully installed Skyrelay "
                                "plugin to My  Sim."));
        QVERIFY(QFileInfo::exists(folder("plain") + QStringLiteral("/") + Plugin));
        QCOMPARE(rows(view).at(1)->statusIconName(), Green);
        QCOMPARE(rows(view).at(1)->actionButton()->text(), QStringLiteral("Uninstall Skyrelay"));
        // With no folder, Not Found keeps the minus icon after the install.
        QCOMPARE(rows(view).at(2)->statusIconName(), Minus);
    }

    // The row's button removes an installed plug-in and the rebuilt row offers to install it again.
    void uninstallFromRow()
    {
        ScannerView* view = m_controller->showWindow();
        // Row 0 is Installed Sim, the green row whose button reads "Uninstall Skyrelay".
        rows(view).at(0)->actionButton()->click();
        QTRY_COMPARE(messages().size(), 1);
        QCOMPARE(messages().first(),
                 QStringLiteral("Uninstall|Orvane Skyrelay for Installed Sim has been uninstalled successfully."));
        QVERIFY(!QFileInfo::exists(folder("installed") + QStringLiteral("/") + Plugin));
        // The row is rebuilt after the removal, hence the wait. It stays at index 0 because DONE
        // is still detected.
        QTRY_COMPARE(rows(view).at(0)->actionButton()->text(), QStringLiteral("Install Skyrelay"));
        QCOMPARE(rows(view).at(0)->statusIconName(), Grey);
    }

    // A catalogue that cannot be read is named in the window, not shown as an empty list.
    void catalogueMissing()
    {
        // With no detection and no catalogue there are no rows. The error label must name the
        // catalogue path in native separators.
        detection() = {};
        QFile::remove(m_program + QStringLiteral("/flightsims.json"));
        ScannerView* view = m_controller->showWindow();
        QCOMPARE(view->listWidget()->count(), 0);
        auto* notice = view->findChild<QLabel*>(QStringLiteral("catalogueError"));
        QVERIFY(!notice->isHidden());
        QVERIFY2(notice->text().contains(QDir::toNativeSeparators(m_program + QStringLiteral("/flightsims.json"))),
                 qPrintable(notice->text()));
    }

    // The window over the shipped catalogue, rendered for the README: nothing found, two simulators
    // found, the plug-in installed in both.
    void shippedCatalogueScreens()
    {
        // Replaces the fixture catalogue with the shipped one, which yields nine rows.
        QFile::remove(m_program + QStringLiteral("/flightsims.json"));
        QVERIFY(QFile::copy(Skyrelay::Test::binDir() + QStringLiteral("/flightsims.json"),
                            m_program + QStringLiteral("/flightsims.json")));
        // Sources the shipped catalogue's entries install from: the X-Plane plug-in and the
        // Windows DLL.
        Setup::addPlugin(m_program, QStringLiteral("OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl"), "xpl");
        Setup::addPlugin(m_program, QStringLiteral("windows/GaugesOrvaneSkyrelay.dll"), "dll");
        detection() = {};
        ScannerView* view = m_controller->showWindow();
        view->resize(760, 560);
        QCOMPARE(view->listWidget()->count(), 9);
        for (AddonListItem* row : rows(view))
            QCOMPARE(row->statusIconName(), Minus);
        screenshot(view, QStringLiteral("setup-not-found.png"));

        QDir().mkpath(folder("chosen") + QStringLiteral("/X-Plane 12"));
        QDir().mkpath(folder("chosen") + QStringLiteral("/FSX"));
        writeFile(folder("chosen") + QStringLiteral("/Roaming/Microsoft/FSX/dll.xml"), "<SimBase.Document/>");
        // The second list maps FSX to the Roaming folder where dll.xml was written under
        // Microsoft/FSX.
        detection() = {{{QStringLiteral("XPLANE12"), folder("chosen") + QStringLiteral("/X-Plane 12")},
                        {QStringLiteral("FSX"), folder("chosen") + QStringLiteral("/FSX")}},
                       {{QStringLiteral("FSX"), folder("chosen") + QStringLiteral("/Roaming")}}};
        // The earlier view pointer keeps being used, so the second showWindow refreshes that same
        // window.
        m_controller->showWindow();
        // Both detected entries come first. FSX precedes X-Plane 12, as in the reverse catalogue
        // order seen in rowsAndStates.
        QCOMPARE(rowNames(view).mid(0, 2), (QStringList{"FSX", "X-Plane 12"}));
        QCOMPARE(rows(view).at(1)->statusIconName(), Grey);
        screenshot(view, QStringLiteral("setup-found.png"));

        view->findChild<QPushButton*>(QStringLiteral("scanButton"))->click();
        QTRY_COMPARE(messages().size(), 1);
        // One message lists every simulator installed in that scan, joined by ", ".
        QCOMPARE(messages().first(), QStringLiteral("Orvane Skyrelay Settings|Orvane Skyrelay have successfully "
                                                    "installed Skyrelay plugin to FSX, X-Plane 12."));
        QCOMPARE(rows(view).at(0)->statusIconName(), Green);
        QCOMPARE(rows(view).at(1)->statusIconName(), Green);
        screenshot(view, QStringLiteral("setup-installed.png"));
    }
};

QTEST_MAIN(TestScannerView)
#include "tst_scannerview.moc"
