// The position sender against a scripted traffic service on loopback: order and bounded resources
// with a healthy, a trickling and a hanging peer; which positions go again after a 401, a network
// failure or an offline spell, and in what order; the token rule for plain http; TLS and a proxy.
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/BroadcastController.h"
#include "relay/controllers/CNetworkStatus.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/PositionSender.h"
#include "relay/controllers/StatusController.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>
#include <atomic>

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Skyrelay::Controllers::BroadcastController;
using Orvane::Skyrelay::Controllers::CNetworkStatus;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::PositionSender;
using Orvane::Skyrelay::Controllers::StatusController;
using Skyrelay::Test::RecordedRequest;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;

namespace
{
const int kWaitMs = 20000;
const QString kTokenKey = QStringLiteral("user/token");

QJsonObject flightData(int sequence)
{
    const double step = sequence * 0.0001;
    return QJsonObject{
        {"sequence", sequence},
        {"command", QJsonValue::Null},
        {"aircraft", QJsonObject{{"position", QJsonObject{{"latitude", 47.5 + step}, {"longitude", 8.25}}},
                                 {"status", QJsonObject{{"true_heading", 90.0}}}}}};
}

// A token of the right shape; the scripted service accepts whatever it is told to.
QString token(const QString& subject)
{
    const QByteArray payload = "{\"sub\":\"" + subject.toUtf8() +
                               "\",\"exp\":" + QByteArray::number(Clock::nowSecs() + 3600) +
                               ",\"nbf\":" + QByteArray::number(Clock::nowSecs() - 5) + "}";
    const auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return encode("{\"alg\":\"RS256\"}") + QLatin1Char('.') + encode(payload) + QStringLiteral(".c2ln");
}

int sequenceOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object().value("sequence").toInt();
}

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

BroadcastController* broadcaster()
{
    return BroadcastController::instance();
}

PositionSender& positionSender()
{
    return broadcaster()->sender();
}

void setEndpoint(const QString& key, const QString& value)
{
    QSettings endpoints(ConfigurationCore::serverFile(), QSettings::IniFormat);
    endpoints.setValue(key, value);
    endpoints.sync();
}

// The outcome of the last attempt as the status window reads it.
int lastCode()
{
    return StatusController::instance()->lastServerResponseCode();
}

// Points the online probe at `web` and waits until the relay's verdict is `connected`.
bool probeAs(bool connected, const QString& web)
{
    setEndpoint(QStringLiteral("server/web"), web);
    QSignalSpy changed(CNetworkStatus::instance(), &CNetworkStatus::connectionChanged);
    CNetworkStatus::instance()->checkConnectionStatus();
    return QTest::qWaitFor([&] { return changed.size() > 0 && CNetworkStatus::instance()->isConnected() == connected; },
                           kWaitMs);
}

bool logContains(const QByteArray& text)
{
    return Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).contains(text);
}

int logCount(const QByteArray& text)
{
    return Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).count(text);
}
} // namespace

class TestBroadcastSender : public QObject
{
    Q_OBJECT

private:
    ScriptedHttpServer m_traffic;
    ScriptedHttpServer m_web;
    std::atomic<int> m_renewals{0};
    bool m_renewalStoresToken = true;
    int m_tokenNumber = 0;

    QList<int> requested() const
    {
        QList<int> sequences;
        for (const RecordedRequest& request : m_traffic.requests())
            sequences << sequenceOf(request);
        return sequences;
    }

    bool drained() const
    {
        return QTest::qWaitFor([] { return broadcaster()->pendingSendCount() == 0 && !positionSender().inFlight(); },
                               kWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_traffic.start());
        QVERIFY(m_web.start());
        QVERIFY(ConfigurationCore::ensureLogFolder());
        setEndpoint(QStringLiteral("server/traffic"), m_traffic.baseUrl());
        QVERIFY(probeAs(true, m_web.baseUrl()));
        broadcaster()->setRenewalHandler([this] {
            ++m_renewals;
            if (m_renewalStoresToken)
                ConfigurationController::saveSettings(kTokenKey,
                                                      token(QStringLiteral("renewed-%0").arg(++m_tokenNumber)));
        });
    }

    void init()
    {
        m_traffic.setDefaultReply(ScriptedReply::json(200, "{}"));
        m_traffic.setHandler(nullptr);
        m_traffic.clearRequests();
        setEndpoint(QStringLiteral("server/traffic"), m_traffic.baseUrl());
        ConfigurationController::saveSettings(kTokenKey, token(QStringLiteral("pilot")));
        Clock::reset();
        broadcaster()->resetRepeatFilter();
        broadcaster()->setSendTimeout(BroadcastController::DefaultSendTimeoutMs);
        positionSender().setCapacity(PositionSender::DefaultCapacity);
        positionSender().setRetryPauses(20, 200);
        positionSender().setRenewalWait(PositionSender::DefaultRenewalWaitMs);
        m_renewals = 0;
        m_renewalStoresToken = true;
    }

    void cleanup() { QVERIFY(drained()); }

    void cleanupTestCase() { broadcaster()->setRenewalHandler(nullptr); }

    // Each row: a peer, a rate and how long. The plug-in's positions arrive at that rate; threads,
    // descriptors and memory stay flat, the relay keeps going, and once the peer answers again
    // everything still held goes out in order: the last position the service receives is the last
    // one handed over.
    void boundedUnderLoad_data()
    {
        QTest::addColumn<QString>("peer"); // healthy, trickling, hanging
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("seconds");
        QTest::newRow("healthy at 300/s") << "healthy" << 300 << 2;
        QTest::newRow("trickling at 1/s") << "trickling" << 1 << 4;
        QTest::newRow("trickling at 30/s") << "trickling" << 30 << 3;
        QTest::newRow("hanging at 30/s") << "hanging" << 30 << 3;
        QTest::newRow("hanging at 300/s") << "hanging" << 300 << 2;
    }

    void boundedUnderLoad()
    {
        QFETCH(QString, peer);
        QFETCH(int, rate);
        QFETCH(int, seconds);
        const int capacity = 100;
        positionSender().setCapacity(capacity);
        broadcaster()->setSendTimeout(500);
        std::atomic<bool> healthy{peer == QLatin1String("healthy")};
        m_traffic.setHandler([&healthy, peer](const RecordedRequest&) {
            if (healthy)
                return ScriptedReply::json(201, "{}");
            if (peer == QLatin1String("hanging"))
                return ScriptedReply::hang();
            return ScriptedReply::json(201, "{\"padding\":\"0123456789\"}").withTrickle(100);
        });

        // Settle what earlier tests started, then take the baseline.
        QTest::qWait(50);
        const int baseThreads = Skyrelay::Test::threadCount();
        const int baseFds = openDescriptors();
        const qint64 baseResident = Skyrelay::Test::residentKiB();
        int peakThreads = 0;
        int peakFds = 0;
        qint64 peakResident = 0;
        int peakPending = 0;

        const int count = rate * seconds;
        const quint64 droppedAtStart = positionSender().droppedCount();
        QElapsedTimer running;
        running.start();
        for (int n = 1; n <= count; ++n) {
            broadcaster()->broadcast(flightData(n));
            const qint64 due = static_cast<qint64>(n) * 1000 / rate;
            while (running.elapsed() < due)
                QTest::qWait(qMax<qint64>(1, qMin<qint64>(20, due - running.elapsed())));
            if (n % qMax(1, rate / 10) == 0) {
                peakThreads = qMax(peakThreads, Skyrelay::Test::threadCount());
                peakFds = qMax(peakFds, openDescriptors());
                peakResident = qMax(peakResident, Skyrelay::Test::residentKiB());
                peakPending = qMax(peakPending, broadcaster()->pendingSendCount());
            }
        }
        const quint64 droppedBefore = positionSender().droppedCount();
        healthy = true;
        QVERIFY(drained());
        qInfo("%s: %d handed, peak pending %d, threads %d -> %d, fds %d -> %d, RSS %lld -> %lld KiB, dropped %llu",
              qPrintable(peer), count, peakPending, baseThreads, peakThreads, baseFds, peakFds, baseResident,
              peakResident, droppedBefore);

        // One sender thread and one connection at most (its two ends, both in this process, and
        // libcurl's wake-up pair), however many positions.
        QVERIFY2(peakThreads <= baseThreads + 2, qPrintable(QStringLiteral("%1 threads").arg(peakThreads)));
        QVERIFY2(peakFds <= baseFds + 6, qPrintable(QStringLiteral("%1 descriptors").arg(peakFds)));
        QVERIFY(peakPending <= capacity);
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(peakResident - baseResident < 16 * 1024, qPrintable(QString::number(peakResident - baseResident)));
#endif
        // In order (a position the peer held too long goes again, right after itself), and the
        // last one received is the last one handed over.
        const QList<int> sequences = requested();
        QVERIFY(!sequences.isEmpty());
        for (int i = 1; i < sequences.size(); ++i)
            QVERIFY2(sequences.at(i) >= sequences.at(i - 1),
                     qPrintable(QStringLiteral("%1 after %2").arg(sequences.at(i)).arg(sequences.at(i - 1))));
        QCOMPARE(sequences.last(), count);
        QCOMPARE(lastCode(), 200);
        if (peer == QLatin1String("healthy")) {
            // Each position was either sent (a send held past its deadline goes again) or counted as
            // dropped: a machine busy enough to stall this loop can fill the outbox even of a healthy
            // peer, but nothing goes missing unsaid.
            const int distinct = QSet<int>(sequences.begin(), sequences.end()).size();
            QCOMPARE(static_cast<quint64>(distinct) + droppedBefore - droppedAtStart, static_cast<quint64>(count));
        } else if (count > capacity) {
            // Only what the outbox held is left, and the drops make one log line.
            QVERIFY(droppedBefore > 0);
            QVERIFY(logContains("the outbox was full (100 positions); the "));
        }
    }

    // Which positions go again, and in what order, after a refusal, a network failure or an
    // offline spell.
    void faults_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies"); // the first answers, then 200
        QTest::addColumn<bool>("renewalStoresToken");
        QTest::addColumn<bool>("offlineFirst");
        QTest::addColumn<QList<int>>("requestedOrder");
        QTest::addColumn<QList<int>>("acceptedOrder");
        QTest::addColumn<int>("renewals");
        QTest::addColumn<QString>("logged");

        const auto refuse = ScriptedReply::json(401, "{}");
        const auto close = ScriptedReply::close();
        QTest::newRow("401, renewal: the refused position goes again first")
            << QList<ScriptedReply>{refuse} << true << false << QList<int>{1, 1, 2, 3} << QList<int>{1, 2, 3} << 1
            << "BroadcastController::postREST[401][1]";
        QTest::newRow("401 twice: sent again once, then dropped")
            << QList<ScriptedReply>{refuse, refuse} << true << false << QList<int>{1, 1, 2, 3} << QList<int>{2, 3} << 1
            << "BroadcastController::postREST[401][1]";
        QTest::newRow("401, no new token comes: dropped after the wait")
            << QList<ScriptedReply>{refuse} << false << false << QList<int>{1, 2, 3} << QList<int>{2, 3} << 1
            << "no new token came after the refusal";
        QTest::newRow("connection closed twice: the head waits, nothing is lost")
            << QList<ScriptedReply>{close, close} << true << false << QList<int>{1, 1, 1, 2, 3} << QList<int>{1, 2, 3}
            << 0 << "the traffic service answers again";
        QTest::newRow("offline: held, then sent in order")
            << QList<ScriptedReply>{} << true << true << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << 0 << "";
    }

    void faults()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(bool, renewalStoresToken);
        QFETCH(bool, offlineFirst);
        QFETCH(QList<int>, requestedOrder);
        QFETCH(QList<int>, acceptedOrder);
        QFETCH(int, renewals);
        QFETCH(QString, logged);
        m_renewalStoresToken = renewalStoresToken;
        positionSender().setRenewalWait(300);
        for (const ScriptedReply& reply : replies)
            m_traffic.enqueue(reply);
        QList<int> accepted;
        QMutex acceptedMutex;
        int answered = 0;
        m_traffic.setHandler([&](const RecordedRequest& request) {
            QMutexLocker lock(&acceptedMutex);
            accepted << sequenceOf(request);
            ++answered;
            return ScriptedReply::json(201, "{}");
        });

        if (offlineFirst)
            QVERIFY(probeAs(false, QStringLiteral("http://offline.invalid")));
        for (int n = 1; n <= 3; ++n)
            broadcaster()->broadcast(flightData(n));
        if (offlineFirst) {
            QCOMPARE(lastCode(), StatusController::OfflineCode);
            QTest::qWait(300);
            QCOMPARE(m_traffic.requestCount(), 0);
            QCOMPARE(broadcaster()->pendingSendCount(), 3);
            QVERIFY(probeAs(true, m_web.baseUrl()));
        }
        QVERIFY(drained());
        QCOMPARE(requested(), requestedOrder);
        {
            QMutexLocker lock(&acceptedMutex);
            QCOMPARE(accepted, acceptedOrder);
        }
        // The renewal request reaches the main thread as a queued call, which a loaded machine may
        // deliver after the queue has drained.
        QTRY_COMPARE(m_renewals.load(), renewals);
        QCOMPARE(lastCode(), 200);
        if (!logged.isEmpty())
            QVERIFY2(logContains(logged.toUtf8()), qPrintable(logged));
        m_traffic.setHandler(nullptr);
    }

    // A service that never answers: each attempt ends at the deadline and is recorded as "no
    // answer"; the outage is logged once, not per attempt.
    void outageLoggedOnce()
    {
        broadcaster()->setSendTimeout(200);
        m_traffic.setDefaultReply(ScriptedReply::hang());
        const int before = logCount("no answer from the traffic service");
        broadcaster()->broadcast(flightData(1));
        QVERIFY(m_traffic.waitForRequests(3, kWaitMs));
        QCOMPARE(lastCode(), 0);
        QCOMPARE(logCount("no answer from the traffic service"), before + 1);
        QVERIFY(logContains("BroadcastController::postREST[0][1]"));
        m_traffic.setDefaultReply(ScriptedReply::json(200, "{}"));
    }

    // The bearer token goes over https, or plain http to this machine; nothing else.
    void tokenRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxyHost"); // empty: no proxy
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https anywhere") << "https://traffic.example.com/reports"
                                        << "" << true;
        QTest::newRow("https through a proxy") << "https://traffic.example.com/reports"
                                               << "proxy.example.com" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/reports"
                                           << "" << true;
        QTest::newRow("http to 127.3.4.5") << "http://127.3.4.5/reports"
                                           << "" << true;
        QTest::newRow("http to localhost") << "http://LOCALHOST:1/reports"
                                           << "" << true;
        QTest::newRow("http to ::1") << "http://[::1]:8080/reports"
                                     << "" << true;
        QTest::newRow("http to a name") << "http://traffic.example.com/reports"
                                        << "" << false;
        QTest::newRow("http to a LAN address") << "http://192.168.1.10/reports"
                                               << "" << false;
        QTest::newRow("http to a name that starts like localhost") << "http://localhost.example.com/reports"
                                                                   << "" << false;
        QTest::newRow("http to loopback through a remote proxy") << "http://127.0.0.1/reports"
                                                                 << "proxy.example.com" << false;
        QTest::newRow("http to loopback through a local proxy") << "http://127.0.0.1/reports"
                                                                << "127.0.0.1" << true;
        QTest::newRow("ftp") << "ftp://127.0.0.1/reports"
                             << "" << false;
        QTest::newRow("not a URL") << "::"
                                   << "" << false;
    }

    void tokenRule()
    {
        QFETCH(QString, url);
        QFETCH(QString, proxyHost);
        QFETCH(bool, allowed);
        std::optional<QNetworkProxy> proxy;
        if (!proxyHost.isEmpty())
            proxy = QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, 3128);
        QCOMPARE(PositionSender::tokenMayTravel(url, proxy), allowed);
    }

    // A plain-http service elsewhere gets nothing; the reason is logged once.
    void plainHttpElsewhereRefused()
    {
        // TEST-NET-1: never routed, and never contacted since the rule refuses before connecting.
        setEndpoint(QStringLiteral("server/traffic"), QStringLiteral("http://192.0.2.1:9"));
        QTest::qWait(1100); // the address is read again at most once a second
        const int before = logCount("the access token travels only over https or to this machine");
        for (int n = 1; n <= 3; ++n)
            broadcaster()->broadcast(flightData(n));
        QVERIFY(drained());
        QCOMPARE(lastCode(), 0);
        QCOMPARE(logCount("the access token travels only over https or to this machine"), before + 1);
        QVERIFY(logContains("[http://192.0.2.1:9/reports]"));
        setEndpoint(QStringLiteral("server/traffic"), m_traffic.baseUrl());
        QTest::qWait(1100);
    }

    // Over TLS the certificate is checked against the process's trusted CAs: an unknown CA gets
    // nothing; once the CA is trusted the positions that waited go out.
    void overTls()
    {
        ScriptedHttpServer secure;
        if (!secure.start(ScriptedHttpServer::Tls))
            QSKIP("openssl could not make the test certificates");
        setEndpoint(QStringLiteral("server/traffic"), secure.baseUrl());
        QTest::qWait(1100); // the address is read again at most once a second
        broadcaster()->broadcast(flightData(1));
        QTRY_COMPARE_WITH_TIMEOUT(lastCode(), 0, kWaitMs);
        QCOMPARE(secure.requestCount(), 0);
        QVERIFY(logContains("no answer from the traffic service"));

        // Trust the throwaway CA; a change of service address makes a fresh connection with it.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates() + secure.caCertificates());
        QSslConfiguration::setDefaultConfiguration(configuration);
        setEndpoint(QStringLiteral("server/traffic"),
                    secure.url(QStringLiteral("/")).replace(QLatin1String("127.0.0.1"), QLatin1String("localhost")));
        QVERIFY(secure.waitForRequests(1, kWaitMs));
        QVERIFY(drained());
        QCOMPARE(sequenceOf(secure.requests().at(0)), 1);
        QVERIFY(secure.requests().at(0).header("Authorization").startsWith("Bearer "));
        QCOMPARE(lastCode(), 200);
        setEndpoint(QStringLiteral("server/traffic"), m_traffic.baseUrl());
        QTest::qWait(1100);
    }

    // The relay's proxy (with credentials) carries the sends.
    void throughProxy()
    {
        ScriptedHttpServer proxy;
        QVERIFY(proxy.start());
        ConfigurationController::saveSettings(QStringLiteral("proxy/enabled"), true);
        ConfigurationController::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("127.0.0.1"));
        ConfigurationController::saveSettings(QStringLiteral("proxy/port"), proxy.port());
        ConfigurationController::saveSettings(QStringLiteral("proxy/require_auth"), true);
        ConfigurationController::saveSettings(QStringLiteral("proxy/username"), QStringLiteral("pilot"));
        ConfigurationController::saveSettings(QStringLiteral("proxy/password"), QStringLiteral("s3cret"));
        ConfigurationController::instance()->updateProxyServer();
        QVERIFY(ConfigurationController::instance()->proxyServer());

        // The proxy asks for credentials first, as a real one does.
        proxy.enqueue(ScriptedReply::json(407, "{}").withHeader("Proxy-Authenticate", "Basic realm=\"proxy\""));
        broadcaster()->broadcast(flightData(1));
        QVERIFY(drained());
        QCOMPARE(m_traffic.requestCount(), 0);
        QVERIFY(proxy.requestCount() >= 1);
        const RecordedRequest request = proxy.requests().last();
        QCOMPARE(request.target, (m_traffic.baseUrl() + QStringLiteral("/reports")).toUtf8());
        QCOMPARE(request.header("Proxy-Authorization"), QByteArray("Basic ") + QByteArray("pilot:s3cret").toBase64());
        QVERIFY(request.header("Authorization").startsWith("Bearer "));
        QCOMPARE(sequenceOf(request), 1);
        ConfigurationController::saveSettings(QStringLiteral("proxy/enabled"), false);
    }
};

QTEST_MAIN(TestBroadcastSender)
#include "tst_broadcastsender.moc"
