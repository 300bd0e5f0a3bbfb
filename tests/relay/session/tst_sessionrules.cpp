// Rules of the user session and the version check that need no traffic service: token validity,
// the user's claims, the published-version request and the update prompt, driven like a user.
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/BroadcastController.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/ProcessExit.h"
#include "relay/controllers/StartupController.h"
#include "relay/controllers/UserController.h"
#include "relay/controllers/VersionController.h"
#include "relay/models/SoftwareVersion.h"
#include "relay/models/User.h"
#include "relay/views/SimConnectStatusView.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>
#include <memory>

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Skyrelay::Controllers::BroadcastController;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::StartupController;
using Orvane::Skyrelay::Controllers::UserController;
using Orvane::Skyrelay::Controllers::VersionController;
using Orvane::Skyrelay::Models::SoftwareVersion;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;

using Orvane::Skyrelay::Controllers::ProcessExit;

namespace
{
// Every controller reads this fixed instant through Clock once initTestCase calls Clock::setNow.
// Token expiry offsets and the published-date check are therefore exact, whatever the real time
// is.
const QDateTime kNow = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 5), Qt::UTC);
// The setting the "Skip this version" button writes the published version text into. updatePrompt
// removes it before each row so an earlier skip cannot suppress a prompt, then compares it with
// the row's expectation afterwards.
const QString kSkipKey = QStringLiteral("skyrelay/inhabit_update_notification");

// A compact token whose payload is `payload` (written as JSON text); header and signature are dummies.
QString tokenWithPayload(const QByteArray& payload)
{
    // Base64url without '=' padding, the encoding of each part of a compact token. The payload
    // bytes are encoded as given, so malformed JSON reaches the parser unchanged.
    const auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // Three dot-separated parts: a fixed header, the row's payload and a fixed signature. Only the
    // middle part varies between rows, so only payload parsing is exercised.
    return encode("{\"alg\":\"RS256\",\"typ\":\"at+jwt\"}") + QLatin1Char('.') + encode(payload) +
           QStringLiteral(".c2lnbmF0dXJl");
}

// Absolute expiry as decimal epoch seconds, ready to splice into payload JSON: expiringIn(61)
// gives kNow's epoch seconds plus 61, expiringIn(-5) a time five seconds past.
QByteArray expiringIn(qint64 seconds)
{
    return QByteArray::number(kNow.toSecsSinceEpoch() + seconds);
}

// Collects the URLs the desktop is asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every https URL the desktop was asked to open, in order; updatePrompt clears it at the start
    // of each row.
    QList<QUrl> opened;
public slots:
    // setUrlHandler names this slot by the string "open", so a rename would stop URLs reaching the
    // list without any compile error.
    void open(const QUrl& url) { opened << url; }
};

// What the user saw of the update prompt and what was clicked.
struct PromptSeen
{
    // Set once the timer finds a modal message box, which is how updatePrompt tells "a prompt
    // appeared" from "none did".
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Kept in the box's order here; updatePrompt sorts a copy before comparing.
    QStringList buttons; // "text:role", in the box's order
    // Text of the default button, or empty when the box has none.
    QString defaultButton;
};

// Covers the three roles the update prompt is expected to use; any other role prints as its
// number, so an unexpected role still shows in the failed comparison.
QString roleName(QMessageBox::ButtonRole role)
{
    switch (role) {
    case QMessageBox::YesRole:
        return QStringLiteral("yes");
    case QMessageBox::NoRole:
        return QStringLiteral("no");
    case QMessageBox::ResetRole:
        return QStringLiteral("reset");
    default:
        return QString::number(role);
    }
}
} // namespace

// The test object holds the URL catcher and a lazily built start-up controller for the whole run.
// Every test shares them, together with the fixed clock.
class TestSessionRules : public QObject
{
    Q_OBJECT

private slots:
    // Must run before any test reads the time or opens a URL: it pins the clock and routes https
    // links to m_urls, so no real browser starts.
    void initTestCase()
    {
        Clock::setNow(kNow);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    }

    // Undoes the three process-wide hooks the tests install: the URL handler, the exit handler set
    // in updatePrompt and noRecordNoPrompt, and the fixed clock.
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        ProcessExit::setHandler(nullptr);
        Clock::reset();
    }

    void isValidToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        // nbf ten seconds in the past, so in the rows that use it only exp decides.
        const QByteArray nbf = QByteArray::number(kNow.toSecsSinceEpoch() - 10);
        // The boundary: a token is valid only with more than 60 seconds left, so 61 passes and
        // exactly 60 fails.
        QTest::newRow("61 s left") << tokenWithPayload("{\"exp\":" + expiringIn(61) + ",\"nbf\":" + nbf + "}") << true;
        QTest::newRow("60 s left") << tokenWithPayload("{\"exp\":" + expiringIn(60) + ",\"nbf\":" + nbf + "}") << false;
        QTest::newRow("expired") << tokenWithPayload("{\"exp\":" + expiringIn(-5) + ",\"nbf\":" + nbf + "}") << false;
        // nbf is checked for presence only, never compared.
        QTest::newRow("nbf in the future")
            << tokenWithPayload("{\"exp\":" + expiringIn(3600) + ",\"nbf\":" + expiringIn(600) + "}") << true;
        QTest::newRow("nbf absent") << tokenWithPayload("{\"exp\":" + expiringIn(3600) + "}") << true;
        // A present but null nbf is refused, while an absent one (row above) is accepted.
        QTest::newRow("nbf null") << tokenWithPayload("{\"exp\":" + expiringIn(3600) + ",\"nbf\":null}") << false;
        QTest::newRow("exp null") << tokenWithPayload("{\"exp\":null,\"nbf\":" + nbf + "}") << false;
        // A missing exp reads as epoch 0, long past, so the token is refused.
        QTest::newRow("exp absent reads as 0") << tokenWithPayload("{\"nbf\":" + nbf + "}") << false;
        // exp given as a numeric string is accepted as the number it spells.
        QTest::newRow("exp as text") << tokenWithPayload("{\"exp\":\"" + expiringIn(3600) + "\",\"nbf\":1}") << true;
        // Extreme expiry times: no overflow (the sanitizer build aborts on one).
        QTest::newRow("exp 2^63-1") << tokenWithPayload("{\"exp\":9223372036854775807,\"nbf\":" + nbf + "}") << true;
        // Values beyond the 64-bit range must still compare cleanly: far future counts as valid,
        // far past as expired.
        QTest::newRow("exp 1e300") << tokenWithPayload("{\"exp\":1e300,\"nbf\":" + nbf + "}") << true;
        QTest::newRow("exp -1e300") << tokenWithPayload("{\"exp\":-1e300,\"nbf\":" + nbf + "}") << false;
        QTest::newRow("exp -2^63") << tokenWithPayload("{\"exp\":-9223372036854775808,\"nbf\":" + nbf + "}") << false;
        // Malformed input: empty, blank, a single part, a blank or non-base64 middle part. Each
        // must return false rather than fail.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blanks") << QStringLiteral(" \t ") << false;
        QTest::newRow("one part") << QStringLiteral("eyJleHAiOjF9") << false;
        QTest::newRow("blank payload") << QStringLiteral("abc. .def") << false;
        QTest::newRow("garbage payload") << QStringLiteral("abc.!!!!.def") << false;
    }

    void isValidToken()
    {
        QFETCH(QString, token);
        QFETCH(bool, valid);
        // The singleton is called directly; no network is involved.
        QCOMPARE(BroadcastController::instance()->isValidToken(token), valid);
    }

    void userClaims_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // Expected strings in the order name, given name, family name, subject.
        QTest::addColumn<QStringList>("strings"); // name, given, family, subject
        QTest::addColumn<int>("authTime");
        QTest::addColumn<int>("updateTime");
        QTest::newRow("all claims") << QByteArray("{\"sub\":\"pilot-0001\",\"name\":\"Amelia "
                                                  "Pilot\",\"given_name\":\"Amelia\",\"family_name\":\"Pilot\","
                                                  "\"auth_time\":1709294400,\"updated_at\":1700000000}")
                                    << QStringList{"Amelia Pilot", "Amelia", "Pilot", "pilot-0001"} << 1709294400
                                    << 1700000000;
        QTest::newRow("no given_name")
            << QByteArray("{\"sub\":\"s\",\"name\":\"N\",\"family_name\":\"F\",\"auth_time\":5,\"updated_at\":6}")
            << QStringList{"N", "", "F", "s"} << 5 << 6;
        QTest::newRow("no updated_at")
            << QByteArray("{\"sub\":\"s\",\"name\":\"N\",\"given_name\":\"G\",\"family_name\":\"F\","
                          "\"auth_time\":5}")
            << QStringList{"N", "G", "F", "s"} << 5 << 0;
        // Times written as text are read as numbers ("77" gives 77, "" gives 0); absent name
        // claims give empty strings.
        QTest::newRow("times as text") << QByteArray("{\"sub\":\"s\",\"auth_time\":\"77\",\"updated_at\":\"\"}")
                                       << QStringList{"", "", "", "s"} << 77 << 0;
        QTest::newRow("null claims") << QByteArray("{\"sub\":null,\"name\":null,\"auth_time\":null}")
                                     << QStringList{"", "", "", ""} << 0 << 0;
        // Even an undecodable payload yields a user, with every field empty; userClaims checks
        // userExists for each row.
        QTest::newRow("undecodable payload") << QByteArray("not json") << QStringList{"", "", "", ""} << 0 << 0;
    }

    void userClaims()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, strings);
        QFETCH(int, authTime);
        QFETCH(int, updateTime);
        UserController* users = UserController::instance();
        // setToken decodes the middle part and builds the current User from its claims.
        users->setToken(tokenWithPayload(payload));
        QVERIFY(users->userExists());
        const auto* user = users->currentUser();
        QCOMPARE(user->name(), strings.at(0));
        QCOMPARE(user->givenName(), strings.at(1));
        QCOMPARE(user->familyName(), strings.at(2));
        QCOMPARE(user->subject(), strings.at(3));
        QCOMPARE(user->authTime(), authTime);
        QCOMPARE(user->updateTime(), updateTime);
        // The controller is the user's parent, so it owns the record and deletes it with itself.
        QCOMPARE(user->parent(), users);
    }

    // A new token replaces the user: the old record goes at the next turn of the event loop, a token
    // without a payload changes nothing, and only one user remains a child of the controller.
    void userReplaced()
    {
        UserController* users = UserController::instance();
        users->setToken(tokenWithPayload("{\"sub\":\"first\"}"));
        // QPointer clears itself when the User is destroyed, so it can observe the deferred
        // deletion without dangling.
        QPointer<Orvane::Skyrelay::Models::User> first = users->currentUser();
        users->setToken(tokenWithPayload("{\"sub\":\"second\"}"));
        QCOMPARE(users->currentUser()->subject(), QStringLiteral("second"));
        // A token with no dot has no payload part; the current user must stay the second one.
        users->setToken(QStringLiteral("no-payload"));
        QCOMPARE(users->currentUser()->subject(), QStringLiteral("second"));
        // Still alive straight after being replaced: its deletion is deferred, not immediate.
        QVERIFY(first);
        // Runs only pending deferred deletions, without entering a full event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        // Exactly one User child remains, so replaced records do not pile up under the controller.
        QCOMPARE(users->findChildren<Orvane::Skyrelay::Models::User*>().size(), 1);
    }

    void softwareVersionFields()
    {
        const QJsonDocument document =
            QJsonDocument::fromJson("{\"current\":true,\"date_published\":\"Fri, 01 Mar 2024 12:00:05 "
                                    "+0000\",\"download_page_url\":\"https://p\","
                                    "\"download_url\":\"https://"
                                    "d\",\"version\":\"1.2.0.0101\",\"software\":\"sw\",\"operating_system\":\"mac\"}");
        // Parsed straight from the JSON document, with no parent.
        SoftwareVersion version(nullptr, document);
        QVERIFY(version.current());
        // The date text carries a +0000 offset; converting to UTC makes the comparison with the
        // UTC kNow independent of the zone the parse returns.
        QCOMPARE(version.datePublished().toUTC(), kNow);
        QCOMPARE(version.downloadPageUrl(), QStringLiteral("https://p"));
        QCOMPARE(version.downloadUrl(), QStringLiteral("https://d"));
        QCOMPARE(version.version(), QStringLiteral("1.2.0.0101"));
        QCOMPARE(version.software(), QStringLiteral("sw"));
        QCOMPARE(version.operatingSystem(), QStringLiteral("mac"));

        // Absent fields fall back to false and empty, and an unparsable date gives an invalid
        // QDateTime instead of failing.
        SoftwareVersion bare(nullptr, QJsonDocument::fromJson("{\"date_published\":\"yesterday\"}"));
        QVERIFY(!bare.current());
        QVERIFY(!bare.datePublished().isValid());
        QVERIFY(bare.version().isEmpty());
    }

    // The request asks the web API in lower case and without a bearer token; an answer becomes a
    // version record, any failure a null one.
    void versionRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Empty means no version should be offered for this reply.
        QTest::addColumn<QString>("version"); // empty: nothing to offer
        QTest::newRow("answer") << 200 << QByteArray("{\"version\":\"1.2.0.0101\",\"download_page_url\":\"https://p\"}")
                                << QStringLiteral("1.2.0.0101");
        QTest::newRow("server error") << 500 << QByteArray("{\"error\":\"x\"}") << QString();
        QTest::newRow("not found") << 404 << QByteArray() << QString();
        // A 200 whose body is HTML; versionRequest serves it with a text/html content type.
        QTest::newRow("unparseable") << 200 << QByteArray("<html>") << QString();
    }

    void versionRequest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        // A local scripted server that answers each request with the next queued reply and records
        // what it received.
        ScriptedHttpServer server;
        QVERIFY(server.start());
        // Only the HTML row is sent as text; every other row goes out as JSON with the row's
        // status.
        server.enqueue(status == 200 && body.startsWith('<') ? ScriptedReply::text(200, body, "text/html")
                                                             : ScriptedReply::json(status, body));
        // Points the API base in the server file at the scripted server, so the controller's
        // request reaches it; the single recorded request below confirms it did.
        QVERIFY(Skyrelay::Test::writeFile(ConfigurationCore::serverFile(),
                                          "[server]\napi=" + server.baseUrl().toUtf8() + "\n"));

        // A stack owner deletes the controller, and with it any record the controller parented, at
        // the end of each row.
        QObject owner;
        auto* controller = new VersionController(&owner);
        QSignalSpy updated(controller, &VersionController::versionUpdated);
        controller->getAppVersion();
        // Waits up to 10 s, then requires exactly one emission, whatever the outcome of the
        // request.
        QVERIFY(updated.wait(10000));
        QCOMPARE(updated.size(), 1);
        // The signal's first argument is a SoftwareVersion pointer, which may be null.
        auto* record = updated.at(0).at(0).value<SoftwareVersion*>();
        if (version.isEmpty()) {
            // An error gives no record; a body that is no JSON object gives one without a version.
            QVERIFY(!record || record->version().isEmpty());
        } else {
            QVERIFY(record);
            QCOMPARE(record->version(), version);
        }
        // The controller owns what it emitted.
        if (record)
            QCOMPARE(record->parent(), controller);

        // Exactly one GET per call. The target is percent-decoded before comparing, so the braces
        // in the query compare as plain text.
        QCOMPARE(server.requestCount(), 1);
        const auto request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(QUrl::fromPercentEncoding(request.target),
                 QStringLiteral(
                     "/1/versions/latest?operating_system=linux&software={f7668e3c-6120-1d18-3f58-f757173a7277}"));
        // A Linux relay asks for its own platform's download, never the macOS one.
        QCOMPARE(QUrlQuery(QUrl(QString::fromUtf8(request.target))).queryItemValue(QStringLiteral("operating_system")),
                 QStringLiteral("linux"));
        // The version check is sent without any bearer token.
        QVERIFY(!request.hasHeader("Authorization"));
        // Removed so later tests do not send requests to this server's address.
        QFile::remove(ConfigurationCore::serverFile());
    }

    void updatePrompt_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<QString>("pageUrl");
        // "close" matches no button, so the driver closes the box instead of clicking.
        QTest::addColumn<QString>("click"); // button text, "close", or empty when no prompt is expected
        QTest::addColumn<bool>("exits");
        // An invalid QVariant means the skip setting must stay unset.
        QTest::addColumn<QVariant>("skipped"); // the stored setting afterwards

        // No prompt: the published text, once trimmed, is taken as the running version.
        QTest::newRow("same version but for blanks") << " 1.1.15.0526\t"
                                                     << "https://p"
                                                     << "" << false << QVariant();
        QTest::newRow("empty version") << ""
                                       << "https://p"
                                       << "" << false << QVariant();
        // An older version still prompts, so any differing version is offered, not only a newer
        // one.
        QTest::newRow("older, not now") << "1.0.9.0101"
                                        << "https://p"
                                        << "Not now" << false << QVariant();
        // A suffix makes the text differ from the running version, which is enough for a prompt.
        QTest::newRow("letter case differs") << "1.1.15.0526-RC"
                                             << "https://p"
                                             << "Not now" << false << QVariant();
        // Closing the box without a button acts like "Not now": no exit, nothing opened, nothing
        // stored.
        QTest::newRow("newer, closed") << "1.2.0.0101"
                                       << "https://p"
                                       << "close" << false << QVariant();
        // Skipping stores the published text exactly as received, blanks included.
        QTest::newRow("newer, skipped") << " 1.2.0.0101 "
                                        << "https://p"
                                        << "Skip this version" << false << QVariant(QStringLiteral(" 1.2.0.0101 "));
        // "Yes" opens the download page and ends the relay with code 0.
        QTest::newRow("newer, yes") << "1.2.0.0101"
                                    << "https://example.org/download"
                                    << "Yes" << true << QVariant();
        // "Yes" without a page URL still ends the relay but opens nothing.
        QTest::newRow("older, yes with no page") << "1.0.0.0001"
                                                 << ""
                                                 << "Yes" << true << QVariant();
    }

    // versionFetched does not return while the prompt is open. The timer, started before the call
    // and polling every 20 ms, is the only thing that answers it; without it the test would hang.
    void updatePrompt()
    {
        QFETCH(QString, published);
        QFETCH(QString, pageUrl);
        QFETCH(QString, click);
        QFETCH(bool, exits);
        QFETCH(QVariant, skipped);

        // Clears any skip left by an earlier row.
        ConfigurationController::removeSettings(kSkipKey);
        m_urls.opened.clear();
        QList<int> exitCodes;
        // Records exit codes instead of letting the relay end the test process.
        ProcessExit::setHandler([&exitCodes](int code) { exitCodes << code; });

        QJsonObject answer{{"version", published}, {"download_page_url", pageUrl}};
        // Created without a parent, so the test deletes it itself at the end of the row.
        auto* version = new SoftwareVersion(nullptr, QJsonDocument(answer));
        PromptSeen seen;
        QTimer driver;
        driver.setInterval(20);
        // The prompt is the application's modal window while it waits for the answer (other boxes,
        // such as the tray window's notices, are not modal).
        connect(&driver, &QTimer::timeout, this, [&] {
            // The prompt is found as the active modal widget; non-modal boxes are ignored.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.shown = true;
                seen.title = box->windowTitle();
                seen.text = box->text();
                seen.icon = box->icon();
                for (QAbstractButton* button : box->buttons())
                    seen.buttons << button->text() + QLatin1Char(':') + roleName(box->buttonRole(button));
                seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
                QAbstractButton* target = nullptr;
                // Picks the last button whose text equals the row's click. With no match (the
                // "close" row) the box is closed instead.
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == click)
                        target = button;
                }
                if (target)
                    target->click();
                else
                    box->close();
                // Stops after the first box, so at most one prompt is answered per row.
                driver.stop();
            }
        });
        driver.start();
        startup()->versionFetched(version);
        driver.stop();

        // A prompt is expected exactly when the row names something to click.
        QCOMPARE(seen.shown, !click.isEmpty());
        if (seen.shown) {
            QCOMPARE(seen.title, QStringLiteral("Update available"));
            // The published text is inserted as received, untrimmed.
            QCOMPARE(seen.text, QStringLiteral("There is an update to Orvane Skyrelay (%0). Would you like to download "
                                               "the update now?")
                                    .arg(published));
            QCOMPARE(seen.icon, QMessageBox::Question);
            QStringList buttons = seen.buttons;
            // Sorted, so the check ignores the order in which the box lays out its buttons.
            buttons.sort();
            QCOMPARE(buttons, (QStringList{"Not now:no", "Skip this version:reset", "Yes:yes"}));
            QCOMPARE(seen.defaultButton, QStringLiteral("Yes"));
        }
        // An exit happens once with code 0 on "Yes", and never otherwise.
        QCOMPARE(exitCodes, exits ? QList<int>{0} : QList<int>{});
        if (exits && !pageUrl.isEmpty())
            QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(pageUrl)});
        else
            QVERIFY(m_urls.opened.isEmpty());
        // Compared as a QVariant, so an unset setting must come back invalid.
        QCOMPARE(ConfigurationController::getSettings(kSkipKey), skipped);
        delete version;
    }

    void noRecordNoPrompt()
    {
        // Any exit at all fails the test.
        ProcessExit::setHandler([](int) { QFAIL("no record must not end the relay"); });
        bool prompted = false;
        // A zero timer fires only inside an event loop, such as a modal box would run. It closes
        // that box so the test cannot hang; if none opens, prompted stays false.
        QTimer::singleShot(0, this, [&prompted] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                prompted = true;
                modal->close();
            }
        });
        // A null record must return without showing a prompt.
        startup()->versionFetched(nullptr);
        QVERIFY(!prompted);
    }

    // "Status" asked again brings the one status window forward instead of making another; a closed
    // one opens again.
    void oneStatusWindow()
    {
        using Orvane::Skyrelay::Views::SimConnectStatusView;
        // Counts top-level status windows. Earlier tests may already have made one, hence the
        // comparison with before.
        const auto statusWindows = [] {
            int count = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                count += qobject_cast<SimConnectStatusView*>(widget) ? 1 : 0;
            return count;
        };
        const int before = statusWindows();
        // Two requests in a row must leave exactly one new window.
        startup()->showStatus();
        startup()->showStatus();
        QCOMPARE(statusWindows(), before + 1);
        QWidget* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<SimConnectStatusView*>(widget))
                window = widget;
        }
        QVERIFY(window && window->isVisible());
        // Closing only hides the window; asking again shows the same object instead of building
        // another.
        window->close();
        startup()->showStatus();
        QVERIFY(window->isVisible());
        QCOMPARE(statusWindows(), before + 1);
        window->close();
    }

private:
    // One start-up controller (with its tray window) for the whole test, as in the relay.
    StartupController* startup()
    {
        // Built on first use and kept until the test object is destroyed, so every test shares one
        // controller and its tray window.
        if (!m_startup)
            m_startup = std::make_unique<StartupController>();
        return m_startup.get();
    }

    UrlCatcher m_urls;
    // Owns the start-up controller and deletes it when the test object goes.
    std::unique_ptr<StartupController> m_startup;
};

// Since QtWidgets is included, QTEST_MAIN creates a QApplication, which message boxes and
// top-level widgets need.
QTEST_MAIN(TestSessionRules)
#include "tst_sessionrules.moc"
