// The protocol pieces of the OpenID Connect client that need no provider: encodings, PKCE, c_hash, client
// authentication, the loopback rule, and the ID token checks against keys made here.
#include "oidc/oidc_crypto.h"
#include "oidc/oidc_exception.h"
#include "oidc/oidc_jwt.h"
#include "tests/oidc/TestSigner.h"

#include <QtTest>
#include <cmath>
#include <limits>

using namespace web::http::oidc;
using experimental::oidc_error_kind;
using experimental::oidc_exception;
using Skyrelay::Test::TestSigner;

namespace
{

// Each ID token in this file is built from these values, and the validator's expectations are set
// to the same ones.
const std::string kIssuer = "http://127.0.0.1:4100";
const std::string kClient = "traffic-desktop";
const std::string kNonce = "n-0S6_WzA2Mj";
const std::string kCode = "Qcb0Orv1zh30vL1MPRsbm-diHiMwcLyZvn1arpZv-Jxf_11jnpEX3Tgfvk";
// A fixed clock: expiry checks use expected.now, not the real time, so every row gives the same
// result on any day.
const int64_t kNow = 1700000000;

QByteArray bytes(const std::string& s)
{
    // The explicit size keeps embedded NUL bytes that the std::string may contain.
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

web::json::value goodClaims()
{
    web::json::value claims = web::json::value::object();
    claims["iss"] = web::json::value::string(kIssuer);
    claims["sub"] = web::json::value::string("pilot-0001");
    claims["aud"] = web::json::value::string(kClient);
    // Expiry is ten minutes after kNow and issue time five seconds before it, so an unchanged
    // token is valid.
    claims["exp"] = web::json::value::number(kNow + 600);
    claims["iat"] = web::json::value::number(kNow - 5);
    claims["nonce"] = web::json::value::string(kNonce);
    // The c_hash is derived from kCode, so it binds the token to the code placed in expected.code.
    claims["c_hash"] = web::json::value::string(details::c_hash(kCode));
    return claims;
}

} // namespace

class tst_OidcProtocol : public QObject
{
    Q_OBJECT

private slots:
    void base64url_data();
    void base64url();
    void base64urlRefusesGarbage_data();
    void base64urlRefusesGarbage();
    void pkceAndHashes();
    void clientAuthentication();
    void formDecoding();
    void secureUri_data();
    void secureUri();
    void fingerprintHidesSecret();
    void keySet();
    void idToken_data();
    void idToken();
    void clampedSeconds_data();
    void clampedSeconds();
};

void tst_OidcProtocol::base64url_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("encoded");
    // RFC 4648 test vectors, without padding, plus the two characters that differ from base64.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("f") << QByteArray("f") << QByteArray("Zg");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg");
    QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE");
    QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
    // The bits of fb ff bf split into the 6-bit groups 62, 63, 62, 63, and these indices give '-'
    // and '_' in base64url.
    QTest::newRow("url alphabet") << QByteArray("\xfb\xff\xbf", 3) << QByteArray("-_-_");
}

void tst_OidcProtocol::base64url()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, encoded);
    QCOMPARE(bytes(details::base64url_encode(plain.toStdString())), encoded);
    std::string decoded;
    QVERIFY(details::base64url_decode(encoded.toStdString(), decoded));
    QCOMPARE(bytes(decoded), plain);
    // Padded input is accepted too.
    QByteArray padded = encoded;
    // For example "Zg" becomes "Zg==" and "Zm8" becomes "Zm8=". An input whose length is already a
    // multiple of 4 is left unchanged.
    while (padded.size() % 4 != 0)
        padded += '=';
    QVERIFY(details::base64url_decode(padded.toStdString(), decoded));
    QCOMPARE(bytes(decoded), plain);
}

void tst_OidcProtocol::base64urlRefusesGarbage_data()
{
    QTest::addColumn<QByteArray>("text");
    // A single character carries only six bits, too few for one byte.
    QTest::newRow("one char") << QByteArray("Z");
    QTest::newRow("standard alphabet") << QByteArray("ab+/");
    QTest::newRow("space") << QByteArray("Zm9 v");
    // The padded length must be a multiple of 4, and three characters are not.
    QTest::newRow("bad padding") << QByteArray("Zg=");
    QTest::newRow("three pads") << QByteArray("Z===");
    // 'Z' and 'g' give 'f' with four zero bits left over. 'h' leaves those four bits as 0001, so a
    // canonical decoder refuses it.
    QTest::newRow("stray bits") << QByteArray("Zh");
    // The explicit size keeps the embedded NUL, which would otherwise cut the text off at "Zm".
    QTest::newRow("nul") << QByteArray("Zm\0v", 4);
}

void tst_OidcProtocol::base64urlRefusesGarbage()
{
    QFETCH(QByteArray, text);
    // On failure the output must keep its old value, not hold partly decoded bytes.
    std::string decoded = "untouched";
    QVERIFY(!details::base64url_decode(text.toStdString(), decoded));
    QCOMPARE(decoded, std::string("untouched"));
}

void tst_OidcProtocol::pkceAndHashes()
{
    // RFC 7636 appendix B.
    QCOMPARE(details::pkce_s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
             std::string("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // OpenID Connect Core appendix A.4 (code id_token response).
    QCOMPARE(details::c_hash(kCode), std::string("LDktKdoQak3Pk0cnXxCltA"));
    // 32 random bytes: a 43-character verifier (RFC 7636 4.1 wants 43 to 128), never twice the same.
    const std::string a = details::random_urlsafe(32);
    const std::string b = details::random_urlsafe(32);
    // 32 bytes are 256 bits, and 256 / 6 = 42.67, which rounds up to 43 unpadded characters.
    QCOMPARE(a.size(), std::size_t(43));
    QVERIFY(a != b);
    std::string raw;
    QVERIFY(details::base64url_decode(a, raw));
    QCOMPARE(raw.size(), std::size_t(32));
}

void tst_OidcProtocol::clientAuthentication()
{
    // RFC 6749 2.3.1's example, and special characters form-encoded before base64 as it requires.
    QCOMPARE(details::basic_authorization("s6BhdRkqt3", "7Fjfp0ZBr1KtDRbnfVdmIw"),
             std::string("Basic czZCaGRSa3F0Mzo3RmpmcDBaQnIxS3REUmJuZlZkbUl3"));
    // The id and secret are each form-encoded first (space as '+', ':' as %3A, '&' as %26, '%' as
    // %25), then joined with ':' and base64-encoded.
    QCOMPARE(details::basic_authorization("a b", "p:ss&%"), "Basic " + details::base64_encode("a+b:p%3Ass%26%25"));
}

void tst_OidcProtocol::formDecoding()
{
    std::string out;
    // '+' decodes to a space, %2B to a literal '+', and the lowercase %3d is accepted as '='.
    QVERIFY(details::form_urldecode("a+b%2Bc%3d%7E", out));
    QCOMPARE(out, std::string("a b+c=~"));
    // A truncated escape and non-hex digits are both refused.
    QVERIFY(!details::form_urldecode("abc%2", out));
    QVERIFY(!details::form_urldecode("abc%zz", out));
    const std::string odd = "x y+z&=%/\xC3\xA9";
    // Round trip through the form encoding, including the two UTF-8 bytes of é and every reserved
    // character.
    QVERIFY(details::form_urldecode(details::form_urlencode(odd), out));
    QCOMPARE(out, odd);
}

void tst_OidcProtocol::secureUri_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https") << "https://id.example.org/" << true;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:4100" << true;
    QTest::newRow("http 127.1.2.3") << "http://127.1.2.3/x" << true;
    // Host names are compared without regard to case.
    QTest::newRow("http localhost") << "http://LocalHost:8080/" << true;
    QTest::newRow("http ::1") << "http://[::1]:8080/" << true;
    QTest::newRow("http remote") << "http://id.example.org/" << false;
    // The host only begins with a loopback address; it is a domain name, so it is refused.
    QTest::newRow("http 127 lookalike") << "http://127.0.0.1.evil.example/" << false;
    // A private network address is not loopback and is not accepted over http.
    QTest::newRow("http 10/8") << "http://10.0.0.1/" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/" << false;
}

void tst_OidcProtocol::secureUri()
{
    QFETCH(QString, uri);
    QFETCH(bool, accepted);
    try {
        details::require_secure_uri(web::uri(uri.toStdString()), "identity service");
        QVERIFY(accepted);
    } catch (const oidc_exception& e) {
        QVERIFY2(!accepted, e.what());
        QCOMPARE(e.kind(), oidc_error_kind::validation);
    }
}

void tst_OidcProtocol::fingerprintHidesSecret()
{
    const std::string secret = "eyJhbGciOiJSUzI1NiJ9.secret-part-of-the-token";
    const std::string shown = details::fingerprint(secret);
    // The fingerprint shows the first eight characters and the length in parentheses, never the
    // rest.
    QVERIFY(shown.rfind("eyJhbGci", 0) == 0);
    QVERIFY(shown.find("secret-part") == std::string::npos);
    QVERIFY(shown.find("(" + std::to_string(secret.size()) + ")") != std::string::npos);
}

void tst_OidcProtocol::keySet()
{
    TestSigner signer("sig-1");
    // This 1024-bit key must be refused as too short.
    TestSigner weak("weak", 1024);
    web::json::value doc = web::json::value::object();
    web::json::value enc = signer.jwk();
    enc["use"] = web::json::value::string("enc");
    enc["kid"] = web::json::value::string("enc-1");
    web::json::value ec = web::json::value::object();
    ec["kty"] = web::json::value::string("EC");
    ec["kid"] = web::json::value::string("ec-1");
    web::json::value broken = signer.jwk();
    broken["kid"] = web::json::value::string("broken");
    // "!!" is not base64url, so the modulus cannot be decoded.
    broken["n"] = web::json::value::string("!!");
    // The usable key comes last, so skipping the entries before it must not stop the parse.
    doc["keys"] = web::json::value::array({enc, ec, weak.jwk(), broken, signer.jwk()});
    const auto set = details::jwk_set::parse(doc);
    // Only the usable signing key remains: encryption keys, other key types, short and broken keys are skipped.
    QCOMPARE(set.entries().size(), std::size_t(1));
    QVERIFY(set.find("sig-1"));
    QCOMPARE(set.find("sig-1")->bits(), 2048);
    // An empty kid resolves to the key only because the set holds exactly one.
    QVERIFY(set.find("") != nullptr); // the only key serves a token without kid
    QVERIFY(!set.find("enc-1"));
    QVERIFY(!set.find("weak"));

    // A document with no "keys" member is refused, not read as an empty set.
    QVERIFY_EXCEPTION_THROWN(details::jwk_set::parse(web::json::value::object()), oidc_exception);
}

void tst_OidcProtocol::idToken_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid") << "" << true;
    // The leeway is 60 seconds: 30 seconds past expiry passes, 120 does not.
    QTest::newRow("expired within leeway") << "exp=-30" << true;
    // When aud is a list, azp must name this client.
    QTest::newRow("audience list with azp") << "aud=list+azp" << true;
    QTest::newRow("expired") << "exp=-120" << false;
    QTest::newRow("no exp") << "exp=none" << false;
    QTest::newRow("other issuer") << "iss=http://127.0.0.1:9999" << false;
    QTest::newRow("other audience") << "aud=someone-else" << false;
    QTest::newRow("audience list without azp") << "aud=list" << false;
    QTest::newRow("nonce mismatch") << "nonce=other" << false;
    QTest::newRow("nonce missing") << "nonce=none" << false;
    QTest::newRow("c_hash of another code") << "c_hash=other" << false;
    QTest::newRow("c_hash missing") << "c_hash=none" << false;
    QTest::newRow("no subject") << "sub=none" << false;
    QTest::newRow("signed by another key") << "key=other" << false;
    QTest::newRow("alg none") << "alg=none" << false;
    QTest::newRow("alg HS256") << "alg=HS256" << false;
    QTest::newRow("payload tampered") << "tamper" << false;
    QTest::newRow("unknown kid") << "kid=unknown" << false;
    QTest::newRow("two parts") << "truncate" << false;
    // Extreme expiry times are clamped, never overflowed (the sanitizer build aborts on overflow).
    QTest::newRow("exp 2^63-1") << "exp=max" << true;
    QTest::newRow("exp -2^63") << "exp=min" << false;
    QTest::newRow("exp 1e300") << "exp=huge-double" << true;
    QTest::newRow("exp 2^64-1") << "exp=max-unsigned" << true;
}

void tst_OidcProtocol::idToken()
{
    QFETCH(QString, change);
    QFETCH(bool, accepted);
    // Static signers make key generation run once for all rows, not once per row.
    static TestSigner signer("provider-key");
    // The kid matches the published key but the key material differs, so only the signature check
    // can catch it.
    static TestSigner other("provider-key"); // same kid, different key: a forger's token
    static TestSigner stranger("stranger");

    web::json::value claims = goodClaims();
    const TestSigner* key = &signer;
    std::string alg = "RS256";
    const QString name = change.section('=', 0, 0);
    // section(1) takes everything after the first '=', so the value may itself contain '=' or ':'.
    const std::string value = change.section('=', 1).toStdString();
    if (name == "exp" && value == "max")
        claims["exp"] = web::json::value::number(std::numeric_limits<int64_t>::max());
    else if (name == "exp" && value == "min")
        claims["exp"] = web::json::value::number(std::numeric_limits<int64_t>::min());
    else if (name == "exp" && value == "huge-double")
        claims["exp"] = web::json::value::number(1e300);
    else if (name == "exp" && value == "max-unsigned")
        claims["exp"] = web::json::value::number(std::numeric_limits<uint64_t>::max());
    else if (name == "exp")
        value == "none" ? void(claims.erase("exp"))
                        : void(claims["exp"] = web::json::value::number(kNow + std::stoi(value)));
    else if (name == "iss")
        claims["iss"] = web::json::value::string(value);
    else if (name == "aud" && value == "list+azp") {
        claims["aud"] = web::json::value::array({web::json::value::string(kClient), web::json::value::string("urn:x")});
        claims["azp"] = web::json::value::string(kClient);
    } else if (name == "aud" && value == "list")
        claims["aud"] = web::json::value::array({web::json::value::string(kClient), web::json::value::string("urn:x")});
    else if (name == "aud")
        claims["aud"] = web::json::value::string(value);
    else if (name == "nonce" || name == "c_hash" || name == "sub")
        value == "none" ? void(claims.erase(name.toStdString()))
                        : void(claims[name.toStdString()] = web::json::value::string(value));
    else if (name == "key")
        key = &other;
    else if (name == "kid")
        key = &stranger;
    else if (name == "alg")
        alg = value;

    // An alg other than RS256 goes into the header as given; the validator must refuse "none" and
    // HS256 whatever the signature part holds.
    std::string token = key->sign(claims, alg);
    if (change == "tamper") {
        web::json::value forged = claims;
        forged["sub"] = web::json::value::string("someone-else");
        const std::size_t first = token.find('.');
        const std::size_t second = token.find('.', first + 1);
        // The header and signature are kept and only the payload is swapped, so the signature no
        // longer matches the signed bytes.
        token = token.substr(0, first + 1) + details::base64url_encode(forged.serialize()) + token.substr(second);
    } else if (change == "truncate") {
        // Dropping the signature leaves only two dot-separated parts.
        token = token.substr(0, token.rfind('.'));
    }

    details::id_token_expectations expected;
    expected.issuer = kIssuer;
    expected.client_id = kClient;
    expected.nonce = kNonce;
    expected.code = kCode;
    expected.now = kNow;
    expected.leeway = 60;
    // The key set holds only `signer`. `stranger`'s kid is therefore unknown, and `other` is found
    // under a kid that does not match its key.
    const auto keys = details::jwk_set::parse(signer.jwks());
    try {
        const web::json::value result = details::validate_id_token(token, keys, expected);
        QVERIFY2(accepted, "an ID token that should fail was accepted");
        QCOMPARE(result.at("sub").as_string(), std::string("pilot-0001"));
    } catch (const oidc_exception& e) {
        QVERIFY2(!accepted, e.what());
        QCOMPARE(e.kind(), oidc_error_kind::validation);
        // The text names the failed check, never the token.
        QVERIFY(std::string(e.what()).find(token.substr(0, 40)) == std::string::npos);
    }
}

void tst_OidcProtocol::clampedSeconds_data()
{
    QTest::addColumn<QString>("text"); // a decimal text, as some providers send expires_in
    QTest::addColumn<qint64>("seconds");
    // Every value is clamped into plus or minus 2^40 seconds.
    const qint64 max = qint64(1) << 40;
    QTest::newRow("plain") << "3600" << qint64(3600);
    QTest::newRow("signed") << "+60" << qint64(60);
    QTest::newRow("negative") << "-5" << qint64(-5);
    QTest::newRow("2^63-1") << "9223372036854775807" << max;
    QTest::newRow("20 digits") << "99999999999999999999" << max;
    QTest::newRow("minus 20 digits") << "-99999999999999999999" << -max;
    // A trailing non-digit makes the whole text invalid, giving 0 rather than the digits before
    // it.
    QTest::newRow("not a number") << "3600s" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("sign only") << "-" << qint64(0);
}

void tst_OidcProtocol::clampedSeconds()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    QCOMPARE(qint64(details::clamped_seconds(text.toStdString())), seconds);
    // The overload for a number clamps int64 min to -2^40 rather than negating it.
    QCOMPARE(qint64(details::clamped_seconds(std::numeric_limits<int64_t>::min())), -(qint64(1) << 40));
    // NaN gives 0, and -1e300 clamps to the lower bound.
    QCOMPARE(qint64(details::clamped_seconds(web::json::value::number(std::nan("")).as_number())), qint64(0));
    QCOMPARE(qint64(details::clamped_seconds(web::json::value::number(-1e300).as_number())), -(qint64(1) << 40));
}

QTEST_GUILESS_MAIN(tst_OidcProtocol)
#include "tst_oidcprotocol.moc"
