/*
 * Turns plug-in flight data into queued sends to the traffic service, turns each send's outcome
 * into a status-window entry and fetches the newest report of the signed-in user. A broadcast
 * passes the recording setting and the repeat filter, then postREST hands compact JSON to the one
 * PositionSender. That sender calls back into this object through its hooks for the URL, token,
 * network state, proxy, version, outcome and log lines. A refused send can lead to requestRenewal,
 * which sets an atomic flag, hops to the main thread through a queued call and only there decides
 * whether the token maintainer (or a test handler) is asked. m_mutex guards the repeat filter
 * state and the renewal handler, which different threads may touch.
 */
#include "relay/controllers/BroadcastController.h"

#include "netlib/authentication/JwtTokenUtilities.h"
#include "netlib/authentication/SecretFingerprint.h"
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "netlib/controllers/SettingsSnapshot.h"
#include "netlib/controllers/TokenController.h"
#include "netlib/network/RESTUtilities.h"
#include "relay/controllers/CNetworkStatus.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <cmath>

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Authentication::JwtTokenUtilities;
using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Library::Controllers::ProcessSingleton;
using Orvane::Library::Controllers::SettingsSnapshot;
using Orvane::Library::Controllers::TokenController;
using Orvane::Library::Network::RESTUtilities;

namespace
{
const QString kJsonContentType = QStringLiteral("application/json");

// Reads the configured "server/traffic" base on every call and joins the path to it, which is why
// reportsUrl caches its result.
QString trafficUrl(const QString& path)
{
    return ConfigurationCore::joinUrl(ConfigurationController::instance()->getServer(QStringLiteral("server/traffic")),
                                      path);
}

void log(const QString& message, LogType type)
{
    ConfigurationController::instance()->log(message, type);
}

// A missing key gives undefined and a JSON null gives null; either one skips the position check,
// so such a message always passes the filter.
bool isPresent(const QJsonValue& value)
{
    return !value.isUndefined() && !value.isNull();
}

// Asks the token maintainer for a renewal; runs on its thread. The maintainer runs one renewal at a
// time and ignores a request while one is running, so nothing waits for a running renewal (the log
// line's count of waits is 0) and the request is never forced.
void renewOnMaintainerThread(TokenController* tokens)
{
    log(QStringLiteral("BroadcastController::getValidToken_token_call[0]"), LogType::Debug);
    tokens->refreshToken(false, false);
}
} // namespace

// The last broadcast time starts RepeatAfterSeconds in the past, the same state resetRepeatFilter
// restores.
BroadcastController::BroadcastController() : m_lastBroadcastTime(Clock::nowUtc().addSecs(-RepeatAfterSeconds))
{
    // The sender calls these hooks for its sends, so each one reads its value at call time: a
    // token renewed between two tries is picked up by the next try.
    PositionSender::Hooks hooks;
    hooks.url = [this] { return reportsUrl(); };
    hooks.token = [] { return SettingsSnapshot::value(QStringLiteral("user/token")); };
    hooks.online = [] { return CNetworkStatus::instance()->isConnected(); };
    hooks.proxy = [] {
        const QNetworkProxy* proxy = ConfigurationController::instance()->proxyServer();
        // The proxy is copied into the optional, so the sender keeps no pointer into the
        // configuration.
        return proxy ? std::optional<QNetworkProxy>(*proxy) : std::nullopt;
    };
    hooks.version = [] { return ConfigurationCore::logVersion().toUtf8(); };
    // With `report` false a non-200 code is only recorded; with it true sendFailed also logs and
    // may ask for a renewal.
    hooks.outcome = [this](int code, const QString& token, bool report) { sendOutcome(code, token, report); };
    hooks.log = [](const QString& line, bool error) { log(line, error ? LogType::Error : LogType::Information); };
    m_sender = std::make_unique<PositionSender>(std::move(hooks));

    // Report queries and their clients belong to the main thread, even when the
    // first message from the plug-in is what creates the broadcaster.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

BroadcastController* BroadcastController::instance()
{
    // Created once per process; the constructor then moves the object to the main thread.
    return ProcessSingleton<BroadcastController>::instance([] { return new BroadcastController(); });
}

bool BroadcastController::passesRepeatFilter(const QJsonValue& data)
{
    // broadcast can arrive on the plug-in message thread while resetRepeatFilter runs elsewhere,
    // so the filter state is only read or written under this lock.
    QMutexLocker lock(&m_mutex);
    const QDateTime now = Clock::nowUtc();
    const QJsonValue aircraft = data.toObject().value(QStringLiteral("aircraft"));
    if (isPresent(aircraft)) {
        const QJsonValue position = aircraft.toObject().value(QStringLiteral("position"));
        const QJsonValue status = aircraft.toObject().value(QStringLiteral("status"));
        if (isPresent(position) && isPresent(status)) {
            // A missing coordinate or heading reads as 0.
            const Position current{position.toObject().value(QStringLiteral("latitude")).toDouble(0),
                                   position.toObject().value(QStringLiteral("longitude")).toDouble(0),
                                   status.toObject().value(QStringLiteral("true_heading")).toDouble(0)};
            if (m_lastPosition) {
                const Position previous = *m_lastPosition;
                // The stored position is replaced even when the message is dropped, so each
                // message is compared with the last one received, not the last one sent: a drift
                // of 5e-8 per message never reaches the epsilon and is dropped until 25 s have
                // passed.
                m_lastPosition = current;
                const bool unchanged = std::fabs(current.latitude - previous.latitude) < PositionEpsilon &&
                                       std::fabs(current.longitude - previous.longitude) < PositionEpsilon &&
                                       std::fabs(current.heading - previous.heading) < PositionEpsilon;
                // Both times are cut to whole seconds before subtracting: last send at 10.9 s and
                // now 35.1 s give 35 - 10 = 25, so it is sent after only 24.2 s.
                const qint64 elapsed = now.toMSecsSinceEpoch() / 1000 - m_lastBroadcastTime.toMSecsSinceEpoch() / 1000;
                if (unchanged && elapsed < RepeatAfterSeconds)
                    return false;
            } else {
                m_lastPosition = current;
            }
        }
    }
    // Any message that passes, including one without aircraft, position or status, restarts the 25
    // s window.
    m_lastBroadcastTime = now;
    return true;
}

void BroadcastController::broadcast(const QJsonValue& data)
{
    // Recording counts as on when the setting is absent.
    if (!SettingsSnapshot::value(QStringLiteral("flightsim/recording"), true).toBool())
        return;
    if (!passesRepeatFilter(data))
        return;
    postREST(data);
}

void BroadcastController::postREST(const QJsonValue& data)
{
    // The exchange lets only the first caller connect, however many threads post; the slot runs on
    // this object's thread because `this` is the context.
    if (!m_wakeConnected.exchange(true)) {
        // The sender holds positions while offline and goes on at once when the network is back.
        connect(CNetworkStatus::instance(), &CNetworkStatus::connectionChanged, this, [this](bool connected) {
            if (connected)
                m_sender->wake();
        });
    }
    const QVariant stored = SettingsSnapshot::value(QStringLiteral("user/token"));
    // Offline, the status shows OfflineCode and the position is still queued when a token exists,
    // to leave once connectionChanged(true) wakes the sender.
    if (!CNetworkStatus::instance()->isConnected()) {
        StatusController::instance()->setLastServerResponse(StatusController::OfflineCode, Clock::nowUtc());
        if (!stored.isNull())
            m_sender->enqueue(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
        return;
    }
    // Online without a stored token the position is dropped and no status is recorded.
    if (stored.isNull())
        return;
    m_sender->enqueue(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
}

QString BroadcastController::reportsUrl()
{
    // A monotonic timer, so a wall-clock jump cannot freeze or rush the one-second refresh.
    static QElapsedTimer monotonic;
    if (!monotonic.isValid())
        monotonic.start();
    const qint64 now = monotonic.elapsed();
    // -1 means never read; otherwise the URL is read again once 1000 ms have passed.
    if (m_reportsUrlReadAtMs < 0 || now - m_reportsUrlReadAtMs >= 1000) {
        m_reportsUrl = trafficUrl(QStringLiteral("/%0").arg(QStringLiteral("reports")));
        m_reportsUrlReadAtMs = now;
    }
    return m_reportsUrl;
}

void BroadcastController::sendOutcome(int code, const QString& token, bool report)
{
    if (code == 200)
        StatusController::instance()->setLastServerResponse(200, Clock::nowUtc());
    else if (report)
        sendFailed(code, token);
    else
        StatusController::instance()->setLastServerResponse(code, Clock::nowUtc());
}

void BroadcastController::sendFailed(int code, const QString& token)
{
    const bool valid = isValidToken(token);
    log(QStringLiteral("BroadcastController::postREST[%0][%1]").arg(code).arg(valid ? 1 : 0), LogType::Error);
    // A renewal follows a 401, or any failure while the token fails isValidToken (empty, malformed
    // or within the margin of expiry).
    if (code == 401 || !valid)
        requestRenewal(token);
    StatusController::instance()->setLastServerResponse(code, Clock::nowUtc());
}

void BroadcastController::postWS(const QJsonValue& /*data*/) {}

void BroadcastController::pullWS() {}

void BroadcastController::pull()
{
    pullREST();
}

void BroadcastController::pullREST()
{
    // Parented to this object, so it cannot outlive the broadcaster; every early return releases
    // it with deleteLater.
    auto* client = new RESTUtilities(this);
    if (!CNetworkStatus::instance()->isConnected()) {
        // The offline answer has the shape of an error body, with OfflineCode as errorId, so
        // listeners parse both the same way.
        QJsonObject substitute;
        substitute.insert(QStringLiteral("http_status_code"), QString(""));
        substitute.insert(QStringLiteral("errorId"), StatusController::OfflineCode);
        substitute.insert(QStringLiteral("details"), QStringLiteral("No Internet connection!"));
        substitute.insert(QStringLiteral("url"), QString(""));
        emit trafficInfoUpdated(QString::fromUtf8(QJsonDocument(substitute).toJson(QJsonDocument::Indented)));
        client->deleteLater();
        return;
    }

    const QVariant stored = ConfigurationController::getSettings(QStringLiteral("user/token"));
    const QString token = stored.toString();
    const QStringList parts = token.split(QLatin1Char('.'));
    // A token needs at least a header and a payload segment; without one no request is made and no
    // signal is emitted.
    if (stored.isNull() || parts.size() < 2) {
        client->deleteLater();
        return;
    }

    JwtTokenUtilities claims(nullptr, parts.at(1));
    const QString subject = claims.getValue(QStringLiteral("sub")).toString();
    // The subject is the service's own id; encoded all the same so no character can change the query.
    const QString url = trafficUrl(QStringLiteral("/reports?size=1&sort=-created&age=60&created_by=")) +
                        QString::fromLatin1(QUrl::toPercentEncoding(subject));
    // Only the token's fingerprint is logged, never the token.
    log(QStringLiteral("BroadcastController::pullREST[%0][%1]")
            .arg(url, Orvane::Library::Authentication::fingerprint(token)),
        LogType::Debug);

    // Direct connections: both handlers run on the thread where the client emits.
    connect(
        client, &RESTUtilities::RESTResponse, this,
        [this](const QJsonDocument& body) {
            if (!body.isNull())
                emit trafficInfoUpdated(QString::fromUtf8(body.toJson(QJsonDocument::Indented)));
        },
        Qt::DirectConnection);
    connect(
        client, &RESTUtilities::RESTError, this,
        [this, token](int code, const QJsonDocument& body) {
            const bool valid = isValidToken(token);
            log(QStringLiteral("BroadcastController::pullREST_RESTUtilities::RESTError[%0][%1]")
                    .arg(code)
                    .arg(valid ? 1 : 0),
                LogType::Error);
            if (code == 401 || !valid)
                requestRenewal(token);
            emit trafficInfoUpdated(QString::fromUtf8(body.toJson(QJsonDocument::Indented)));
        },
        Qt::DirectConnection);
    connect(client, &RESTUtilities::finished, client, &QObject::deleteLater);
    client->setupHttpGet(url, token);
    client->httpGet();
}

bool BroadcastController::isValidToken(const QString& token) const
{
    // The "nbf" claim must be present but its value is never compared. With "exp" at now+61 the
    // result is true (61 > 60); at now+60 it is false.
    if (token.trimmed().isEmpty())
        return false;
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.at(1).trimmed().isEmpty())
        return false;

    JwtTokenUtilities claims(nullptr, parts.at(1));
    const QVariant expires = claims.getValue(QStringLiteral("exp"));
    const QVariant notBefore = claims.getValue(QStringLiteral("nbf"));
    if (!expires.isValid() || expires.isNull() || !notBefore.isValid() || notBefore.isNull())
        return false;
    // Compared as doubles: an absurd "exp" (2^63-1, 1e300) must not overflow an integer.
    return expires.toDouble() - static_cast<double>(Clock::nowSecs()) > TokenMarginSeconds;
}

QString BroadcastController::getValidToken()
{
    // An empty failed token makes replacedSince false, so only the one-minute gap can hold this
    // renewal back.
    requestRenewal(QString());
    return QString();
}

void BroadcastController::requestRenewal(const QString& failedToken)
{
    log(QStringLiteral("BroadcastController::getValidToken"), LogType::Debug);
    // The first caller sets the flag; later callers return until the queued call clears it.
    if (m_renewalQueued.exchange(true))
        return; // a request is on its way already
    // Through the main thread, so the token maintainer is never first created on a send thread that
    // is about to end; from there to whichever thread the maintainer lives on.
    QMetaObject::invokeMethod(
        this,
        [this, failedToken] {
            // The decision uses the token stored when the queued call runs, not when the failure
            // happened.
            const QString stored = ConfigurationController::getSettings(QStringLiteral("user/token")).toString();
            const bool storedValid = isValidToken(stored);
            // Another renewal already stored a different valid token, so the failure belonged to
            // the old one and nothing is asked.
            const bool replacedSince = !failedToken.isEmpty() && stored != failedToken && storedValid;
            // 0 means no renewal yet. With a valid stored token and the last renewal 30 s ago the
            // request is dropped; an invalid stored token is always renewed.
            const bool tooSoon =
                storedValid && m_lastRenewalSecs > 0 && Clock::nowSecs() - m_lastRenewalSecs < RenewalGapSeconds;
            if (!replacedSince && !tooSoon) {
                m_lastRenewalSecs = Clock::nowSecs();
                std::function<void()> handler;
                {
                    QMutexLocker lock(&m_mutex);
                    // Copied under the lock and called outside it, so the handler may itself call
                    // setRenewalHandler or resetRepeatFilter without deadlocking on m_mutex.
                    handler = m_renewalHandler;
                }
                // The token maintainer is only looked up when no test handler is set.
                TokenController* tokens = handler ? nullptr : TokenController::instance();
                if (handler)
                    handler();
                else if (tokens->thread() == QThread::currentThread())
                    renewOnMaintainerThread(tokens);
                else
                    QMetaObject::invokeMethod(
                        tokens, [tokens] { renewOnMaintainerThread(tokens); }, Qt::QueuedConnection);
            }
            // Cleared whether or not a renewal started, so the next failure can ask again.
            m_renewalQueued = false;
        },
        Qt::QueuedConnection);
}

void BroadcastController::broadcastFinished(int /*code*/)
{
    // Sends have no client object of their own any more: the one sender lives as long as the
    // broadcaster.
}

void BroadcastController::setSendTimeout(int msecs)
{
    m_sender->setDeadline(msecs);
}

int BroadcastController::sendTimeout() const
{
    return m_sender->deadline();
}

int BroadcastController::pendingSendCount() const
{
    return m_sender->pending();
}

int BroadcastController::drain(int msecs)
{
    // The sender works on its own thread; this one only watches it, for a bounded time. A position
    // that needs a renewal (401) cannot get one here and waits out the bound.
    QElapsedTimer waited;
    waited.start();
    // Stops on an empty queue, on going offline or at the bound, polling every 10 ms.
    while (m_sender->pending() > 0 && CNetworkStatus::instance()->isConnected() && waited.elapsed() < msecs)
        QThread::msleep(10);
    return m_sender->pending();
}

PositionSender& BroadcastController::sender()
{
    return *m_sender;
}

void BroadcastController::setRenewalHandler(std::function<void()> handler)
{
    QMutexLocker lock(&m_mutex);
    m_renewalHandler = std::move(handler);
}

void BroadcastController::resetRepeatFilter()
{
    QMutexLocker lock(&m_mutex);
    m_lastPosition.reset();
    // The same state the constructor sets up; the last renewal time goes back to 0, so the
    // one-minute gap no longer applies.
    m_lastBroadcastTime = Clock::nowUtc().addSecs(-RepeatAfterSeconds);
    m_lastRenewalSecs = 0;
}

} // namespace Orvane::Skyrelay::Controllers
