// The status window as a user sees it: its three pages, the retrieve button, the sign-out box,
// the plug-in list from the mapping file, the log list and its housekeeping, the debug switch.
#include "FakeDesktop.h"
#include "netlib/authentication/LoginController.h"
#include "relay/controllers/BroadcastController.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/views/SimConnectStatusView.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <vector>

using Orvane::Library::Authentication::Controllers::LoginController;
using Orvane::Skyrelay::Controllers::BroadcastController;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::StatusController;
using Orvane::Skyrelay::Views::SimConnectStatusView;

namespace
{
// Tests the status window by building a real view and reading its named child widgets, with
// settings, log files and the plug-in mapping file prepared on disk beforehand. init() clears the
// log folder, the mapping file, the stored token and the debug setting before every test, so each
// view starts signed out with no logs, no plug-ins and debug off. Modal boxes are answered through
// a zero-delay timer that fires inside their event loop. The test binary also reruns itself with
// kSilentRun set, and main() then adds "--silent" to the application's arguments to check the
// title of a copy started that way.
const char* const kSilentRun = "SKYRELAY_STATUS_WINDOW_TEST_SILENT";

// A token whose payload is {"preferred_username":"pilot@example.com","sub":"u-1"}.
QString tokenFor(const QByteArray& payloadJson)
{
    // The result has three dot-separated parts. The first and last are fixed literals, and the
    // middle is the payload in base64url with the trailing '=' padding dropped.
    return QStringLiteral("eyJhbGciOiJub25lIn0.%1.c2ln")
        .arg(QString::fromLatin1(payloadJson.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

// findChild searches all descendants by object name. A missing widget aborts the run through
// qFatal instead of handing back a null pointer.
template <typename T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QString logFolder()
{
    // Every log helper and assertion builds its paths from this folder, so files made here are the
    // ones the view scans.
    return ConfigurationController::skyrelayLogPath();
}

// A file in the log folder whose modification time is `minutesAgo` in the past.
void makeLog(const QString& name, int minutesAgo)
{
    // writeFile creates the file first, because setFileTime only works on an open file. The
    // modification time is then moved back by 60 × minutesAgo seconds; for example, 93 minutes
    // gives 5580 seconds.
    const QString path = logFolder() + QStringLiteral("/") + name;
    QVERIFY(Skyrelay::Test::writeFile(path, "line\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
}

// Pass Qt::UserRole to read the hidden per-item value, which the log list uses for the full file
// name.
QStringList listTexts(QListWidget* list, int role = Qt::DisplayRole)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->data(role).toString();
    return texts;
}

// Answers the next modal message box with `button` and records its title and text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* title, QString* text)
{
    // The timer is armed before the code that opens the box. It then fires inside the box's own
    // modal event loop while exec() blocks the caller. If no modal widget is active yet, it
    // re-arms itself for the next turn of the loop.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextMessageBox(button, title, text);
            return;
        }
        *title = box->windowTitle();
        *text = box->text();
        // Clicking the button ends the modal loop, so the emit that opened the box returns and the
        // caller's title and text have been filled. The lambda copies the pointers, so both
        // strings must outlive the box.
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
}
} // namespace

class TestStatusWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The folder is wiped and recreated so that stale logs from an earlier test cannot change
        // the housekeeping counts.
        QDir(logFolder()).removeRecursively();
        QDir().mkpath(logFolder());
        QFile::remove(ConfigurationController::skyrelayAppdataPath() + QStringLiteral("/.mapping"));
        ConfigurationController::removeSettings(QStringLiteral("user/token"));
        ConfigurationController::removeSettings(QStringLiteral("skyrelay/debug_log"));
    }

    void titleAndVersion()
    {
        SimConnectStatusView view;
        const bool silent = qEnvironmentVariableIsSet(kSilentRun);
        // This test also runs in the child copy started with kSilentRun, where "--silent" is among
        // the application's arguments. That is the only case in which the title gains the
        // simulator suffix.
        QCOMPARE(view.windowTitle(), silent ? QStringLiteral("Orvane Skyrelay Status (Simulator Mode)")
                                            : QStringLiteral("Orvane Skyrelay Status"));
        QCOMPARE(view.size(), QSize(400, 400));
        QCOMPARE(child<QLabel>(&view, "versionLabel")->text(), QStringLiteral("Skyrelay version: 1.1.15.0526"));
        auto* tabs = child<QTabWidget>(&view, "tabs");
        // The order of the three pages is fixed: General, Plugin Status, Logs.
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("General"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Plugin Status"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Logs"));
    }

    // The relay started by the simulator carries "--silent": the title says so.
    void titleWhenStartedBySimulator()
    {
        // Guards the child copy against starting yet another copy of itself.
        if (qEnvironmentVariableIsSet(kSilentRun))
            QSKIP("this is the copy started with --silent");
        QByteArray output;
        // runSelf starts this binary with the variable set to "1" and runs only titleAndVersion.
        // Its output is kept so that it is printed if the check fails.
        QVERIFY2(Skyrelay::Test::runSelf(QString::fromLatin1(kSilentRun), QStringLiteral("1"),
                                         {QStringLiteral("titleAndVersion")}, &output),
                 output.constData());
        // A zero exit status alone would not prove the function ran, so the PASS line for it is
        // checked as well.
        QVERIFY2(output.contains("PASS   : TestStatusWindow::titleAndVersion()"), output.constData());
    }

    void generalPageForSignedInUser()
    {
        {
            // Nobody signed in: the page stays empty, the clock too.
            SimConnectStatusView view;
            // The inner scope destroys this view before the token is stored, so the second view is
            // the first to see a signed-in user.
            QCOMPARE(child<QLabel>(&view, "accountLabel")->text(), QString());
            QCOMPARE(child<QLabel>(&view, "clockLabel")->text(), QString());
        }
        ConfigurationController::saveSettings(QStringLiteral("user/token"),
                                              tokenFor(R"({"preferred_username":"pilot@example.com","sub":"u-1"})"));
        SimConnectStatusView view;
        view.show();
        // The account label shows the payload's preferred_username.
        QCOMPARE(child<QLabel>(&view, "accountLabel")->text(), QStringLiteral("pilot@example.com"));
        QCOMPARE(child<QLabel>(&view, "signOutLink")->text(), QStringLiteral("<a href='#'>Sign out</a>"));
        QCOMPARE(child<QLabel>(&view, "clientReportLabel")->text(),
                 StatusController::instance()->getLatestClientReport());
        QCOMPARE(child<QLabel>(&view, "serverResponseLabel")->text(),
                 QStringLiteral("Not broadcasting flight data to server."));
        QCOMPARE(child<QLabel>(&view, "serverReportLabel")->text(),
                 QStringLiteral("Press the button to retrieve the latest flight data from server."));
        QVERIFY(child<QLabel>(&view, "clockLabel")->text().startsWith(QLatin1String("UTC time: ")));

        // The page follows the records at the next tick.
        StatusController::instance()->setLastServerResponse(503, QDateTime::currentDateTimeUtc());
        // A 503 stored with the current time only reaches the label when the view's periodic tick
        // redraws. QTRY_COMPARE polls until that happens or the timeout expires.
        QTRY_COMPARE(child<QLabel>(&view, "serverResponseLabel")->text(),
                     QStringLiteral("Server returned HTTP status 503"));
    }

    // Retrieve: the button waits for the answer; the next tick shows it. Offline, the answer is the
    // relay's own substitute report.
    void retrieveServerReport()
    {
        ConfigurationController::saveSettings(QStringLiteral("user/token"),
                                              tokenFor(R"({"preferred_username":"pilot@example.com","sub":"u-1"})"));
        SimConnectStatusView view;
        view.show();
        auto* button = child<QPushButton>(&view, "retrieveButton");
        auto* report = child<QLabel>(&view, "serverReportLabel");
        QCOMPARE(button->text(), QStringLiteral("&Retrieve flight data"));
        // The click disables the button until an answer arrives. QTRY_VERIFY waits for it to come
        // back enabled.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->isEnabled());
        // The answer is only drawn when init() runs, which is the work of a tick, so calling it
        // directly shows the offline substitute text.
        view.init();
        QCOMPARE(report->text(), QStringLiteral("No flight data found on server."));

        // While a retrieval is under way the notice stays through the ticks.
        button->setEnabled(false);
        // The button is disabled and the notice set by hand to copy the in-progress state.
        report->setText(QStringLiteral("Retrieving most recent flight data..."));
        // The traffic update turns the button back on but leaves the notice. The position and time
        // only replace it on the next init().
        emit BroadcastController::instance()->trafficInfoUpdated(QStringLiteral(
            R"([{"aircraft":{"position":{"latitude":47.5,"longitude":8.25}},"created":1700000000000}])"));
        QVERIFY(button->isEnabled());
        QCOMPARE(report->text(), QStringLiteral("Retrieving most recent flight data..."));
        view.init();
        // Latitude and longitude are printed with six decimals, so 47.5 becomes 47.500000.
        // "created" is in milliseconds: 1700000000000 ms is 1700000000 s, shown as a UTC ISO time.
        QCOMPARE(report->text(), QStringLiteral("47.500000, 8.250000 @ 2023-11-14T22:13:20Z"));
    }

    // Seven plug-in logs: the two oldest go, five are listed without their suffix, newest first;
    // the relay's daily logs are listed beside them and kept for two weeks of use.
    void logHousekeepingAndList()
    {
        // Ages are 100 − i minutes: xplane1 is 99 minutes old and xplane7 is 93. Keeping five
        // newest means xplane1 and xplane2 are deleted.
        for (int i = 1; i <= 7; ++i)
            makeLog(QStringLiteral("xplane%1_log.txt").arg(i), 100 - i); // xplane7 is the newest
        // Daily logs are 50 − day minutes old: day 16 is 34 minutes and day 1 is 49. All of them
        // are newer than every xplane log.
        for (int day = 1; day <= 16; ++day)
            makeLog(QStringLiteral("skyrelay_2024-03-%1.dlog").arg(day, 2, 10, QLatin1Char('0')), 50 - day);
        // A name that matches neither pattern is neither listed nor deleted.
        makeLog(QStringLiteral("notes.txt"), 1);

        SimConnectStatusView view;
        QCOMPARE(view.scanForLogs(), QStringList({QStringLiteral("xplane7_log.txt"), QStringLiteral("xplane6_log.txt"),
                                                  QStringLiteral("xplane5_log.txt"), QStringLiteral("xplane4_log.txt"),
                                                  QStringLiteral("xplane3_log.txt")}));
        QVERIFY(!QFile::exists(logFolder() + QStringLiteral("/xplane1_log.txt")));
        QVERIFY(!QFile::exists(logFolder() + QStringLiteral("/xplane2_log.txt")));
        const QStringList daily = view.scanForDailyLogs();
        // Sixteen daily files with day 16 first and day 3 last means kDailyLogsKept must be 14,
        // dropping days 1 and 2.
        QCOMPARE(daily.size(), SimConnectStatusView::kDailyLogsKept);
        QCOMPARE(daily.first(), QStringLiteral("skyrelay_2024-03-16.dlog"));
        QCOMPARE(daily.last(), QStringLiteral("skyrelay_2024-03-03.dlog"));
        QVERIFY(QFile::exists(logFolder() + QStringLiteral("/notes.txt")));

        auto* list = child<QListWidget>(&view, "logList");
        QStringList expected;
        // The list shows the daily logs without ".dlog" and the plug-in logs without "_log.txt".
        // This order also follows from newest-first across both kinds, since every daily log is
        // younger.
        for (int day = 16; day >= 3; --day)
            expected << QStringLiteral("skyrelay_2024-03-%1").arg(day, 2, 10, QLatin1Char('0'));
        for (int i = 7; i >= 3; --i)
            expected << QStringLiteral("xplane%1").arg(i);
        QCOMPARE(listTexts(list), expected);
        // The display text loses its suffix, but the UserRole value keeps the real file name used
        // to open it.
        QCOMPARE(list->item(list->count() - 1)->data(Qt::UserRole).toString(), QStringLiteral("xplane3_log.txt"));

        // A new log appears after "Update log file list".
        makeLog(QStringLiteral("msfs_log.txt"), 0);
        QTest::mouseClick(child<QPushButton>(&view, "refreshLogsButton"), Qt::LeftButton);
        QCOMPARE(list->item(0)->text(), QStringLiteral("msfs"));
    }

    void logActivationAndFolderButton()
    {
        // FakeDesktop records what the view asks the desktop to open, reveal or start, so nothing
        // outside the test is launched.
        Skyrelay::Test::FakeDesktop desktop;
        makeLog(QStringLiteral("xplane_log.txt"), 1);
        SimConnectStatusView view;
        view.show();
        auto* list = child<QListWidget>(&view, "logList");
        QCOMPARE(list->count(), 1);
        emit list->itemActivated(list->item(0));
        // Activating an item opens the full path built from its stored file name.
        QCOMPARE(desktop.opened, QStringList{logFolder() + QStringLiteral("/xplane_log.txt")});

        QTest::mouseClick(child<QPushButton>(&view, "logFolderButton"), Qt::LeftButton);
        QCOMPARE(desktop.revealed, QStringList{logFolder()});
        QTest::mouseClick(child<QPushButton>(&view, "setupButton"), Qt::LeftButton);
        // Exactly one setup start is expected, with an empty argument list.
        QCOMPARE(desktop.setupStarts, QList<QStringList>{QStringList()});
    }

    void pluginList_data()
    {
        QTest::addColumn<bool>("filePresent");
        QTest::addColumn<QByteArray>("config"); // null: no "config"; "missing": names no file
        QTest::addColumn<QString>("mark");

        // A config counts as healthy when a Launch.Addon entry has the Name "Orvane Skyrelay". The
        // bad one names something else.
        const QByteArray good = "<SimBase.Document>\r\n  <Launch.Addon>\r\n    <Name>Orvane Skyrelay</Name>\r\n"
                                "    <Path>skyrelay.dll</Path>\r\n  </Launch.Addon>\r\n</SimBase.Document>\r\n";
        const QByteArray bad = "<SimBase.Document>\r\n  <Launch.Addon>\r\n    <Name>Other</Name>\r\n"
                               "  </Launch.Addon>\r\n</SimBase.Document>\r\n";
        QTest::newRow("complete, no config") << true << QByteArray() << QString();
        QTest::newRow("complete, healthy config") << true << good << QString();
        QTest::newRow("file missing") << false << QByteArray() << QStringLiteral("[PLUGIN MISSING] ");
        // Each mark ends with a space and the marks are chained, so both problems give two
        // prefixes in this order.
        QTest::newRow("file missing, config without entry")
            << false << bad << QStringLiteral("[PLUGIN MISSING] [CONFIG CORRUPT] ");
        // "missing" names a config path but writes no file there. An unreadable config is marked
        // corrupt even though the plug-in file exists.
        QTest::newRow("config unreadable") << true << QByteArray("missing") << QStringLiteral("[CONFIG CORRUPT] ");
    }

    void pluginList()
    {
        QFETCH(bool, filePresent);
        QFETCH(QByteArray, config);
        QFETCH(QString, mark);

        const QString simFolder = Skyrelay::Test::testRoot() + QStringLiteral("/sims/P3D v5");
        const QString plugin = simFolder + QStringLiteral("/Skyrelay/skyrelay.dll");
        // The plug-in file is removed first so that rows with filePresent false really lack it.
        QFile::remove(plugin);
        if (filePresent)
            QVERIFY(Skyrelay::Test::writeFile(plugin, "dll"));
        QJsonObject entry{{QStringLiteral("name"), QStringLiteral("Prepar3D v5")},
                          {QStringLiteral("path"), simFolder},
                          {QStringLiteral("files"), QJsonArray{plugin}}};
        if (!config.isNull()) {
            // "config" is relative to the application-data base, like the setup program's paths.
            const QString relative = QStringLiteral("Lockheed Martin/Prepar3D v5/dll.xml");
            entry.insert(QStringLiteral("config"), relative);
            const QString configPath = Skyrelay::Test::dataHome() + QStringLiteral("/") + relative;
            // Removed for every row so that a file left by an earlier row cannot pass for this
            // row's config.
            QFile::remove(configPath);
            if (config != "missing")
                QVERIFY(Skyrelay::Test::writeFile(configPath, config));
        }
        // A second entry without files counts as complete.
        const QJsonArray mapping{entry, QJsonObject{{QStringLiteral("name"), QStringLiteral("X-Plane 12")},
                                                    {QStringLiteral("path"), QStringLiteral("/opt/X-Plane 12")},
                                                    {QStringLiteral("files"), QJsonArray{}},
                                                    {QStringLiteral("extra"), 5}}};
        QVERIFY(Skyrelay::Test::writeFile(ConfigurationController::skyrelayAppdataPath() + QStringLiteral("/.mapping"),
                                          QJsonDocument(mapping).toJson()));

        SimConnectStatusView view;
        auto* list = child<QListWidget>(&view, "pluginList");
        QVERIFY(list->wordWrap());
        // Each item reads as name, a space, the mark, a newline, the folder and a trailing
        // newline. Word wrap lets long folders break inside the item.
        QCOMPARE(listTexts(list), QStringList({QStringLiteral("Prepar3D v5 %1\n%2\n").arg(mark, simFolder),
                                               QStringLiteral("X-Plane 12 \n/opt/X-Plane 12\n")}));
    }

    // The list is read again on "Update plugin status"; a broken file gives an empty list.
    void pluginListRefreshAndBrokenFile()
    {
        const QString mappingPath = ConfigurationController::skyrelayAppdataPath() + QStringLiteral("/.mapping");
        SimConnectStatusView view;
        auto* list = child<QListWidget>(&view, "pluginList");
        // After init() there is no mapping file, so the list starts empty.
        QCOMPARE(list->count(), 0);
        QVERIFY(Skyrelay::Test::writeFile(mappingPath, R"([{"name":"MSFS","path":"/sims/msfs","files":[]}])"));
        QTest::mouseClick(child<QPushButton>(&view, "refreshPluginsButton"), Qt::LeftButton);
        QCOMPARE(listTexts(list), QStringList{QStringLiteral("MSFS \n/sims/msfs\n")});
        QVERIFY(Skyrelay::Test::writeFile(mappingPath, "{ not json"));
        QTest::mouseClick(child<QPushButton>(&view, "refreshPluginsButton"), Qt::LeftButton);
        // Unparsable JSON clears the earlier items instead of keeping them.
        QCOMPARE(list->count(), 0);
    }

    // Each click toggles the stored value, whatever the switch shows.
    void debugSwitchToggles()
    {
        SimConnectStatusView view;
        view.show();
        auto* debugSwitch = child<QCheckBox>(&view, "debugLogSwitch");
        QCOMPARE(debugSwitch->text(), QStringLiteral("Enable Skyrelay log"));
        QVERIFY(!debugSwitch->isChecked());
        QTest::mouseClick(debugSwitch, Qt::LeftButton);
        // Clicking writes 1 to the setting. A second click writes 0.
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("skyrelay/debug_log")).toInt(), 1);
        QTest::mouseClick(debugSwitch, Qt::LeftButton);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("skyrelay/debug_log")).toInt(), 0);

        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), 1);
        // Saving 1 behind the view's back does not tick the box. The click that follows still
        // flips the stored 1 to 0.
        QVERIFY(!debugSwitch->isChecked());
        QTest::mouseClick(debugSwitch, Qt::LeftButton);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("skyrelay/debug_log")).toInt(), 0);

        // The checked state is only read from the setting when a view is built. The stored value
        // is 0 here after the click above.
        SimConnectStatusView withDebug; // a stored 0 shows unchecked, 1 checked
        QVERIFY(!child<QCheckBox>(&withDebug, "debugLogSwitch")->isChecked());
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), 1);
        SimConnectStatusView withDebugOn;
        QVERIFY(child<QCheckBox>(&withDebugOn, "debugLogSwitch")->isChecked());
    }

    void signOutAsksFirst()
    {
        ConfigurationController::saveSettings(QStringLiteral("user/token"),
                                              tokenFor(R"({"preferred_username":"pilot@example.com"})"));
        // The spy counts loggedOut emissions, which happen only when the user confirms.
        QSignalSpy signedOut(LoginController::instance(), &LoginController::loggedOut);
        SimConnectStatusView view;
        view.show();
        auto* link = child<QLabel>(&view, "signOutLink");

        QString title;
        QString text;
        // Armed before the emit because the emit blocks inside the confirmation box until it is
        // answered.
        answerNextMessageBox(QMessageBox::No, &title, &text);
        emit link->linkActivated(QStringLiteral("#"));
        QCOMPARE(title, QStringLiteral("Sign out from Orvane Account"));
        QCOMPARE(text, QStringLiteral(
                           "You are about to sign out and disconnect your Orvane account from this software.\n\n"
                           "Information about your active subscriptions and purchases are stored on Orvane servers."
                           "\n\nSign in again using the same account to restore access to your subscriptions and "
                           "purchases.\n\nWould you like to continue and sign out?"));
        QCOMPARE(signedOut.count(), 0);
        // Answering No leaves the user signed in and the window open.
        QVERIFY(view.isVisible());

        answerNextMessageBox(QMessageBox::Yes, &title, &text);
        emit link->linkActivated(QStringLiteral("#"));
        QCOMPARE(signedOut.count(), 1);
        // Answering Yes emits loggedOut once and hides the window.
        QVERIFY(!view.isVisible());
    }
};

// The relay reads its own command line: the copy started with SKYRELAY_STATUS_WINDOW_TEST_SILENT
// gets "--silent" in the application's arguments (QtTest does not see it).
int main(int argc, char** argv)
{
    // A copy of the pointers, so the original argv can still be handed untouched to QtTest below.
    std::vector<char*> appArguments(argv, argv + argc);
    // Static storage, because QApplication keeps using argv for its whole lifetime.
    static char silent[] = "--silent";
    if (qEnvironmentVariableIsSet(kSilentRun))
        appArguments.push_back(silent);
    // The count excludes the terminating null pointer appended next, following the argv
    // convention.
    int appArgc = static_cast<int>(appArguments.size());
    appArguments.push_back(nullptr);
    QApplication app(appArgc, appArguments.data());
    TestStatusWindow test;
    // QtTest gets the original arguments, so it never sees "--silent".
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statuswindow.moc"
