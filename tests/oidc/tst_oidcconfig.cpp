// The OpenID Connect client's requests and its reading of the provider's answers, against a scripted provider on
// loopback: discovery checks, the authorization request, the code exchange, refresh answers and failure kinds.
#include "oidc/oidc_client.h"
#include "oidc/oidc_crypto.h"
#include "tests/oidc/TestSigner.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QUrlQuery>
#include <QtTest>

#include <mutex>

using namespace web::http::oidc;
using details::oidc_strings;
using experimental::oidc_config;
using experimental::oidc_error_kind;
using experimental::oidc_exception;
using Skyrelay::Test::RecordedRequest;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;
using Skyrelay::Test::TestSigner;

namespace
{

const std::string kClientId = "traffic-desktop";
const std::string kClientSecret = "7d1c3e95-2b64-4f0a-9e57-c81a04f6b3d2";
// Custom-scheme redirect URI; hybridSignIn checks that the authorization URL carries it and that
// the code exchange sends it back unchanged.
const std::string kRedirect = "orvane-traffic-desktop://oidc_sign_in_redirect";
// Refresh token put into the stored token before each tokenAnswers row; every row except the
// rotating one expects it to survive, and no error message may contain it.
const std::string kOldRefresh = "old-refresh-token-0123456789";

QByteArray bytes(const std::string& s)
{
    return QByteArray::fromStdString(s);
}

QByteArray json(const web::json::value& value)
{
    return bytes(value.serialize());
}

// Reads one field of a form-encoded body fully percent-decoded, so checks compare the values the
// provider would see; a field that is absent gives an empty string.
QString param(const QByteArray& form, const QString& name)
{
    return QUrlQuery(QString::fromUtf8(form)).queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

// Drives oidc_config against one ScriptedHttpServer shared by all test functions; the handler
// installed once in initTestCase serves whatever discovery document and token reply the current
// test last stored under m_mutex.
class tst_OidcConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void discoveryIsChecked_data();
    void discoveryIsChecked();
    void hybridSignIn();
    void tokenAnswers_data();
    void tokenAnswers();
    void expiryFollowsTheClock();

private:
    // Builds a config whose scope is joined with plus signs, which hybridSignIn expects back with
    // spaces, and runs discovery against the scripted server before returning it.
    oidc_config initializedConfig();
    web::json::value discovery() const;
    // Signed ID token for this issuer and client id, valid for ten minutes of real time; c_hash is
    // added only when a code is given, so the caller picks whether the token binds an
    // authorization code.
    std::string idToken(const std::string& nonce, const std::string& code) const;

    ScriptedHttpServer m_server;
    // One key for the whole run; its key set is serialized once and served at /jwks.
    TestSigner m_signer{"key-1"};
    std::string m_issuer;
    std::mutex m_mutex;
    // Holds the discovery document the handler serves; while it is empty the handler never
    // answers, which is how the time-out row is made.
    QByteArray m_discovery; // guarded by m_mutex, like the token reply: the handler runs on the server's thread
    // What the handler returns for /token; init resets it to a 500 so a test that forgets to set
    // it fails instead of getting an earlier test's success.
    ScriptedReply m_tokenReply;
};

// Starts the server once for all tests and installs the only handler. It takes m_mutex on the
// server's thread for each request, so tests must change the discovery document or token reply
// only while holding it; unknown paths get a 404.
void tst_OidcConfig::initTestCase()
{
    QVERIFY(m_server.start());
    m_issuer = m_server.baseUrl().toStdString();
    const QByteArray jwks = json(m_signer.jwks());
    m_server.setHandler([this, jwks](const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.target == "/.well-known/openid-configuration")
            return m_discovery.isEmpty() ? ScriptedReply::hang() : ScriptedReply::json(200, m_discovery);
        if (request.target == "/jwks")
            return ScriptedReply::json(200, jwks);
        if (request.target == "/token")
            return m_tokenReply;
        return ScriptedReply::json(404, "{}");
    });
}

// Runs before each test function and each data row: valid discovery, a failing token reply and an
// empty request log, so request counts such as the three in hybridSignIn start from zero.
void tst_OidcConfig::init()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discovery = json(discovery());
    m_tokenReply = ScriptedReply::json(500, "{}");
    m_server.clearRequests();
}

// Minimal metadata that discovery accepts: every endpoint under the server's own base URL and
// RS256 as the only signing algorithm. discoveryIsChecked spoils one member of it at a time.
web::json::value tst_OidcConfig::discovery() const
{
    web::json::value doc = web::json::value::object();
    doc["issuer"] = web::json::value::string(m_issuer);
    doc["authorization_endpoint"] = web::json::value::string(m_issuer + "/auth");
    doc["token_endpoint"] = web::json::value::string(m_issuer + "/token");
    doc["jwks_uri"] = web::json::value::string(m_issuer + "/jwks");
    doc["id_token_signing_alg_values_supported"] = web::json::value::array({web::json::value::string("RS256")});
    return doc;
}

oidc_config tst_OidcConfig::initializedConfig()
{
    // The issuer is given with a trailing slash here while discovery reports it without one; every
    // test that uses this config relies on that pair still being accepted.
    oidc_config config(kClientId, kClientSecret, m_issuer + "/", "http://127.0.0.1", 0,
                       "openid+traffic+userinfo+offline_access+charts");
    // Two seconds per request; tokenAnswers lowers it to one after discovery so its hang row ends
    // sooner.
    config.set_timeout(std::chrono::seconds(2));
    config.initialize_oidc_client();
    return config;
}

std::string tst_OidcConfig::idToken(const std::string& nonce, const std::string& code) const
{
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    web::json::value claims = web::json::value::object();
    claims["iss"] = web::json::value::string(m_issuer);
    claims["sub"] = web::json::value::string("pilot-0001");
    claims["aud"] = web::json::value::string(kClientId);
    claims["exp"] = web::json::value::number(now + 600);
    claims["iat"] = web::json::value::number(now);
    claims["nonce"] = web::json::value::string(nonce);
    if (!code.empty())
        claims["c_hash"] = web::json::value::string(details::c_hash(code));
    return m_signer.sign(claims);
}

// Each row spoils one thing. field names the discovery member to replace, or is one of the
// pseudo-fields body (a raw non-JSON body), status (an HTTP error status) or hang (no answer at
// all); kind is the expected oidc_error_kind, or -1 when discovery must succeed.
void tst_OidcConfig::discoveryIsChecked_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind"); // -1: accepted
    QTest::newRow("valid") << ""
                           << "" << -1;
    QTest::newRow("issuer of another provider") << "issuer"
                                                << "http://127.0.0.1:1" << int(oidc_error_kind::validation);
    QTest::newRow("no token endpoint") << "token_endpoint"
                                       << "" << int(oidc_error_kind::invalid_response);
    QTest::newRow("plain http elsewhere") << "token_endpoint"
                                          << "http://id.example.org/token" << int(oidc_error_kind::validation);
    QTest::newRow("no RS256") << "id_token_signing_alg_values_supported"
                              << "ES256" << int(oidc_error_kind::validation);
    QTest::newRow("not JSON") << "body"
                              << "<html>" << int(oidc_error_kind::invalid_response);
    QTest::newRow("server down for maintenance") << "status"
                                                 << "503" << int(oidc_error_kind::server);
    QTest::newRow("no discovery there") << "status"
                                        << "404" << int(oidc_error_kind::invalid_response);
    QTest::newRow("no answer within the time-out") << "hang"
                                                   << "" << int(oidc_error_kind::network);
}

void tst_OidcConfig::discoveryIsChecked()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, kind);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        web::json::value doc = discovery();
        // The signing-algorithm list is the only array member, so the value goes in as a
        // one-element array: the no RS256 row serves ES256 alone in place of RS256.
        if (field == "id_token_signing_alg_values_supported")
            doc[field.toStdString()] = web::json::value::array({web::json::value::string(value.toStdString())});
        else if (!field.isEmpty() && field != "body" && field != "status" && field != "hang")
            doc[field.toStdString()] = web::json::value::string(value.toStdString());
        // A body row serves the raw text, a hang row leaves the document empty so the handler
        // never replies, and every other row serves the edited document.
        m_discovery = field == "body" ? value.toUtf8() : field == "hang" ? QByteArray() : json(doc);
        // For status rows the handler's own document is a bare empty object; the status being
        // tested is sent through the enqueued reply below.
        if (field == "status")
            m_discovery = "{}";
    }
    if (field == "status")
        m_server.enqueue(ScriptedReply::json(value.toInt(), "{}"));

    // Issuer without a trailing slash, matching the document exactly, and a one-second limit so
    // the hang row does not stall the run.
    oidc_config config(kClientId, kClientSecret, m_issuer, "http://127.0.0.1", 0, "openid");
    config.set_timeout(std::chrono::seconds(1));
    // Exactly one branch is right for each row: success only for -1, and on failure the kind must
    // match and the config must not count as initialized.
    try {
        config.initialize_oidc_client();
        QVERIFY2(kind == -1, "unusable metadata was accepted");
        QCOMPARE(config.metadata().token_endpoint, m_issuer + "/token");
    } catch (const oidc_exception& e) {
        QVERIFY2(kind != -1, e.what());
        QCOMPARE(int(e.kind()), kind);
        QVERIFY(!config.is_initialized());
    }
}

void tst_OidcConfig::hybridSignIn()
{
    oidc_config config = initializedConfig();
    // Hybrid response type with the custom redirect; the prompt item is appended by hand and must
    // still parse as an ordinary query item.
    const QUrl url(QString::fromStdString(config.build_authorization_uri(true, oidc_strings::hybrid, false, kRedirect) +
                                          "&prompt=login"));
    QCOMPARE(url.path(), QString("/auth"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue("response_type", QUrl::FullyDecoded), QString("code id_token"));
    QCOMPARE(query.queryItemValue("client_id"), QString::fromStdString(kClientId));
    QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), QString::fromStdString(kRedirect));
    QCOMPARE(query.queryItemValue("scope", QUrl::FullyDecoded),
             QString("openid traffic userinfo offline_access charts"));
    QCOMPARE(query.queryItemValue("state").toStdString(), config.state());
    QCOMPARE(query.queryItemValue("nonce").toStdString(), config.nonce());
    QCOMPARE(query.queryItemValue("code_challenge_method"), QString("S256"));
    // The challenge must be the S256 transform of the verifier the config holds, and that same
    // verifier must reach the token endpoint later.
    QCOMPARE(query.queryItemValue("code_challenge").toStdString(),
             details::pkce_s256_challenge(config.code_verifier()));
    QCOMPARE(query.queryItemValue("prompt"), QString("login"));
    QVERIFY(!query.hasQueryItem("response_mode"));
    QVERIFY(config.state() != config.nonce());
    // Copied before the exchange so the recorded token request is compared with the verifier that
    // produced the challenge above.
    const std::string verifier = config.code_verifier();

    const std::string code = "SplxlOBeZQQYbYS6WxSbIA";
    web::json::value answer = web::json::value::object();
    answer["access_token"] = web::json::value::string("access-1");
    answer["token_type"] = web::json::value::string("Bearer");
    answer["expires_in"] = web::json::value::number(3600);
    answer["refresh_token"] = web::json::value::string("refresh-1");
    // The ID token returned by the token endpoint has the same nonce but no c_hash; the one in the
    // redirect below binds the code.
    answer["id_token"] = web::json::value::string(idToken(config.nonce(), std::string()));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokenReply = ScriptedReply::json(200, json(answer));
    }
    // What the provider sends to the redirect: the code, an ID token whose c_hash matches it, the
    // state from the request, and a session_state that the client has to pass over.
    const std::string fragment =
        "code=" + code + "&id_token=" + idToken(config.nonce(), code) + "&state=" + config.state() + "&session_state=x";
    config.set_custom_uri(kRedirect);
    // The answer is handed over as a query string on a URI; get() blocks until the code exchange
    // against the scripted token reply has finished.
    config.token_from_form_post(web::uri("?" + fragment)).get();
    QCOMPARE(config.token().access_token(), std::string("access-1"));
    QCOMPARE(config.token().refresh_token(), std::string("refresh-1"));
    // The token answer has no scope member, so this scope comes from the one the config requested,
    // with its plus signs turned into spaces.
    QCOMPARE(config.token().scope(), std::string("openid traffic userinfo offline_access charts"));
    QVERIFY(config.state().empty()); // used up

    // The code exchange: client_secret_basic, the code, the same redirect URI and the PKCE verifier.
    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), 3); // discovery, the key set, then the token endpoint
    const RecordedRequest& exchange = requests.last();
    QCOMPARE(exchange.method, QByteArray("POST"));
    QCOMPARE(exchange.target, QByteArray("/token"));
    // client_secret_basic: the secret travels only in the Authorization header, and the last check
    // confirms that it appears nowhere in the form body.
    QCOMPARE(exchange.header("Authorization"), bytes(details::basic_authorization(kClientId, kClientSecret)));
    QVERIFY(exchange.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
    QCOMPARE(param(exchange.body, "grant_type"), QString("authorization_code"));
    QCOMPARE(param(exchange.body, "code").toStdString(), code);
    QCOMPARE(param(exchange.body, "redirect_uri").toStdString(), kRedirect);
    QCOMPARE(param(exchange.body, "code_verifier").toStdString(), verifier);
    QVERIFY(!exchange.body.contains(bytes(kClientSecret)));
}

// status 0 means no HTTP answer at all, and body then picks between a hang and a dropped
// connection. refreshAfter is the refresh token the config must hold afterwards: the new one only
// when the answer rotates it, the old one otherwise, including a success that omits refresh_token.
void tst_OidcConfig::tokenAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind"); // -1: accepted
    QTest::addColumn<QString>("refreshAfter");
    QTest::newRow("rotated") << 200
                             << QByteArray(R"({"access_token":"a2","token_type":"bearer","expires_in":300,)"
                                           R"("refresh_token":"r2"})")
                             << -1 << "r2";
    QTest::newRow("no refresh token: the old one stays")
        << 200 << QByteArray(R"({"access_token":"a2","expires_in":300})") << -1 << QString::fromStdString(kOldRefresh);
    QTest::newRow("grant revoked") << 400
                                   << QByteArray(
                                          R"({"error":"invalid_grant","error_description":"grant request is invalid"})")
                                   << int(oidc_error_kind::invalid_grant) << QString::fromStdString(kOldRefresh);
    QTest::newRow("client refused") << 401 << QByteArray(R"({"error":"invalid_client"})")
                                    << int(oidc_error_kind::rejected) << QString::fromStdString(kOldRefresh);
    // 500, 503 and 429 all count as server errors whatever the body, even an empty one.
    QTest::newRow("server error") << 500 << QByteArray("oops") << int(oidc_error_kind::server)
                                  << QString::fromStdString(kOldRefresh);
    QTest::newRow("unavailable") << 503 << QByteArray() << int(oidc_error_kind::server)
                                 << QString::fromStdString(kOldRefresh);
    QTest::newRow("too many requests") << 429 << QByteArray() << int(oidc_error_kind::server)
                                       << QString::fromStdString(kOldRefresh);
    // A 200 alone is not enough: the body must be JSON with an access token and, if a type is
    // given, a bearer one; the rotated row's lowercase bearer shows that the type is compared
    // without regard to case.
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << int(oidc_error_kind::invalid_response)
                              << QString::fromStdString(kOldRefresh);
    QTest::newRow("no access token") << 200 << QByteArray(R"({"token_type":"Bearer"})")
                                     << int(oidc_error_kind::invalid_response) << QString::fromStdString(kOldRefresh);
    QTest::newRow("not a bearer token") << 200 << QByteArray(R"({"access_token":"a2","token_type":"mac"})")
                                        << int(oidc_error_kind::invalid_response)
                                        << QString::fromStdString(kOldRefresh);
    QTest::newRow("no answer within the time-out")
        << 0 << QByteArray("hang") << int(oidc_error_kind::network) << QString::fromStdString(kOldRefresh);
    QTest::newRow("connection dropped") << 0 << QByteArray("close") << int(oidc_error_kind::network)
                                        << QString::fromStdString(kOldRefresh);
}

void tst_OidcConfig::tokenAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, refreshAfter);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokenReply = status == 0 ? (body == "hang" ? ScriptedReply::hang() : ScriptedReply::close())
                                   : ScriptedReply::json(status, body);
    }
    oidc_config config = initializedConfig();
    // Discovery ran under the two-second limit; only the token request gets one second.
    config.set_timeout(std::chrono::seconds(1));
    // A stored token carrying the old refresh token, so each row can see what a refresh keeps or
    // replaces.
    experimental::oidc_token stored("access-1");
    stored.set_refresh_token(kOldRefresh);
    config.set_token(stored);

    // As the sign-in flow builds the refresh request.
    web::uri_builder request;
    request.append_query(oidc_strings::grant_type, oidc_strings::refresh_token);
    // The refresh token goes in percent-encoded, as the sign-in flow sends it; param() decodes it
    // on the server side, so it must compare equal to kOldRefresh.
    request.append_query(oidc_strings::refresh_token, web::uri::encode_data_string(kOldRefresh));
    try {
        // On success the stored token is replaced; a failure reaches the catch below as an
        // oidc_exception raised from get().
        config._request_token(request).get();
        QVERIFY2(kind == -1, "a failed answer was taken");
        QCOMPARE(config.token().access_token(), std::string("a2"));
        // expires_in is 300 against the real clock, so any value from 291 to 300 passes, which
        // allows for up to ten seconds between the answer and this check.
        QCOMPARE(config.time_until_access_token_expires() <= 300, true);
        QCOMPARE(config.time_until_access_token_expires() > 290, true);
    } catch (const oidc_exception& e) {
        QVERIFY2(kind != -1, e.what());
        QCOMPARE(int(e.kind()), kind);
        // The refresh token must not leak into the error text.
        QVERIFY(std::string(e.what()).find(kOldRefresh) == std::string::npos);
        QCOMPARE(config.token().access_token(), std::string("access-1")); // untouched
    }
    QCOMPARE(QString::fromStdString(config.token().refresh_token()), refreshAfter);

    // The request is recorded even when the reply hangs or the connection closes, so every row
    // checks what was sent: the refresh grant, the old token and basic client authentication.
    const auto requests = m_server.requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(param(requests.last().body, "grant_type"), QString("refresh_token"));
    QCOMPARE(param(requests.last().body, "refresh_token").toStdString(), kOldRefresh);
    QCOMPARE(requests.last().header("Authorization"), bytes(details::basic_authorization(kClientId, kClientSecret)));
}

// An injected clock drives the lifetime: a token obtained at 1000 with expires_in 3600 expires at
// 4600, so at 1100 it has 3500 seconds left and at 5000 it reports -400, a negative value rather
// than zero.
void tst_OidcConfig::expiryFollowsTheClock()
{
    // initialize_oidc_client is never called, so the config has no metadata, and the two calls at
    // the end depend on that.
    oidc_config config(kClientId, kClientSecret, m_issuer, "http://127.0.0.1", 0, "openid");
    int64_t now = 1000;
    config.set_clock([&now] { return now; });
    experimental::oidc_token token("a");
    QCOMPARE(config.time_until_access_token_expires(), int64_t(-1)); // no token, no lifetime
    token.set_expires_in(3600);
    token.set_obtained_at(1000);
    config.set_token(token);
    now = 1100;
    QCOMPARE(config.time_until_access_token_expires(), int64_t(3500));
    now = 5000;
    QCOMPARE(config.time_until_access_token_expires(), int64_t(-400));
    // Calls that need discovery first say so instead of sending anything.
    QVERIFY_EXCEPTION_THROWN(config.build_authorization_uri(true, oidc_strings::hybrid, false, kRedirect),
                             std::logic_error);
    // Refreshing without discovery fails through the task's get() with a logic_error rather than
    // by sending a request.
    QVERIFY_EXCEPTION_THROWN(config.token_from_refresh().get(), std::logic_error);
}

QTEST_GUILESS_MAIN(tst_OidcConfig)
#include "tst_oidcconfig.moc"
