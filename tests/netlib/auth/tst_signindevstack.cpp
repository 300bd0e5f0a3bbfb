// The whole sign-in road against a real, certified OpenID provider (the development stack's
// oidc-provider) on loopback: this test plays the relay (it owns the relay's session-bus name, runs
// its URL handler and holds the hand-off record), the scripted browser signs in and hands the
// redirect to the built skyrelayapp, which forwards it over the private session bus to this test.
//
//   LoginController::login ─ xdg-open ─ $BROWSER (skyrelay-browser) ─ provider login page
//     ─ "orvane-traffic-desktop://…#code&id_token&state" ─ skyrelayapp <url> ─ D-Bus OpenUrl
//     ─ StartupController::handleGetUrl ─ hand-off record ─ poll ─ code exchange ─ loggedIn
#include "netlib/authentication/JwtTokenUtilities.h"
#include "netlib/authentication/LoginController.h"
#include "netlib/authentication/orvOIDCUtility.h"
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/TokenController.h"
#include "oidc/oidc_jwt.h"
#include "relay/controllers/StartupController.h"
#include "relay/platform/RelayInstance.h"
#include "tests/netlib/auth/AuthTestSupport.h"
#include "tests/oidc/TestSigner.h"
#include "tests/support/DevStack.h"
#include "tests/support/TestEnvironment.h"

#include "netlib/authentication/SignInHandOff.h"
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>
#include <functional>
#include <memory>

using Orvane::Library::Authentication::JwtTokenUtilities;
using Orvane::Library::Authentication::Controllers::LoginController;
using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationController;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Library::Controllers::TokenController;
using Orvane::Skyrelay::Controllers::StartupController;
using Orvane::Skyrelay::Platform::RelayInstance;

namespace
{
const QByteArray kCleared("\x00\x00\x00\x01\x00", 5);
const QString kExpired = QStringLiteral("Your session has expired. Please sign in again.");
const QString kUnreachable = QStringLiteral("Could not connect to Orvane Identity Server");
const QString kAuthorizationFailed = QStringLiteral("Authorization failed for traffic-desktop.");
} // namespace

class tst_SignInDevstack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void firstSignInThroughTheBrowser();
    void renewsSilently();
    void unreachableIdentityKeepsTheSession();
    void revokedGrantEndsTheSession();
    void forgedRedirectIsRefused_data();
    void forgedRedirectIsRefused();
    void foreignRedirectIsIgnoredWhileTheRealOneCompletes();
    void twoSignInsAtOnceEachTakeTheirOwn();

private:
    int browserRuns() const;
    // The clock check refuses renewals within seconds of the last one: let a little time pass.
    void letTimePass();
    QString storedRefreshToken() const;

    QTemporaryDir m_dir;
    Skyrelay::Test::DevStack m_stack;
    std::unique_ptr<RelayInstance> m_relay;
    std::function<QString(const QString&)> m_forge;
    int m_urlsReceived = 0;
    int m_timeShift = 0;
    TokenController* m_tokens = nullptr;
    LoginController* m_login = nullptr;
    QTimer* m_timer = nullptr;
};

void tst_SignInDevstack::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
    const QString source = Skyrelay::Test::sourceDir();
    const QString app = Skyrelay::Test::binDir() + "/skyrelayapp";
    QVERIFY2(QFile::exists(app), "skyrelayapp is not built");

    QVERIFY2(m_stack.start(m_dir.filePath("stack")), qPrintable(m_stack.errorString()));
    QVERIFY(m_stack.value("identity").startsWith("http://127.0.0.1:"));
    QVERIFY(Skyrelay::Test::writeIdentityEndpoint(m_stack.value("identity")));

    // The relay's part: the session presence that takes the desktop's URLs, and the hand-off record.
    m_relay = RelayInstance::create();
    QString error;
    QCOMPARE(m_relay->claim(&error), RelayInstance::Claim::Owned);
    QVERIFY2(m_relay->installUrlHandler(&error), qPrintable(error));
    connect(m_relay.get(), &RelayInstance::urlReceived, this, [this](const QString& url) {
        ++m_urlsReceived;
        StartupController::handleGetUrl((m_forge ? m_forge(url) : url).toUtf8());
    });
    {
        QString handOffError;
        QVERIFY2(Orvane::Library::Authentication::SignInHandOff::ensure(&handOffError), qPrintable(handOffError));
    }

    // The desktop's browser: the scripted one, counted, handing the redirect to the built relay.
    const QString browser = m_dir.filePath("browser");
    QVERIFY(Skyrelay::Test::writeScript(browser, "echo run >> '" + m_dir.filePath("browser-runs").toUtf8() +
                                                     "'\nexec '" + source.toUtf8() +
                                                     "/tools/browser/skyrelay-browser' \"$@\"\n"));
    qputenv("BROWSER", browser.toUtf8());
    qputenv("SKYRELAY_APP", app.toUtf8());

    ConfigurationController::saveSettings("skyrelay/debug_log", 1);
    QVERIFY(ConfigurationCore::ensureLogFolder());
    m_tokens = TokenController::instance();
    m_login = LoginController::instance();
    m_timer = m_tokens->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(m_timer);
    // A lost redirect must not hold the suite for five minutes.
    m_login->setBrowserPhaseLimit(90000);
}

void tst_SignInDevstack::cleanupTestCase()
{
    m_stack.stop();
}

void tst_SignInDevstack::cleanup()
{
    Clock::reset();
    m_forge = nullptr;
}

int tst_SignInDevstack::browserRuns() const
{
    return Skyrelay::Test::readFile(m_dir.filePath("browser-runs")).count('\n');
}

void tst_SignInDevstack::letTimePass()
{
    // Each call a few seconds later than the last, ahead of the real clock by little enough for the
    // provider's tokens to stay valid.
    m_timeShift += 4;
    Clock::setNow(QDateTime::currentDateTimeUtc().addSecs(m_timeShift));
}

QString tst_SignInDevstack::storedRefreshToken() const
{
    return ConfigurationController::getSettings("user/refresh_token").toString();
}

void tst_SignInDevstack::firstSignInThroughTheBrowser()
{
    QSignalSpy loggedIn(m_login, &LoginController::loggedIn);
    QSignalSpy errors(m_login, &LoginController::loginError);
    QSignalSpy acquired(m_tokens, &TokenController::tokenAcquired);

    // As the tray window does it: nothing stored, so the attempt goes through the browser.
    m_login->login(QString(), QString());

    QCOMPARE(errors.count(), 0);
    QCOMPARE(loggedIn.count(), 1);
    QCOMPARE(browserRuns(), 1);
    QCOMPARE(m_urlsReceived, 1);
    const QString access = loggedIn.at(0).at(0).toString();
    const QString refresh = loggedIn.at(0).at(1).toString();
    const int expiresIn = loggedIn.at(0).at(2).toInt();
    QVERIFY(!refresh.isEmpty());
    QVERIFY(expiresIn > 3500 && expiresIn <= 3600);

    // The access token is a JWT for the traffic service naming the demo user.
    QCOMPARE(access.count(QLatin1Char('.')), 2);
    const JwtTokenUtilities claims(nullptr, access.section(QLatin1Char('.'), 1, 1));
    QCOMPARE(claims.getValue("sub").toString(), m_stack.value("sub"));
    QCOMPARE(claims.getValue("aud").toString(), m_stack.value("audience"));
    QCOMPARE(claims.getValue("given_name").toString(), QStringLiteral("Amelia"));
    QCOMPARE(claims.getValue("exp").userType(), int(QMetaType::Double));
    QVERIFY(claims.getValue("exp").toDouble() > QDateTime::currentSecsSinceEpoch());

    // The token maintainer stored both and set its timer from the token's lifetime.
    QCOMPARE(acquired.count(), 1);
    QCOMPARE(ConfigurationController::getSettings("user/token").toString(), access);
    QCOMPARE(storedRefreshToken(), refresh);
    QCOMPARE(m_timer->interval(), TokenController::intervalForLifetime(expiresIn));
    // The redirect cannot be taken a second time.
    QCOMPARE(Skyrelay::Test::handOffRecordStart(5), kCleared);
    // Secrets reached the log only as fingerprints.
    const QByteArray log = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
    QVERIFY(log.contains("OIDC_authorization_code_flow["));
    QVERIFY(!log.contains(access.toUtf8()));
    QVERIFY(!log.contains(refresh.toUtf8()));
}

void tst_SignInDevstack::renewsSilently()
{
    const QString before = storedRefreshToken();
    QVERIFY2(!before.isEmpty(), "no session from the first sign-in");
    QSignalSpy acquired(m_tokens, &TokenController::tokenAcquired);
    QSignalSpy failed(m_tokens, &TokenController::failed);

    letTimePass();
    m_tokens->refreshToken(false, false);

    QCOMPARE(failed.count(), 0);
    QCOMPARE(acquired.count(), 1);
    // The provider rotated the refresh token, and the new one is what is stored.
    QVERIFY(acquired.at(0).at(1).toString() != before);
    QCOMPARE(storedRefreshToken(), acquired.at(0).at(1).toString());
    QCOMPARE(browserRuns(), 1);
}

void tst_SignInDevstack::unreachableIdentityKeepsTheSession()
{
    const QString before = storedRefreshToken();
    QVERIFY2(!before.isEmpty(), "no session to keep");
    QSignalSpy acquired(m_tokens, &TokenController::tokenAcquired);
    QSignalSpy failed(m_tokens, &TokenController::failed);
    QSignalSpy loggedOut(m_login, &LoginController::loggedOut);

    QVERIFY(m_stack.control("/control/identity", {{"down", true}}));
    letTimePass();
    m_tokens->refreshToken(false, false);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), 8);
    QCOMPARE(failed.at(0).at(1).toString(), kUnreachable);
    QCOMPARE(loggedOut.count(), 0);
    QCOMPARE(storedRefreshToken(), before);
    QCOMPARE(m_timer->interval(), 60000);

    // Back up: the next tick renews with the token that was kept.
    QVERIFY(m_stack.control("/control/identity", {{"down", false}}));
    m_timer->start(10);
    QTRY_COMPARE_WITH_TIMEOUT(acquired.count(), 1, 30000);
    QCOMPARE(failed.count(), 1);
    QVERIFY(storedRefreshToken() != before);
    QVERIFY(m_timer->interval() > 3000000);
    QCOMPARE(browserRuns(), 1);
}

void tst_SignInDevstack::revokedGrantEndsTheSession()
{
    QVERIFY2(!storedRefreshToken().isEmpty(), "no session to end");
    QSignalSpy failed(m_tokens, &TokenController::failed);
    QSignalSpy loggedOut(m_login, &LoginController::loggedOut);

    QVERIFY(m_stack.control("/control/revoke", {{"sub", m_stack.value("sub")}}));
    letTimePass();
    m_tokens->refreshToken(false, false);

    QCOMPARE(loggedOut.count(), 1);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), 6);
    QCOMPARE(failed.at(0).at(1).toString(), kExpired);
    // Not a new browser sign-in behind the user's back.
    QTest::qWait(300);
    QCOMPARE(browserRuns(), 1);
}

void tst_SignInDevstack::forgedRedirectIsRefused_data()
{
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<QString>("refusal"); // what the log says
    QTest::newRow("id_token signed by another key") << "key"
                                                    << "signature does not verify";
}

void tst_SignInDevstack::forgedRedirectIsRefused()
{
    QFETCH(QString, forgery);
    QFETCH(QString, refusal);
    // What the relay does on loggedOut: forget the tokens, so the next sign-in uses the browser.
    for (const char* key : {"user/token", "user/refresh_token", "user/lasttokentime"})
        ConfigurationController::removeSettings(QLatin1String(key));

    m_forge = [forgery](const QString& url) {
        const int hash = url.indexOf(QLatin1Char('#'));
        QUrlQuery fragment(url.mid(hash + 1));
        const QString name = forgery == "state" ? QStringLiteral("state") : QStringLiteral("id_token");
        QString value = QStringLiteral("forged-state-0123456789");
        if (forgery == "key") {
            // The genuine claims under the provider's key id, signed by a key it never published.
            const auto genuine =
                web::http::oidc::details::jwt::parse(fragment.queryItemValue(name, QUrl::FullyDecoded).toStdString());
            Skyrelay::Test::TestSigner forger(genuine.kid());
            value = QString::fromStdString(forger.sign(genuine.claims()));
        }
        fragment.removeQueryItem(name);
        fragment.addQueryItem(name, value);
        return url.left(hash + 1) + fragment.toString(QUrl::FullyEncoded);
    };
    QFile::remove(ConfigurationCore::logFileOfDay());
    const int runsBefore = browserRuns();
    QSignalSpy loggedIn(m_login, &LoginController::loggedIn);
    QSignalSpy errors(m_login, &LoginController::loginError);
    m_login->login(QString(), QString());

    QCOMPARE(browserRuns(), runsBefore + 1);
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 2);
    QCOMPARE(errors.at(0).at(1).toString(), kAuthorizationFailed);
    QCOMPARE(Skyrelay::Test::handOffRecordStart(5), kCleared);
    QVERIFY(storedRefreshToken().isEmpty());
    const QByteArray log = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
    QVERIFY2(log.contains("OIDC_authorization_code_flow ERROR:") && log.contains(refusal.toUtf8()), log.constData());
}

// A redirect that answers no request of this sign-in (another relay's, or forged) is left alone with a
// log line, and the sign-in goes on waiting for its own.
void tst_SignInDevstack::foreignRedirectIsIgnoredWhileTheRealOneCompletes()
{
    for (const char* key : {"user/token", "user/refresh_token", "user/lasttokentime"})
        ConfigurationController::removeSettings(QLatin1String(key));
    const QString forged = QStringLiteral("orvane-traffic-desktop://oidc_sign_in_redirect#code=forged-code-0123456789&"
                                          "id_token=a.b.c&state=forged-state-0123456789");
    // The forged redirect first; the real one a little later.
    m_forge = [this, forged](const QString& url) {
        QTimer::singleShot(500, this, [url] { StartupController::handleGetUrl(url.toUtf8()); });
        return forged;
    };
    QFile::remove(ConfigurationCore::logFileOfDay());
    QSignalSpy loggedIn(m_login, &LoginController::loggedIn);
    QSignalSpy errors(m_login, &LoginController::loginError);
    m_login->login(QString(), QString());

    QCOMPARE(errors.count(), 0);
    QCOMPARE(loggedIn.count(), 1);
    const QByteArray log = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
    QVERIFY2(log.contains("ignored a redirect that answers no request of this sign-in (state forged-s...(23))"),
             log.constData());
    QVERIFY(!log.contains("forged-state-0123456789"));
    // The forged one is still there for whoever it may belong to; it never answers a request.
    QVERIFY(Orvane::Library::Authentication::SignInHandOff::entries().value_or(QList<QByteArray>()).size() == 1);
    QVERIFY(Orvane::Library::Authentication::SignInHandOff::clear());
}

// Two sign-ins of one user at once (two relays sharing the user's hand-off record): each takes the
// redirect that answers its own request, whichever arrives first.
void tst_SignInDevstack::twoSignInsAtOnceEachTakeTheirOwn()
{
    using Orvane::Library::Authentication::Controllers::orvOIDCUtility;
    for (const char* key : {"user/token", "user/refresh_token", "user/lasttokentime"})
        ConfigurationController::removeSettings(QLatin1String(key));
    const std::string identity = m_stack.value("identity").toStdString();
    orvOIDCUtility first(identity);
    orvOIDCUtility second(identity);
    first.set_browser_phase_limit(std::chrono::seconds(90));
    second.set_browser_phase_limit(std::chrono::seconds(90));
    QStringList outcomes;
    for (auto* attempt : {&first, &second}) {
        const QString name = attempt == &first ? QStringLiteral("first") : QStringLiteral("second");
        connect(attempt, &orvOIDCUtility::oidcResponse, this, [&outcomes, name] { outcomes << name + " signed in"; });
        connect(attempt, &orvOIDCUtility::oidcError, this,
                [&outcomes, name](const QString& message) { outcomes << name + ": " + message; });
    }
    // The second starts while the first waits for its redirect; its own wait runs inside the first's.
    const int runsBefore = browserRuns();
    QTimer::singleShot(0, this, [&second] { second.run(); });
    first.run();

    QCOMPARE(browserRuns(), runsBefore + 2);
    QCOMPARE(outcomes.size(), 2);
    QVERIFY2(outcomes.contains("first signed in") && outcomes.contains("second signed in"),
             qPrintable(outcomes.join('\n')));
    QVERIFY(!first.config().token().access_token().empty());
    QVERIFY(first.config().token().access_token() != second.config().token().access_token());
}

QTEST_GUILESS_MAIN(tst_SignInDevstack)
#include "tst_signindevstack.moc"
