// The sign-in attempt against a scripted identity service on loopback: the clock check, how a failed
// silent renewal is classified, the browser phase (no record, the bound, one URL argument) and what
// reaches the log.
#include "netlib/authentication/LoginController.h"
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "tests/netlib/auth/AuthTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TinyProxy.h"

#include "netlib/authentication/SignInHandOff.h"
#include "tests/oidc/TestSigner.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QtTest>

using Orvane::Library::Authentication::Controllers::IDENTITY_SERVER_UNREACHABLE;
using Orvane::Library::Authentication::Controllers::LOGIN_ERROR;
using Orvane::Library::Authentication::Controllers::LoginController;
using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationController;
using Orvane::Library::Controllers::ConfigurationCore;
using Skyrelay::Test::RecordedRequest;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;
using Skyrelay::Test::TinyProxy;

namespace
{
// Characters that must be form-encoded exactly once on their way to the token endpoint.
const QString kStoredRefresh = QStringLiteral("stored+refresh/token=0123456789abcdef");
const QString kRotatedRefresh = QStringLiteral("rotated-refresh-token-fedcba9876543210");
const QString kAccess = QStringLiteral("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJwaWxvdCJ9.c2lnbmF0dXJlLXNpZ25hdHVyZQ");
const QString kClockMessage = QStringLiteral("We had problems authenticating your account. Please check that your "
                                             "computer time is correct and try again.");
const QString kUnreachable = QStringLiteral("Could not connect to Orvane Identity Server");
const QString kExpired = QStringLiteral("Your session has expired. Please sign in again.");
// How the token endpoint fails to answer.
constexpr int NoFailure = 0;
constexpr int Close = 1;
constexpr int Hang = 2;
// Long enough for any loopback answer on a loaded machine, short enough that a hanging service
// does not hold the test (the relay's own limit is 10 s).
constexpr int kRequestTimeLimitMs = 2000;
const QString kProxyUser = QStringLiteral("pilot");
const QString kProxyPassword = QStringLiteral("proxy-secret-7f3a");
} // namespace

class tst_LoginController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clockCheck_data();
    void clockCheck();
    void responseErrors_data();
    void responseErrors();
    void silentRenewal_data();
    void silentRenewal();
    void missingRecordOpensNoBrowser();
    void browserPhaseIsBounded();
    void browserCannotBeOpened_data();
    void browserCannotBeOpened();
    void extremeLifetimes_data();
    void extremeLifetimes();
    void changedSubjectEndsTheSession();
    void signInThroughTheProxy_data();
    void signInThroughTheProxy();
    // Last: once told to quit, the test's event loops do not run again.
    void quittingEndsTheBrowserPhase();

private:
    ScriptedReply identityReply(const RecordedRequest& request);
    QByteArray logText() const;
    // Nothing on the way to the browser was started: the attempt logs before it opens one.
    void verifyNoBrowser();

    ScriptedHttpServer m_identity;
    QMutex m_mutex;
    ScriptedReply m_tokenReply;
    TinyProxy m_proxy;
    QString m_browserMarker;
    Skyrelay::Test::TestSigner m_signer{"identity-key"};
};

ScriptedReply tst_LoginController::identityReply(const RecordedRequest& request)
{
    const QByteArray base = m_identity.baseUrl().toUtf8();
    if (request.target == "/.well-known/openid-configuration") {
        return ScriptedReply::json(200, R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                                            R"(/auth","token_endpoint":")" + base + R"(/token","jwks_uri":")" + base +
                                            R"(/jwks","id_token_signing_alg_values_supported":["RS256"]})");
    }
    if (request.target == "/jwks")
        return ScriptedReply::json(200, QByteArray::fromStdString(m_signer.jwks().serialize()));
    if (request.target == "/token") {
        QMutexLocker lock(&m_mutex);
        return m_tokenReply;
    }
    return ScriptedReply::json(404, R"({"error":"not_found"})");
}

QByteArray tst_LoginController::logText() const
{
    return Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
}

void tst_LoginController::verifyNoBrowser()
{
    QVERIFY2(!logText().contains("OIDC_open_browser_auth_CALL"), "the attempt went on to open a browser");
    QVERIFY2(!QFile::exists(m_browserMarker), "a browser was opened");
}

namespace
{
QByteArray renewedTokens()
{
    return R"({"access_token":")" + kAccess.toUtf8() +
           R"(","token_type":"Bearer","expires_in":3600,"refresh_token":")" + kRotatedRefresh.toUtf8() + R"("})";
}
} // namespace

void tst_LoginController::initTestCase()
{
    QVERIFY(m_identity.start());
    m_identity.setHandler([this](const RecordedRequest& request) { return identityReply(request); });
    // Anything that reaches the browser is recorded: the count of arguments, then each.
    m_browserMarker = QDir::temp().filePath("browser-opened");
    const QString browser = QDir::temp().filePath("record-browser");
    QVERIFY(
        Skyrelay::Test::writeScript(browser, "printf '%s\\n' \"$#\" \"$@\" >> '" + m_browserMarker.toUtf8() + "'\n"));
    qputenv("BROWSER", browser.toUtf8());
    ConfigurationController::saveSettings("skyrelay/debug_log", 1);
    QVERIFY(ConfigurationCore::ensureLogFolder());
    LoginController::instance()->setRequestTimeLimit(kRequestTimeLimitMs);
}

void tst_LoginController::init()
{
    for (const char* key : {"user/token", "user/refresh_token", "user/lasttokentime", "user/timeoffset"})
        ConfigurationController::removeSettings(QLatin1String(key));
    QVERIFY(Skyrelay::Test::writeIdentityEndpoint(m_identity.baseUrl()));
    QFile::remove(m_browserMarker);
    m_identity.clearRequests();
}

void tst_LoginController::cleanup()
{
    Clock::reset();
}

void tst_LoginController::clockCheck_data()
{
    QTest::addColumn<QVariant>("offset");
    QTest::addColumn<qint64>("age"); // seconds since the last token; 0: none stored
    QTest::addColumn<int>("code");

    const QVariant absent;
    QTest::newRow("no last token time") << absent << qint64(0) << 8;
    QTest::newRow("absent offset, 1 s ago") << absent << qint64(1) << 7;
    QTest::newRow("absent offset, 2 s ago") << absent << qint64(2) << 7;
    QTest::newRow("absent offset, 3 s ago") << absent << qint64(3) << 8;
    QTest::newRow("absent offset, in the future") << absent << qint64(-3600) << 7;
    QTest::newRow("offset 0, 2 s ago") << QVariant(0) << qint64(2) << 7;
    QTest::newRow("offset 0, 3 s ago") << QVariant(0) << qint64(3) << 8;
    QTest::newRow("offset -5, 2 s ago") << QVariant(-5) << qint64(2) << 7;
    QTest::newRow("offset -5, 3 s ago") << QVariant(-5) << qint64(3) << 8;
    QTest::newRow("offset 30, 30 s ago") << QVariant(30) << qint64(30) << 7;
    QTest::newRow("offset 30, 31 s ago") << QVariant(30) << qint64(31) << 8;
    QTest::newRow("offset 30, in the future") << QVariant(30) << qint64(-1) << 7;
}

void tst_LoginController::clockCheck()
{
    QFETCH(QVariant, offset);
    QFETCH(qint64, age);
    QFETCH(int, code);

    // Past the clock check the attempt meets an identity service that is not there.
    QVERIFY(Skyrelay::Test::writeIdentityEndpoint(Skyrelay::Test::closedLoopbackUrl()));
    Clock::setNow(QDateTime(QDate(2031, 5, 1), QTime(12, 0), Qt::UTC));
    if (offset.isValid())
        ConfigurationController::saveSettings("user/timeoffset", offset);
    if (age != 0)
        ConfigurationController::saveSettings("user/lasttokentime", Clock::nowSecs() - age);

    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    QSignalSpy loggedIn(login, &LoginController::loggedIn);
    login->login(QString(), QString());

    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), code);
    QCOMPARE(errors.at(0).at(1).toString(), code == 7 ? kClockMessage : kUnreachable);
    // The next attempt passes the check.
    QCOMPARE(ConfigurationController::getSettings("user/lasttokentime").toLongLong(), 0);
}

void tst_LoginController::responseErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code"); // 0: no signal
    QTest::addColumn<QString>("reason");

    QTest::newRow("200") << 200 << QByteArray(R"({"error":"bad"})") << 0 << QString();
    QTest::newRow("400") << 400 << QByteArray(R"({"error":"bad"})") << 1 << "Invalid user credentials (bad).";
    QTest::newRow("400 without error") << 400 << QByteArray("{}") << 1 << "Invalid user credentials ().";
    QTest::newRow("500") << 500 << QByteArray(R"({"error":"Internal failure"})") << 5 << "Internal failure";
    QTest::newRow("0, no answer") << 0 << QByteArray() << 5 << "";
}

void tst_LoginController::responseErrors()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, reason);

    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    login->loginResponseError(status, QJsonDocument::fromJson(body));
    QCOMPARE(errors.count(), code == 0 ? 0 : 1);
    if (code != 0) {
        QCOMPARE(errors.at(0).at(0).toInt(), code);
        QCOMPARE(errors.at(0).at(1).toString(), reason);
    }
}

void tst_LoginController::silentRenewal_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("failure"); // how the token endpoint fails to answer: one of NoFailure, Close, Hang
    QTest::addColumn<int>("code");    // 0: loggedIn
    QTest::addColumn<QString>("reason");

    QTest::newRow("renewed") << 200 << renewedTokens() << NoFailure << 0 << QString();
    QTest::newRow("grant revoked") << 400 << QByteArray(R"({"error":"invalid_grant"})") << NoFailure << 6 << kExpired;
    QTest::newRow("client refused") << 401 << QByteArray(R"({"error":"invalid_client"})") << NoFailure << 6 << kExpired;
    QTest::newRow("server error") << 503 << QByteArray(R"({"error":"unavailable"})") << NoFailure << 8 << kUnreachable;
    QTest::newRow("connection closed") << 0 << QByteArray() << Close << 8 << kUnreachable;
    // A stalled service must not hold the thread (the relay's main thread for a silent renewal) for long.
    QTest::newRow("service hangs") << 0 << QByteArray() << Hang << 8 << kUnreachable;
    QTest::newRow("unreadable answer") << 200 << QByteArray("<html>portal</html>") << NoFailure << 8 << kUnreachable;
    // A provider that echoes the request: the secret reaches neither the log nor the reason.
    QTest::newRow("error text echoes the token")
        << 400
        << QByteArray(R"({"error":"invalid_grant","error_description":"grant stored+refresh/token=0123456789abcdef )"
                      R"(is not valid; refresh_token=stored%2Brefresh%2Ftoken%3D0123456789abcdef"})")
        << NoFailure << 6 << kExpired;
    QTest::newRow("server error echoes the token")
        << 500 << QByteArray(R"({"error":"stored+refresh/token=0123456789abcdef"})") << NoFailure << 8 << kUnreachable;
}

void tst_LoginController::silentRenewal()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, failure);
    QFETCH(int, code);
    QFETCH(QString, reason);

    {
        QMutexLocker lock(&m_mutex);
        m_tokenReply = failure == Close  ? ScriptedReply::close()
                       : failure == Hang ? ScriptedReply::hang()
                                         : ScriptedReply::json(status, body);
    }
    ConfigurationController::saveSettings("user/refresh_token", kStoredRefresh);
    QFile::remove(ConfigurationCore::logFileOfDay());

    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    QSignalSpy loggedIn(login, &LoginController::loggedIn);
    // What a slot sees when loggedIn arrives: the rotated token must already be stored.
    QString storedWhenSignalled;
    const auto watch = connect(login, &LoginController::loggedIn, this, [&storedWhenSignalled] {
        storedWhenSignalled = ConfigurationController::getSettings("user/refresh_token").toString();
    });
    // A hanging identity service ends the attempt (its requests share a bounded budget) instead of
    // holding the relay's main thread; times are not asserted here.
    login->login(QString(), QString());
    disconnect(watch);

    // One discovery, one refresh grant carrying the stored token.
    const QList<RecordedRequest> requests = m_identity.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).method, QByteArray("POST"));
    QVERIFY(requests.at(1).body.contains("grant_type=refresh_token"));
    QVERIFY2(requests.at(1).body.contains("refresh_token=stored%2Brefresh%2Ftoken%3D0123456789abcdef"),
             requests.at(1).body.constData());
    QVERIFY(requests.at(1).header("Authorization").startsWith("Basic "));

    if (code == 0) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(loggedIn.count(), 1);
        QCOMPARE(loggedIn.at(0).at(0).toString(), kAccess);
        QCOMPARE(loggedIn.at(0).at(1).toString(), kRotatedRefresh);
        QVERIFY(loggedIn.at(0).at(2).toInt() > 3500 && loggedIn.at(0).at(2).toInt() <= 3600);
        QCOMPARE(storedWhenSignalled, kRotatedRefresh);
        QCOMPARE(ConfigurationController::getSettings("user/token").toString(), kAccess);
        QVERIFY(ConfigurationController::getSettings("user/lasttokentime").toLongLong() > 0);
    } else {
        QCOMPARE(loggedIn.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), code);
        QCOMPARE(errors.at(0).at(1).toString(), reason);
        // The sign-in flow never forgets a refresh token itself, and never falls back to the browser.
        QCOMPARE(ConfigurationController::getSettings("user/refresh_token").toString(), kStoredRefresh);
        QCOMPARE(ConfigurationController::getSettings("user/lasttokentime").toLongLong(), 0);
    }
    verifyNoBrowser();

    // Secrets reach the log only as a fingerprint.
    const QByteArray log = logText();
    QVERIFY(log.contains("OIDC_refresh_tokens_CALL[" + kStoredRefresh.left(8).toUtf8()));
    for (const QString& secret : {kStoredRefresh, kRotatedRefresh, kAccess})
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret.left(8) + " is in the log in full"));
}

void tst_LoginController::missingRecordOpensNoBrowser()
{
    QVERIFY2(!Orvane::Library::Authentication::SignInHandOff::read(), "the hand-off record exists already");
    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    login->login(QString(), QString());

    // One attempt, one outcome.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 5);
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Network error."));
    // The record is checked before the browser would open.
    verifyNoBrowser();
}

void tst_LoginController::browserPhaseIsBounded()
{
    {
        QString handOffError;
        QVERIFY2(Orvane::Library::Authentication::SignInHandOff::ensure(&handOffError), qPrintable(handOffError));
    }
    // A complete-looking redirect left over from an earlier attempt must not be taken for this one.
    QVERIFY(Skyrelay::Test::writeHandOffRecord(
        "orvane-traffic-desktop://oidc_sign_in_redirect#code=old&id_token=old.old.old&state=old"));
    QFile::remove(ConfigurationCore::logFileOfDay());

    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    // While the attempt waits, an error redirect (no "id_token") arrives: it is not the answer.
    bool errorRedirectWritten = false;
    QTimer::singleShot(300, this, [&errorRedirectWritten] {
        errorRedirectWritten = Skyrelay::Test::writeHandOffRecord(
            "orvane-traffic-desktop://oidc_sign_in_redirect#error=access_denied&state=x");
    });
    login->setBrowserPhaseLimit(1500);
    login->login(QString(), QString());
    login->setBrowserPhaseLimit(5 * 60 * 1000);

    QVERIFY(errorRedirectWritten); // the event loop ran during the wait
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 2);
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Authorization failed for traffic-desktop."));
    QVERIFY(logText().contains("no sign-in redirect arrived"));
    // The leftover answers another request: noted once, and left for whoever may be waiting for it.
    QCOMPARE(logText().count("ignored a redirect that answers no request of this sign-in"), 1);
    QCOMPARE(m_identity.requestCount(), 1); // discovery only: no code was exchanged

    // The browser got the authorization URL as one argument, untouched by any shell.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_browserMarker), 5000);
    const QList<QByteArray> lines = Skyrelay::Test::readFile(m_browserMarker).split('\n');
    QCOMPARE(lines.value(0), QByteArray("1"));
    const QUrl url(QString::fromUtf8(lines.value(1)));
    QCOMPARE(url.toString(QUrl::RemoveQuery), m_identity.baseUrl() + "/auth");
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue("response_type"), QStringLiteral("code id_token"));
    QCOMPARE(query.queryItemValue("client_id"), QStringLiteral("traffic-desktop"));
    QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded),
             QStringLiteral("orvane-traffic-desktop://oidc_sign_in_redirect"));
    QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    QCOMPARE(query.queryItemValue("prompt"), QStringLiteral("login"));
    QVERIFY(!query.queryItemValue("state").isEmpty() && !query.queryItemValue("nonce").isEmpty());
    QVERIFY(lines.value(1).endsWith("&prompt=login"));
}

void tst_LoginController::quittingEndsTheBrowserPhase()
{
    QFile::remove(ConfigurationCore::logFileOfDay());
    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    // The user quits from the tray while the browser is open: the attempt must not hold the
    // program for the rest of the browser phase.
    QTimer::singleShot(300, this, [] { QCoreApplication::exit(0); });
    login->login(QString(), QString());

    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 2);
    QVERIFY(logText().contains("the application is quitting"));
}

void tst_LoginController::browserCannotBeOpened_data()
{
    QTest::addColumn<QString>("browser"); // $BROWSER
    QTest::addColumn<bool>("withOpener"); // whether xdg-open is on the PATH
    QTest::addColumn<QString>("why");     // in the reason
    QTest::newRow("browser fails") << "/bin/false" << true << "xdg-open ended with exit code";
    QTest::newRow("no xdg-open") << "/bin/true" << false << "xdg-open was not found";
}

// Without a browser the attempt ends at once, saying why, instead of waiting for a redirect that
// can never come.
void tst_LoginController::browserCannotBeOpened()
{
    QFETCH(QString, browser);
    QFETCH(bool, withOpener);
    QFETCH(QString, why);
    QString error;
    QVERIFY2(Orvane::Library::Authentication::SignInHandOff::ensure(&error), qPrintable(error));
    const QByteArray savedBrowser = qgetenv("BROWSER");
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("BROWSER", browser.toUtf8());
    if (!withOpener)
        qputenv("PATH", QDir::temp().filePath("empty-path").toUtf8());
    QFile::remove(ConfigurationCore::logFileOfDay());

    LoginController* login = LoginController::instance();
    QSignalSpy errors(login, &LoginController::loginError);
    login->setBrowserPhaseLimit(60000);
    login->login(QString(), QString());
    login->setBrowserPhaseLimit(5 * 60 * 1000);
    qputenv("BROWSER", savedBrowser);
    qputenv("PATH", savedPath);

    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 2);
    const QString reason = errors.at(0).at(1).toString();
    QVERIFY2(reason.startsWith("The web browser could not be opened for the sign-in (") && reason.contains(why),
             qPrintable(reason));
    const QByteArray log = logText();
    QVERIFY2(log.contains("ERROR") && log.contains(why.toUtf8()), log.constData());
    QVERIFY(!log.contains("no sign-in redirect arrived"));
}

void tst_LoginController::extremeLifetimes_data()
{
    QTest::addColumn<QByteArray>("expiresIn"); // as the token endpoint writes it
    QTest::addColumn<int>("seconds");          // what loggedIn reports
    const int year = 366 * 24 * 3600;
    QTest::newRow("2^63-1") << QByteArray("9223372036854775807") << year;
    QTest::newRow("2^64-1") << QByteArray("18446744073709551615") << year;
    QTest::newRow("1e300") << QByteArray("1e300") << year;
    QTest::newRow("20-digit text") << QByteArray(R"("99999999999999999999")") << year;
    QTest::newRow("-2^63") << QByteArray("-9223372036854775808") << 0;
    QTest::newRow("negative text") << QByteArray(R"("-60")") << 0;
    QTest::newRow("ordinary") << QByteArray("3600") << 3600;
}

// Lifetimes far beyond sense are clamped: no overflow (the sanitizer build aborts on one), a renewal
// within a year at the latest.
void tst_LoginController::extremeLifetimes()
{
    QFETCH(QByteArray, expiresIn);
    QFETCH(int, seconds);
    {
        QMutexLocker lock(&m_mutex);
        m_tokenReply = ScriptedReply::json(200, R"({"access_token":")" + kAccess.toUtf8() +
                                                    R"(","token_type":"Bearer","expires_in":)" + expiresIn +
                                                    R"(,"refresh_token":")" + kRotatedRefresh.toUtf8() + R"("})");
    }
    ConfigurationController::saveSettings("user/refresh_token", kStoredRefresh);
    LoginController* login = LoginController::instance();
    QSignalSpy loggedIn(login, &LoginController::loggedIn);
    login->login(QString(), QString());
    QCOMPARE(loggedIn.count(), 1);
    QVERIFY2(qAbs(loggedIn.at(0).at(2).toInt() - seconds) <= 2, qPrintable(loggedIn.at(0).at(2).toString()));
}

// The user stays who signed in: a renewal whose ID token names someone else ends the session.
void tst_LoginController::changedSubjectEndsTheSession()
{
    const QByteArray issuer = m_identity.baseUrl().toUtf8();
    const auto tokensFor = [&](const char* subject) {
        web::json::value claims;
        claims["iss"] = web::json::value::string(issuer.toStdString());
        claims["aud"] = web::json::value::string("traffic-desktop");
        claims["sub"] = web::json::value::string(subject);
        claims["iat"] = web::json::value::number(int64_t(QDateTime::currentSecsSinceEpoch()));
        claims["exp"] = web::json::value::number(int64_t(QDateTime::currentSecsSinceEpoch() + 600));
        return ScriptedReply::json(200, R"({"access_token":")" + kAccess.toUtf8() +
                                            R"(","token_type":"Bearer","expires_in":3600,"refresh_token":")" +
                                            kRotatedRefresh.toUtf8() + R"(","id_token":")" +
                                            QByteArray::fromStdString(m_signer.sign(claims)) + R"("})");
    };
    LoginController* login = LoginController::instance();
    QSignalSpy loggedIn(login, &LoginController::loggedIn);
    QSignalSpy errors(login, &LoginController::loginError);
    const auto renewAs = [&](const char* subject) {
        {
            QMutexLocker lock(&m_mutex);
            m_tokenReply = tokensFor(subject);
        }
        ConfigurationController::saveSettings("user/refresh_token", kStoredRefresh);
        ConfigurationController::removeSettings("user/lasttokentime");
        login->login(QString(), QString());
    };

    renewAs("pilot-0001");
    renewAs("pilot-0001");
    QCOMPARE(loggedIn.count(), 2);
    QCOMPARE(errors.count(), 0);

    renewAs("someone-else");
    QCOMPARE(loggedIn.count(), 2);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 6);
    QCOMPARE(errors.at(0).at(1).toString(), kExpired);
    QVERIFY(logText().contains("names another subject"));
    // After the sign-out, a new user may sign in.
    login->logout();
    renewAs("someone-else");
    QCOMPARE(loggedIn.count(), 3);
}

void tst_LoginController::signInThroughTheProxy_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code"); // 0: loggedIn

    QTest::newRow("the proxy's credentials") << kProxyPassword << 0;
    QTest::newRow("a wrong password") << QStringLiteral("wrong") << int(IDENTITY_SERVER_UNREACHABLE);
}

void tst_LoginController::signInThroughTheProxy()
{
    QFETCH(QString, password);
    QFETCH(int, code);
    SKYRELAY_REQUIRE_PEER(TinyProxy::missing());
    if (!m_proxy.isRunning())
        QVERIFY2(m_proxy.start(kProxyUser, kProxyPassword), qPrintable(m_proxy.errorString()));
    {
        QMutexLocker lock(&m_mutex);
        m_tokenReply = ScriptedReply::json(200, renewedTokens());
    }
    ConfigurationController::saveSettings("user/refresh_token", kStoredRefresh);

    // The proxy the relay hands over, as its settings build it (an HTTP proxy with a user).
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_proxy.port(), kProxyUser, password);
    LoginController* login = LoginController::instance(nullptr, &proxy);
    QSignalSpy errors(login, &LoginController::loginError);
    QSignalSpy loggedIn(login, &LoginController::loggedIn);
    login->login(QString(), QString());
    LoginController::instance(nullptr, nullptr);

    const QList<RecordedRequest> requests = m_identity.requests();
    if (code == 0) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(loggedIn.count(), 1);
        QCOMPARE(loggedIn.at(0).at(0).toString(), kAccess);
        // Discovery and the renewal, each through the proxy.
        QCOMPARE(requests.size(), 2);
        for (const RecordedRequest& request : requests)
            QVERIFY2(request.header("Via").contains(TinyProxy::kViaName), request.target.constData());
    } else {
        // The attempt reached the proxy, which refused it: the identity service heard nothing, and the
        // stored session stays for the next attempt.
        QCOMPARE(loggedIn.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), code);
        QCOMPARE(requests.size(), 0);
        QVERIFY(m_proxy.log().contains("Connect (file descriptor"));
        QCOMPARE(ConfigurationController::getSettings("user/refresh_token").toString(), kStoredRefresh);
    }
    // The proxy's password never reaches the log.
    QVERIFY(!logText().contains(kProxyPassword.toUtf8()));
}

QTEST_GUILESS_MAIN(tst_LoginController)
#include "tst_logincontroller.moc"
