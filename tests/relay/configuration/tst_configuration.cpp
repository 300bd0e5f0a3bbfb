// The relay's and the network library's configuration controllers over the shared files.
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/ConfigurationController.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QtTest>
#include <stdexcept>

using LibraryConfiguration = Orvane::Library::Controllers::ConfigurationController;
using RelayConfiguration = Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationCore;
namespace Lib = Orvane::Library::Controllers;

namespace
{
// Returns the Charts folder under the test data home with a trailing slash, so file names are
// appended directly; both the .server endpoints file and the .settings file live here.
QString chartsFolder()
{
    return Skyrelay::Test::dataHome() + QStringLiteral("/Orvane/Charts/");
}

// Writes the endpoints file that both controllers read; a failing QVERIFY only returns from this
// helper, so the failure is recorded and the calling test goes on.
void writeServerFile(const QByteArray& content)
{
    QVERIFY(Skyrelay::Test::writeFile(chartsFolder() + QStringLiteral(".server"), content));
}

// Sends the lookup to the relay controller when twin is exactly "relay" and to the library
// controller for any other text, so data rows choose the implementation by name.
QString serverOf(const QString& twin, const QString& key)
{
    if (twin == QLatin1String("relay"))
        return RelayConfiguration::instance()->getServer(key);
    return LibraryConfiguration::instance()->getServer(key);
}

void clearSettings()
{
    QFile::remove(chartsFolder() + QStringLiteral(".settings"));
}
} // namespace

class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and before each of its data rows, so every row starts with
    // no settings, no endpoints file, an empty log folder and a reset clock; the folder is
    // recreated after removal so log writes find it in place.
    void init()
    {
        clearSettings();
        QFile::remove(chartsFolder() + QStringLiteral(".server"));
        QDir(ConfigurationCore::logFolder()).removeRecursively();
        QDir().mkpath(ConfigurationCore::logFolder());
        Clock::reset();
    }

    // The relay's appDataPath and skyrelayAppdataPath are expected with a doubled slash after the
    // base, while the library's paths and the relay's log path are not, so the strings are
    // compared exactly and never normalized.
    void pathsLieUnderTheDataHome()
    {
        const QString base = Skyrelay::Test::dataHome() + QLatin1Char('/');
        QCOMPARE(ConfigurationCore::dataBase(), base);
        QCOMPARE(LibraryConfiguration::appDataPath(), base + QStringLiteral("Orvane/Charts/"));
        QCOMPARE(LibraryConfiguration::settingsFilename(), base + QStringLiteral("Orvane/Charts/.settings"));
        QCOMPARE(RelayConfiguration::appDataPath(), base + QStringLiteral("/Orvane/Charts/"));
        QCOMPARE(RelayConfiguration::skyrelayAppdataPath(), base + QStringLiteral("/Orvane/Skyrelay/"));
        QCOMPARE(RelayConfiguration::skyrelayLogPath(), base + QStringLiteral("Orvane/Skyrelay/logs"));
        QCOMPARE(LibraryConfiguration::repository(QStringLiteral("x")),
                 base + QStringLiteral("Orvane/Charts/.cached/x.zip"));
        QCOMPARE(LibraryConfiguration::thumbnailsPath(QStringLiteral("x")),
                 base + QStringLiteral("Orvane/Charts/.cached/.thumbnails/x/"));
    }

    void endpoints_data()
    {
        QTest::addColumn<QString>("twin");
        QTest::addColumn<QByteArray>("serverFile"); // empty: no file at all
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // One file serves two checks: the quoted traffic value with surrounding blanks must come
        // back trimmed, and "identity=" with nothing after it must fall back to the default
        // instead of giving an empty string.
        const QByteArray padded = "[server]\ntraffic=\"  http://127.0.0.1:8080/t  \"\nidentity=\nweb=http://w\n";
        QTest::newRow("relay, no file, traffic") << "relay" << QByteArray() << "server/traffic"
                                                 << "https://traffic.orvane.com";
        QTest::newRow("library, no file, traffic ends in /") << "library" << QByteArray() << "server/traffic"
                                                             << "https://traffic.orvane.com/";
        QTest::newRow("relay, no file, api") << "relay" << QByteArray() << "server/api"
                                             << "https://api.orvane.com";
        QTest::newRow("library, no file, api") << "library" << QByteArray() << "server/api"
                                               << "https://api.orvane.com/";
        QTest::newRow("library, no file, data") << "library" << QByteArray() << "server/data"
                                                << "https://data.orvane.com/";
        // The same two rows are added for each controller, with its name in the row tag so the
        // tags stay unique.
        for (const char* twin : {"relay", "library"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, blanks trimmed").arg(QLatin1String(twin))))
                << twin << padded << "server/traffic"
                << "http://127.0.0.1:8080/t";
            QTest::newRow(qPrintable(QStringLiteral("%1, empty value gives default").arg(QLatin1String(twin))))
                << twin << padded << "server/identity"
                << "https://account.orvane.com";
        }
        // A file that exists but lacks a key still gives that key's default, here web for the
        // library.
        QTest::newRow("library, file without web key")
            << "library" << QByteArray("[server]\napi=http://a/\n") << "server/web"
            << "https://charts.orvane.com";
        // The relay has no default for ws_traffic; it resolves only when the file supplies it, as
        // the throwing rows below confirm.
        QTest::newRow("relay, ws_traffic only from the file")
            << "relay" << QByteArray("[server]\nws_traffic=ws://127.0.0.1:9/\n") << "server/ws_traffic"
            << "ws://127.0.0.1:9/";
    }

    void endpoints()
    {
        QFETCH(QString, twin);
        QFETCH(QByteArray, serverFile);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // An empty column means no file is written, so those rows test pure defaults; init has
        // already removed the file left by an earlier row.
        if (!serverFile.isEmpty())
            writeServerFile(serverFile);
        QCOMPARE(serverOf(twin, key), expected);
    }

    // Every row must throw the same error: an unknown key, ws_traffic missing from the file, web
    // which the relay does not serve, and a key differing only in letter case, which shows lookup
    // is case-sensitive.
    void unknownEndpointKeyThrows_data()
    {
        QTest::addColumn<QString>("twin");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("key");
        QTest::newRow("relay, no file") << "relay" << false << "server/unknown";
        QTest::newRow("relay, file") << "relay" << true << "server/unknown";
        QTest::newRow("relay, no ws_traffic in file") << "relay" << true << "server/ws_traffic";
        QTest::newRow("relay does not know web") << "relay" << false << "server/web";
        QTest::newRow("library, no file") << "library" << false << "server/unknown";
        QTest::newRow("library, file") << "library" << true << "Server/Traffic";
    }

    void unknownEndpointKeyThrows()
    {
        QFETCH(QString, twin);
        QFETCH(bool, withFile);
        QFETCH(QString, key);
        if (withFile)
            writeServerFile("[server]\ntraffic=http://t\n");
        // QFAIL right after the call catches a lookup that returns instead of throwing; an
        // exception of another type is not caught here.
        try {
            serverOf(twin, key);
            QFAIL("no exception");
        } catch (const std::logic_error& error) {
            // The message text is compared exactly and must be the same for both controllers.
            QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("The key requested was not found."));
        }
    }

    void joinUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relay default, no slash") << "https://traffic.orvane.com"
                                                 << "https://traffic.orvane.com/reports";
        QTest::newRow("library default, slash") << "https://traffic.orvane.com/"
                                                << "https://traffic.orvane.com/reports";
        QTest::newRow("endpoints file, two slashes") << "http://127.0.0.1:8/t//"
                                                     << "http://127.0.0.1:8/t/reports";
    }

    void joinUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(ConfigurationCore::joinUrl(base, QStringLiteral("/reports")), expected);
    }

    // Both controllers use one settings file, so a value saved through either is read back through
    // the other, and a key removed through the relay is gone for the library too.
    void settingsRoundTripAndStayPrivate()
    {
        // An unset key with no default gives an invalid QVariant; when a default is passed, that
        // default is returned.
        QVERIFY(!RelayConfiguration::getSettings(QStringLiteral("user/token")).isValid());
        QCOMPARE(LibraryConfiguration::getSettings(QStringLiteral("flightsim/recording"), true).toBool(), true);

        RelayConfiguration::saveSettings(QStringLiteral("user/token"), QStringLiteral("abc"));
        QCOMPARE(LibraryConfiguration::getSettings(QStringLiteral("user/token")).toString(), QStringLiteral("abc"));
        LibraryConfiguration::saveSettings(QStringLiteral("proxy/port"), 8080);
        QCOMPARE(RelayConfiguration::getSettings(QStringLiteral("proxy/port"), -1).toInt(), 8080);

        // After a save the settings file must have no group or other read or write bits, since it
        // holds values such as the token saved above.
        const QFile::Permissions permissions = QFile::permissions(LibraryConfiguration::settingsFilename());
        QCOMPARE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        RelayConfiguration::removeSettings(QStringLiteral("user/token"));
        // After removal the value is null, and a supplied default such as "none" is returned
        // instead.
        QVERIFY(LibraryConfiguration::getSettings(QStringLiteral("user/token")).isNull());
        QCOMPARE(LibraryConfiguration::getSettings(QStringLiteral("user/token"), QStringLiteral("none")).toString(),
                 QStringLiteral("none"));
    }

    void logLineLayout_data()
    {
        QTest::addColumn<QString>("twin");
        QTest::newRow("relay") << "relay";
        QTest::newRow("library") << "library";
    }

    void logLineLayout()
    {
        QFETCH(QString, twin);
        // Pins the clock to a fixed instant so both the daily file name and the line's timestamp
        // prefix are known in advance.
        Clock::setNow(QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC));
        if (twin == QLatin1String("relay"))
            RelayConfiguration::instance()->log(QStringLiteral("x"), Lib::Information);
        else
            LibraryConfiguration::instance()->log(QStringLiteral("x"), Lib::Information);
        const QString path = ConfigurationCore::logFolder() + QStringLiteral("/skyrelay_2024-03-01.dlog");
        // The core's log folder must be the same place as the relay's log path, so both
        // controllers write into one daily file.
        QCOMPARE(path, RelayConfiguration::skyrelayLogPath() + QStringLiteral("/skyrelay_2024-03-01.dlog"));
        // A line is the bracketed timestamp, bracketed version and bracketed upper-case level,
        // then the message, separated by tabs and ending in a newline; the folder was emptied in
        // init, so this line is the whole file.
        QCOMPARE(Skyrelay::Test::readFile(path),
                 QByteArray("[2024-03-01 12:00:05]\t[1.1.15.0526]\t[INFORMATION]\tx\n"));
    }

    // The type column maps to levels as 0 information, 1 debug, 2 error; debug lines appear only
    // when skyrelay/debug_log is set to 1, while absent, integer 0 and text "0" all suppress them,
    // and information and error lines are written whatever the switch holds.
    void debugSwitch_data()
    {
        QTest::addColumn<QString>("twin");
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("written");
        for (const char* twin : {"relay", "library"}) {
            const QString t = QLatin1String(twin);
            QTest::newRow(qPrintable(t + " debug, absent")) << t << QVariant() << 1 << false;
            QTest::newRow(qPrintable(t + " debug, 0")) << t << QVariant(0) << 1 << false;
            QTest::newRow(qPrintable(t + " debug, text 0")) << t << QVariant(QStringLiteral("0")) << 1 << false;
            QTest::newRow(qPrintable(t + " debug, 1")) << t << QVariant(1) << 1 << true;
            QTest::newRow(qPrintable(t + " information, 0")) << t << QVariant(0) << 0 << true;
            QTest::newRow(qPrintable(t + " error, absent")) << t << QVariant() << 2 << true;
        }
    }

    void debugSwitch()
    {
        QFETCH(QString, twin);
        QFETCH(QVariant, stored);
        QFETCH(int, type);
        QFETCH(bool, written);
        // An invalid column leaves the key unset; saving through the relay also affects the
        // library because the settings file is shared.
        if (stored.isValid())
            RelayConfiguration::saveSettings(QStringLiteral("skyrelay/debug_log"), stored);
        const auto logType = static_cast<Lib::LogType>(type);
        if (twin == QLatin1String("relay"))
            RelayConfiguration::instance()->log(QStringLiteral("line"), logType);
        else
            LibraryConfiguration::instance()->log(QStringLiteral("line"), logType);
        // logFileOfDay names the file for the current clock date; since init reset the clock and
        // emptied the folder, only this row's line can be in it.
        const QByteArray content = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
        QCOMPARE(content.contains("\tline\n"), written);
        if (written) {
            // When the line is written, its level tag must match the type asked for.
            const char* word = type == 0 ? "[INFORMATION]" : type == 1 ? "[DEBUG]" : "[ERROR]";
            QVERIFY(content.contains(word));
        }
    }

    // A proxy is built only from complete settings; it is an HTTP proxy with the stored port, and
    // once one exists the enabled switch is no longer consulted.
    void proxyRules_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("built");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        // This map is complete and builds a proxy on its own; each failing row changes exactly one
        // key of it.
        const QVariantMap base{{"proxy/enabled", true}, {"proxy/port", 3128}, {"proxy/server", "proxy.local"}};
        // Copies base and overlays the extra entries, so a row states only the keys it changes or
        // adds.
        auto with = [&base](const QVariantMap& extra) {
            QVariantMap map = base;
            for (auto it = extra.cbegin(); it != extra.cend(); ++it)
                map.insert(it.key(), it.value());
            return map;
        };
        QTest::newRow("empty store") << QVariantMap() << false << ""
                                     << "";
        QTest::newRow("disabled") << with({{"proxy/enabled", false}}) << false << ""
                                  << "";
        // A port of 0 or one beyond the 16-bit range such as 70000 yields no proxy, as does an
        // empty server name.
        QTest::newRow("port 0") << with({{"proxy/port", 0}}) << false << ""
                                << "";
        QTest::newRow("port too large") << with({{"proxy/port", 70000}}) << false << ""
                                        << "";
        QTest::newRow("no server") << with({{"proxy/server", ""}}) << false << ""
                                   << "";
        QTest::newRow("plain") << base << true << ""
                               << "";
        // Username and password are applied only when require_auth is true; with it, an empty
        // username is accepted, the password is still set, and a domain does not alter the empty
        // user.
        QTest::newRow("credentials ignored without require_auth")
            << with({{"proxy/username", "u"}, {"proxy/password", "p"}}) << true << ""
            << "";
        QTest::newRow("auth") << with({{"proxy/require_auth", true}, {"proxy/username", "u"}, {"proxy/password", "p"}})
                              << true << "u"
                              << "p";
        QTest::newRow("auth with empty user")
            << with({{"proxy/require_auth", true}, {"proxy/password", "p"}, {"proxy/domain", "d"}}) << true << ""
            << "p";
    }

    void proxyRules()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(bool, built);
        QFETCH(QString, user);
        QFETCH(QString, password);
        // Each entry is saved separately through the relay, and buildProxy reads them back from
        // the shared settings.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            RelayConfiguration::saveSettings(it.key(), it.value());

        // buildProxy returns a new proxy or null; the unique_ptr takes ownership so the proxy is
        // deleted when the test returns.
        std::unique_ptr<QNetworkProxy> proxy(ConfigurationCore::buildProxy(false));
        QCOMPARE(proxy != nullptr, built);
        if (!proxy)
            return;
        // Host and port are checked against the row's own settings, so one set of checks covers
        // every row that builds a proxy.
        QCOMPARE(proxy->type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy->hostName(), settings.value("proxy/server").toString());
        QCOMPARE(int(proxy->port()), settings.value("proxy/port").toInt());
        QCOMPARE(proxy->user(), user);
        QCOMPARE(proxy->password(), password);
    }

    void proxyStaysOnceBuilt_data()
    {
        QTest::addColumn<QString>("twin");
        QTest::newRow("relay") << "relay";
        QTest::newRow("library") << "library";
    }

    void proxyStaysOnceBuilt()
    {
        QFETCH(QString, twin);
        const bool relay = twin == QLatin1String("relay");
        // The relay exposes proxyServer and updateProxyServer while the library exposes proxy and
        // updateProxy; these two lambdas let one test body drive either.
        auto current = [relay] {
            return relay ? RelayConfiguration::instance()->proxyServer() : LibraryConfiguration::instance()->proxy();
        };
        auto update = [relay] {
            if (relay)
                RelayConfiguration::instance()->updateProxyServer();
            else
                LibraryConfiguration::instance()->updateProxy();
        };
        // Settings are written through the relay for both rows because the file is shared.
        RelayConfiguration::saveSettings(QStringLiteral("proxy/enabled"), true);
        RelayConfiguration::saveSettings(QStringLiteral("proxy/port"), 1080);
        RelayConfiguration::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("first"));
        update();
        QVERIFY(current());
        QCOMPARE(current()->hostName(), QStringLiteral("first"));

        // Switched off: the enabled test is skipped once a proxy exists, so a new one is built.
        RelayConfiguration::saveSettings(QStringLiteral("proxy/enabled"), false);
        RelayConfiguration::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("second"));
        update();
        QCOMPARE(current()->hostName(), QStringLiteral("second"));

        // Incomplete settings keep the proxy there is.
        RelayConfiguration::saveSettings(QStringLiteral("proxy/port"), 0);
        update();
        // With port 0 the rebuild yields nothing, and update leaves the current proxy in place
        // instead of clearing it, so the host is still "second".
        QVERIFY(current());
        QCOMPARE(current()->hostName(), QStringLiteral("second"));
    }

    void readAndSaveFile()
    {
        // The nested folders do not exist yet: readFile on the missing file must return an empty
        // string, and saveFile must create the folders.
        const QString path = Skyrelay::Test::testRoot() + QStringLiteral("/nested/deeper/file.txt");
        QCOMPARE(RelayConfiguration::readFile(path), QString());
        RelayConfiguration::saveFile(path, QStringLiteral("first version, longer"));
        // The shorter second text must fully replace the longer first one, and its non-ASCII
        // character must survive the write and read unchanged.
        RelayConfiguration::saveFile(path, QStringLiteral("second é"));
        QCOMPARE(RelayConfiguration::readFile(path), QStringLiteral("second é"));
    }
};

// QTEST_MAIN builds main to run every private slot, with init before each data row; the moc
// include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestConfiguration)
#include "tst_configuration.moc"
