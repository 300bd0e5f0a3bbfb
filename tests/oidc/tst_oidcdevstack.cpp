// The OpenID Connect client against a real, certified provider: the development stack's oidc-provider on
// loopback, with the scripted browser doing the sign-in a person would do.
#include "oidc/oidc_client.h"
#include "oidc/oidc_crypto.h"
#include "oidc/oidc_jwt.h"
#include "tests/oidc/TestSigner.h"
#include "tests/support/DevStack.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace web::http::oidc;
using details::oidc_strings;
using experimental::oidc_config;
using experimental::oidc_error_kind;
using experimental::oidc_exception;

namespace
{

// Client id, secret, scope and custom-scheme redirect are all sent to the development stack's
// provider, so they must match the client it has registered; the scope's '+' separators go into
// the authorization URL as written.
const std::string kClientId = "traffic-desktop";
const std::string kClientSecret = "7d1c3e95-2b64-4f0a-9e57-c81a04f6b3d2";
const std::string kScope = "openid+traffic+userinfo+offline_access+charts";
const std::string kRedirect = "orvane-traffic-desktop://oidc_sign_in_redirect";

// Runs `call` and returns the kind of the oidc_exception it throws; fails the test when it throws nothing.
template <typename Call> oidc_error_kind failureKind(Call&& call)
{
    // Each check that uses this helper wraps a blocking `.get()`, so an exception raised inside
    // the asynchronous task reaches this catch.
    try {
        call();
    } catch (const oidc_exception& e) {
        qInfo("refused as %s: %s", to_string(e.kind()), e.what());
        return e.kind();
    }
    // qFail only records the failure and does not leave the function, and no kind value is left to
    // return. The throw ends the test function instead, and QtTest reports an escaping exception
    // as a failure.
    QTest::qFail("the call succeeded", __FILE__, __LINE__);
    throw std::runtime_error("the call succeeded");
}

std::string fragmentParam(const std::string& redirect, const std::string& name)
{
    // If there is no '#', find gives npos and npos + 1 wraps to 0, so the whole string is searched
    // as the fragment. When a name appears more than once, the last one wins.
    const std::string fragment = redirect.substr(redirect.find('#') + 1);
    std::string value;
    for (const auto& pair : web::uri::split_query(fragment)) {
        if (pair.first == name)
            details::form_urldecode(pair.second, value);
    }
    return value;
}

std::string withParam(const std::string& redirect, const std::string& name, const std::string& value)
{
    // This keeps everything up to and including '#'. Without a '#', the head is empty and the
    // whole string is handled as the fragment.
    const std::string head = redirect.substr(0, redirect.find('#') + 1);
    std::string fragment;
    for (const auto& pair : web::uri::split_query(redirect.substr(head.size()))) {
        fragment += (fragment.empty() ? "" : "&") + pair.first + "=" +
                    (pair.first == name ? details::form_urlencode(value) : pair.second);
    }
    return head + fragment;
}

} // namespace

class tst_OidcDevstack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signInRenewAndRevoke();
    void forgedRedirectIsRefused_data();
    void forgedRedirectIsRefused();
    void unreachableIdentityIsANetworkFailure();

private:
    oidc_config makeConfig() const;
    // Builds the authorization URL and lets the scripted browser sign in; returns the redirect URL it received.
    std::string browserSignIn(oidc_config& config);

    QTemporaryDir m_dir;
    Skyrelay::Test::DevStack m_stack;
    QString m_app;
    QString m_received;
};

void tst_OidcDevstack::initTestCase()
{
    // The temporary directory holds the stack's data, the fake app and the received URL, and it is
    // removed with the test object.
    QVERIFY(m_dir.isValid());
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
    QVERIFY2(m_stack.start(m_dir.filePath("data")), qPrintable(m_stack.errorString()));
    // The provider runs over plain http, which the client accepts only for loopback hosts, so the
    // issuer must be on 127.0.0.1.
    QVERIFY(m_stack.value("identity").startsWith("http://127.0.0.1:"));

    // What the desktop would start with the redirect URL: here, a script that keeps it in a file.
    m_app = m_dir.filePath("fake-skyrelayapp");
    m_received = m_dir.filePath("received-url");
    // The script writes its first argument, with no trailing newline, into m_received, and
    // browserSignIn reads that file back.
    QVERIFY(Skyrelay::Test::writeFile(m_app, "#!/bin/sh\nprintf '%s' \"$1\" > '" + m_received.toUtf8() + "'\n"));
    // Only the owner execute bit is needed for the scripted browser to run the script.
    QFile::setPermissions(m_app, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_OidcDevstack::cleanupTestCase()
{
    m_stack.stop();
}

oidc_config tst_OidcDevstack::makeConfig() const
{
    oidc_config config(kClientId, kClientSecret, m_stack.value("identity").toStdString(), "http://127.0.0.1", 0, kScope,
                       std::string());
    // Ten seconds bounds each request to the provider. The unreachable-identity case relies on
    // this to fail instead of hanging.
    config.set_timeout(std::chrono::seconds(10));
    return config;
}

std::string tst_OidcDevstack::browserSignIn(oidc_config& config)
{
    // prompt=login makes the provider show its login form even if an earlier case left a session,
    // so every call runs a full sign-in.
    const std::string url =
        config.build_authorization_uri(true, oidc_strings::hybrid, false, kRedirect) + "&prompt=login";
    config.set_custom_uri(kRedirect);
    // Removing the file keeps a URL from an earlier case from being read as this sign-in's result.
    QFile::remove(m_received);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKYRELAY_APP", m_app);
    browser.setProcessEnvironment(env);
    browser.start(Skyrelay::Test::sourceDir() + "/tools/browser/skyrelay-browser", {QString::fromStdString(url)});
    // The sign-in gets 60 seconds. On timeout the browser is killed and reaped, and the empty
    // result then fails the caller's prefix check.
    if (!browser.waitForFinished(60000)) {
        browser.kill();
        browser.waitForFinished(5000);
        return {};
    }
    if (browser.exitCode() != 0)
        return {};
    // If the script never ran, there is no file and the result is empty, which the caller's prefix
    // check also catches.
    return Skyrelay::Test::readFile(m_received).toStdString();
}

void tst_OidcDevstack::signInRenewAndRevoke()
{
    oidc_config config = makeConfig();
    // Fetches the provider's discovery metadata. The issuer must equal the configured identity URL
    // exactly.
    config.initialize_oidc_client();
    QCOMPARE(config.metadata().issuer, m_stack.value("identity").toStdString());

    const std::string redirect = browserSignIn(config);
    // rfind with position 0 only matches at the start, so this is a prefix test for the custom
    // scheme followed by '#'.
    QVERIFY2(redirect.rfind(kRedirect + "#", 0) == 0, "the browser delivered no redirect of the custom scheme");
    QVERIFY(redirect.find("id_token=") != std::string::npos);

    // As the sign-in flow does it: the fragment, as the query of "?...".
    config.token_from_form_post(web::uri("?" + redirect.substr(redirect.find('#') + 1))).get();
    const auto first = config.token();
    QVERIFY(first.is_valid_access_token());
    QVERIFY2(!first.refresh_token().empty(), "the provider issued no refresh token");
    QCOMPARE(first.token_type(), std::string("Bearer"));
    // The provider grants 3600 seconds. The lower bound leaves 100 seconds for the time between
    // issue and this check.
    QVERIFY(config.time_until_access_token_expires() > 3500);
    QVERIFY(config.time_until_access_token_expires() <= 3600);
    // The access token is a JWT for the traffic service naming the user.
    const auto access = details::jwt::parse(first.access_token());
    QCOMPARE(access.claims().at("sub").as_string(), std::string("pilot-0001"));
    QCOMPARE(config.id_token_claims().at("sub").as_string(), std::string("pilot-0001"));

    // The same redirect again finds no pending request to match.
    QCOMPARE(failureKind(
                 [&] { config.token_from_form_post(web::uri("?" + redirect.substr(redirect.find('#') + 1))).get(); }),
             oidc_error_kind::validation);
    // The refused replay must not replace or clear the token stored by the first exchange.
    QCOMPARE(config.token().access_token(), first.access_token());

    // Renewal as a later start does it: a fresh configuration holding only the stored refresh token.
    oidc_config later = makeConfig();
    later.initialize_oidc_client();
    experimental::oidc_token stored;
    // Only the refresh token is carried over; the access token, ID token and expiry stay empty.
    stored.set_refresh_token(first.refresh_token());
    later.set_token(stored);
    web::uri_builder body;
    body.append_query(oidc_strings::grant_type, oidc_strings::refresh_token);
    // The refresh token is encoded as a data string so that any reserved characters in it cannot
    // split the form body.
    body.append_query(oidc_strings::refresh_token, web::uri::encode_data_string(first.refresh_token()));
    // The refresh_token grant body is built by hand and sent straight through _request_token,
    // which stores the answer on `later`.
    later._request_token(body).get();
    const auto renewed = later.token();
    QVERIFY(renewed.is_valid_access_token());
    QVERIFY(renewed.access_token() != first.access_token());
    // The provider must issue a new refresh token, different from the one that was spent.
    QVERIFY2(!renewed.refresh_token().empty() && renewed.refresh_token() != first.refresh_token(),
             "the refresh token did not rotate");
    QVERIFY(later.time_until_access_token_expires() > 3500);

    // Once the user's grants are revoked, the refresh token is a session that has ended.
    QVERIFY(m_stack.control("/control/revoke", {{"sub", "pilot-0001"}}));
    try {
        later.token_from_refresh().get();
        QFAIL("a revoked grant still renewed");
    } catch (const oidc_exception& e) {
        QCOMPARE(e.kind(), oidc_error_kind::invalid_grant);
        // The provider answers a revoked grant with HTTP 400 invalid_grant. The client classes
        // this as an ended session that a retry cannot fix.
        QCOMPARE(e.http_status(), 400);
        QVERIFY(e.is_session_ended());
        QVERIFY(!e.is_transient());
        const std::string text = e.what();
        // The message may describe the token but must not contain it.
        QVERIFY2(text.find(renewed.refresh_token()) == std::string::npos, "the message holds the refresh token");
    }
    // A failed renewal keeps the last good access token.
    QCOMPARE(later.token().access_token(), renewed.access_token());
}

void tst_OidcDevstack::forgedRedirectIsRefused_data()
{
    QTest::addColumn<QString>("forgery");
    // Each row gets a genuine redirect from a fresh sign-in and changes one part of it, or
    // replaces it with a made-up answer.
    QTest::newRow("wrong state") << "state";
    QTest::newRow("id_token signed by another key") << "key";
    QTest::newRow("id_token for another code") << "code";
    QTest::newRow("provider error, forged state") << "error";
    QTest::newRow("provider error, genuine state") << "denied";
}

void tst_OidcDevstack::forgedRedirectIsRefused()
{
    QFETCH(QString, forgery);
    oidc_config config = makeConfig();
    config.initialize_oidc_client();
    const std::string redirect = browserSignIn(config);
    QVERIFY2(redirect.rfind(kRedirect + "#", 0) == 0, "the browser delivered no redirect of the custom scheme");

    std::string forged;
    // Every forgery is expected to be refused as validation; only the genuine error answer changes
    // this to rejected.
    oidc_error_kind expected = oidc_error_kind::validation;
    if (forgery == "state") {
        // A fresh 32-byte random state matches no pending request.
        forged = withParam(redirect, "state", details::random_urlsafe(32));
    } else if (forgery == "key") {
        // The genuine claims, re-signed by a key the provider never published, under the provider's kid.
        const auto genuine = details::jwt::parse(fragmentParam(redirect, "id_token"));
        // The forger signs under the genuine kid, so the client finds the provider's published key
        // and the signature check is what fails.
        Skyrelay::Test::TestSigner forger(genuine.kid());
        forged = withParam(redirect, "id_token", forger.sign(genuine.claims()));
    } else if (forgery == "code") {
        // A genuine ID token beside another code: c_hash binds them.
        forged = withParam(redirect, "code", "another-code");
    } else if (forgery == "error") {
        // An error answer carrying an unknown state is treated as a mismatched response, not as
        // the provider's refusal.
        forged = kRedirect + "#error=access_denied&state=" + details::random_urlsafe(32);
    } else {
        // Not a forgery: the provider's own error answer to this request.
        forged = kRedirect + "#error=access_denied&error_description=End-User+aborted&state=" + config.state();
        // With the real state the error is the provider's own answer, so it is reported as
        // rejected.
        expected = oidc_error_kind::rejected;
    }
    QCOMPARE(
        failureKind([&] { config.token_from_form_post(web::uri("?" + forged.substr(forged.find('#') + 1))).get(); }),
        expected);
    // No refused redirect may leave an access token behind.
    QVERIFY(!config.token().is_valid_access_token());
}

void tst_OidcDevstack::unreachableIdentityIsANetworkFailure()
{
    oidc_config config = makeConfig();
    config.initialize_oidc_client();
    // This switches the provider off on the stack while the port stays assigned.
    QVERIFY(m_stack.control("/control/identity", {{"down", true}}));

    experimental::oidc_token stored;
    stored.set_refresh_token("kept-refresh-token");
    config.set_token(stored);
    // A refresh against an unreachable provider counts as a network failure, not as an ended
    // session.
    QCOMPARE(failureKind([&] { config.token_from_refresh().get(); }), oidc_error_kind::network);
    // The stored refresh token survives the failure, so it can be retried once the provider is
    // back.
    QCOMPARE(config.token().refresh_token(), std::string("kept-refresh-token"));
    // Discovery on a fresh configuration fails the same way.
    QCOMPARE(failureKind([&] { makeConfig().initialize_oidc_client(); }), oidc_error_kind::network);

    QVERIFY(m_stack.control("/control/identity", {{"down", false}}));
    // A throw here would escape the test function and fail the case, so completing the call shows
    // the provider answers again.
    makeConfig().initialize_oidc_client(); // back on the same port
}

QTEST_GUILESS_MAIN(tst_OidcDevstack)
#include "tst_oidcdevstack.moc"
