// The token maintainer: timer intervals, failure messages and which failures end the session, the
// retry count, the busy rule and the timer tick.
#include "netlib/authentication/LoginController.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/SettingsSnapshot.h"
#include "netlib/controllers/TokenController.h"
#include "tests/netlib/auth/AuthTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <limits>
#include <sys/resource.h>

using Orvane::Library::Authentication::Controllers::LOGIN_ERROR;
using Orvane::Library::Authentication::Controllers::LoginController;
using Orvane::Library::Controllers::ConfigurationController;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Library::Controllers::SettingsSnapshot;
using Orvane::Library::Controllers::TokenController;

class tst_TokenController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void successSetsTheTimer_data();
    void successSetsTheTimer();
    void failure_data();
    void failure();
    void tickWithoutRefreshTokenStartsNothing();
    void tickAfterPassingFailureTriesAgain();
    void noSecondRenewalDuringAnAttempt();
    void retriesThreeTimesWhileBusy();
    void unwritableSettingsKeepTheTokens();

private:
    void storeTokens();
    // Lets the timer fire soon, as if its interval had passed.
    void fireTimerSoon();

    TokenController* m_tokens = nullptr;
    LoginController* m_login = nullptr;
    QTimer* m_timer = nullptr;
};

void tst_TokenController::initTestCase()
{
    m_tokens = TokenController::instance();
    QCOMPARE(TokenController::instance(), m_tokens);
    m_login = LoginController::instance();
    m_timer = m_tokens->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(m_timer);
    // A new controller renews after two minutes until a token tells it better.
    QCOMPARE(m_timer->interval(), 120000);
    QVERIFY(m_timer->isActive());
    // Every attempt that gets past the clock check meets an identity service that is not there.
    QVERIFY(Skyrelay::Test::writeIdentityEndpoint(Skyrelay::Test::closedLoopbackUrl()));
    // The retries' pause is the controller's own timer; a short one keeps the test quick.
    m_tokens->setRetryPause(20);
}

void tst_TokenController::init()
{
    // A success resets the retry count; then the slate is wiped.
    emit m_login->loggedIn("a", "r", 3600);
    for (const char* key : {"user/token", "user/refresh_token", "user/lasttokentime"})
        ConfigurationController::removeSettings(QLatin1String(key));
}

void tst_TokenController::storeTokens()
{
    ConfigurationController::saveSettings("user/token", "stored-access-token-0123456789");
    ConfigurationController::saveSettings("user/refresh_token", "stored-refresh-token-0123456789");
}

void tst_TokenController::fireTimerSoon()
{
    m_timer->start(10);
}

void tst_TokenController::successSetsTheTimer_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("interval");

    QTest::newRow("one hour") << 3600 << 3540000;
    QTest::newRow("five minutes") << 300 << 240000;
    QTest::newRow("61 s: never below the floor") << 61 << 5000;
    QTest::newRow("60 s: renew at once") << 60 << 5000;
    QTest::newRow("10 s") << 10 << 5000;
    QTest::newRow("expired") << -30 << 5000;
    QTest::newRow("unknown lifetime") << -1 << 60000;
    QTest::newRow("beyond the timer's range") << std::numeric_limits<int>::max() << std::numeric_limits<int>::max();
}

void tst_TokenController::successSetsTheTimer()
{
    QFETCH(int, seconds);
    QFETCH(int, interval);

    QSignalSpy acquired(m_tokens, &TokenController::tokenAcquired);
    emit m_login->loggedIn("new-access-token", "new-refresh-token", seconds);
    QCOMPARE(m_timer->interval(), interval);
    QVERIFY(m_timer->isActive());
    QCOMPARE(ConfigurationController::getSettings("user/token").toString(), QStringLiteral("new-access-token"));
    QCOMPARE(ConfigurationController::getSettings("user/refresh_token").toString(),
             QStringLiteral("new-refresh-token"));
    QCOMPARE(acquired.count(), 1);
    QCOMPARE(acquired.at(0).at(0).toString(), QStringLiteral("new-access-token"));
    QCOMPARE(acquired.at(0).at(1).toString(), QStringLiteral("new-refresh-token"));
}

void tst_TokenController::failure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("endsSession");

    const QString hostNotFound = QStringLiteral("Unable to reach Orvane Server: Host not found.");
    const QString expired = QStringLiteral("Your session has expired. Please sign in again.");
    const QString unreachable = QStringLiteral("Could not connect to Orvane Identity Server");
    const QString clock = QStringLiteral("We had problems authenticating your account. Please check that your "
                                         "computer time is correct and try again.");
    QTest::newRow("5 network") << 5 << "Network error." << hostNotFound << false;
    // No value of LOGIN_ERROR: its reason passes through unchanged.
    QTest::newRow("3, no sign-in code") << 3 << "whatever"
                                        << "whatever" << false;
    QTest::newRow("7 clock") << 7 << clock << clock << false;
    QTest::newRow("8 identity unreachable") << 8 << unreachable << unreachable << false;
    QTest::newRow("6 session expired") << 6 << expired << expired << true;
    QTest::newRow("1 invalid credentials") << 1 << "Invalid user credentials (bad)."
                                           << "Invalid user credentials (bad)." << true;
    QTest::newRow("2 authorization failed") << 2 << "Authorization failed for traffic-desktop."
                                            << "Authorization failed for traffic-desktop." << true;
}

void tst_TokenController::failure()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(QString, message);
    QFETCH(bool, endsSession);

    storeTokens();
    QStringList order;
    const auto a = connect(m_login, &LoginController::loggedOut, this, [&order] { order << "loggedOut"; });
    const auto b = connect(m_tokens, &TokenController::failed, this,
                           [&order](int number, const QString& text) { order << QString::number(number) + text; });
    emit m_login->loginError(static_cast<LOGIN_ERROR>(code), reason);
    disconnect(a);
    disconnect(b);

    QStringList expected;
    if (endsSession)
        expected << "loggedOut";
    expected << QString::number(code) + message;
    QCOMPARE(order, expected);
    QCOMPARE(m_timer->interval(), 60000);
    // The library leaves the stored tokens alone either way: the relay forgets them on loggedOut.
    QCOMPARE(ConfigurationController::getSettings("user/refresh_token").toString(),
             QStringLiteral("stored-refresh-token-0123456789"));
}

void tst_TokenController::tickWithoutRefreshTokenStartsNothing()
{
    QSignalSpy errors(m_login, &LoginController::loginError);
    QSignalSpy failed(m_tokens, &TokenController::failed);
    // The controller hears the tick before the spy does.
    QSignalSpy ticked(m_timer, &QTimer::timeout);
    fireTimerSoon();
    QVERIFY(ticked.wait(5000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(failed.count(), 0);
}

void tst_TokenController::tickAfterPassingFailureTriesAgain()
{
    storeTokens();
    QSignalSpy errors(m_login, &LoginController::loginError);
    QSignalSpy failed(m_tokens, &TokenController::failed);
    QSignalSpy loggedOut(m_login, &LoginController::loggedOut);

    fireTimerSoon();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(failed.at(0).at(0).toInt(), 8);
    QCOMPARE(m_timer->interval(), 60000);
    QCOMPARE(loggedOut.count(), 0);
    QCOMPARE(ConfigurationController::getSettings("user/refresh_token").toString(),
             QStringLiteral("stored-refresh-token-0123456789"));

    // The next tick tries again with the token it kept.
    fireTimerSoon();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 10000);
    QCOMPARE(errors.count(), 2);
    QCOMPARE(loggedOut.count(), 0);
}

void tst_TokenController::noSecondRenewalDuringAnAttempt()
{
    storeTokens();
    QSignalSpy errors(m_login, &LoginController::loginError);
    // Something reacting to the outcome while the attempt is still on the stack asks again, forced.
    const auto again = connect(m_login, &LoginController::loginError, this, [this] {
        QVERIFY(m_login->isSigningIn());
        m_tokens->refreshToken(true, false);
    });
    m_tokens->refreshToken(false, false);
    disconnect(again);
    QCOMPARE(errors.count(), 1);
}

void tst_TokenController::retriesThreeTimesWhileBusy()
{
    storeTokens();
    QSignalSpy errors(m_login, &LoginController::loginError);
    QSignalSpy failed(m_tokens, &TokenController::failed);

    m_tokens->refreshToken(false, true);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(failed.count(), 0); // a retry is due
    // While the retry waits the controller is busy: an unforced request starts nothing.
    m_tokens->refreshToken(false, false);
    QCOMPARE(errors.count(), 1);

    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(errors.count(), 4); // the first failure and three retries
    QCOMPARE(failed.at(0).at(0).toInt(), 8);
    // No fourth retry is waiting: the controller is free, so an unforced request runs at once.
    m_tokens->refreshToken(false, false);
    QCOMPARE(errors.count(), 5);
    QCOMPARE(failed.count(), 2);
}

// A renewal whose tokens the settings file cannot take (here: the process may write no file larger
// than a few bytes, as on a full disk) is not success with the spent token left on disk: the new
// tokens are kept for this run and used, the failure is told, nobody is signed out, and the write is
// retried until it lands.
void tst_TokenController::unwritableSettingsKeepTheTokens()
{
    storeTokens();
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved
    {
    };
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 16;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &tiny) == 0);
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_FSIZE, &saved); });

    QSignalSpy storeFailed(m_tokens, &TokenController::storeFailed);
    QSignalSpy acquired(m_tokens, &TokenController::tokenAcquired);
    QSignalSpy loggedOut(m_login, &LoginController::loggedOut);
    emit m_login->loggedIn("rotated-access-token-0123456789", "rotated-refresh-token-0123456789", 3600);

    QCOMPARE(storeFailed.count(), 1);
    QVERIFY(storeFailed.at(0).at(0).toString().contains(".settings"));
    QCOMPARE(acquired.count(), 1);
    QCOMPARE(loggedOut.count(), 0);
    // The file keeps the spent token, but everything in this process uses the new ones.
    // (Read as bytes: QSettings objects of one process share what is waiting to be written.)
    const QByteArray onDisk = Skyrelay::Test::readFile(ConfigurationCore::settingsFile());
    QVERIFY2(onDisk.contains("stored-refresh-token-0123456789") && !onDisk.contains("rotated"), onDisk.constData());
    QCOMPARE(ConfigurationController::getSettings("user/refresh_token").toString(),
             QStringLiteral("rotated-refresh-token-0123456789"));
    QCOMPARE(SettingsSnapshot::value("user/token").toString(), QStringLiteral("rotated-access-token-0123456789"));
    QVERIFY(!ConfigurationCore::writeError().isEmpty());

    // Room again: the retry stores them.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &saved) == 0);
    QSignalSpy recovered(m_tokens, &TokenController::storeRecovered);
    auto* retry = m_tokens->findChild<QTimer*>(QStringLiteral("storeRetry"));
    QVERIFY(retry && retry->isActive());
    retry->start(10);
    QTRY_COMPARE(recovered.count(), 1);
    QVERIFY(!retry->isActive());
    QVERIFY(Skyrelay::Test::readFile(ConfigurationCore::settingsFile()).contains("rotated-refresh-token-0123456789"));
    QVERIFY(ConfigurationCore::writeError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_TokenController)
#include "tst_tokencontroller.moc"
