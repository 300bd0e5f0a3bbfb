/*
 * Parses compact JWTs, builds RSA public keys from JWKS documents through OpenSSL 3, and checks ID
 * tokens against them. validate_id_token drives the flow. jwt::parse splits and decodes the token,
 * and jwk_set::find picks a key by kid from the set that jwk_set::parse built.
 * rsa_public_key::verify_rs256 then checks the signature over the received header.payload text,
 * and the claims are compared in turn with id_token_expectations. Malformed tokens and failed
 * checks throw oidc_exception (validation); unusable key documents throw it as invalid_response.
 * The clamped_seconds overloads bound times to ±2^40 so the expiry arithmetic cannot overflow.
 */
#include "oidc/oidc_jwt.h"

#include "oidc/oidc_crypto.h"
#include "oidc/oidc_exception.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace web::http::oidc::details
{

using experimental::oidc_error_kind;
using experimental::oidc_exception;

namespace
{

// Marked noreturn so callers such as parseSegment can end a path with fail() without a return
// statement after it.
[[noreturn]] void fail(oidc_error_kind kind, const std::string& message)
{
    throw oidc_exception(kind, message);
}

// Decodes one base64url segment and parses it as a JSON object; every failure becomes
// oidc_exception (validation), and `what` names the segment in the message.
web::json::value parseSegment(const std::string& segment, const char* what)
{
    std::string decoded;
    if (!base64url_decode(segment, decoded))
        fail(oidc_error_kind::validation, std::string("the JWT's ") + what + " is not base64url");
    try {
        web::json::value value = web::json::value::parse(decoded);
        // The fail here throws oidc_exception, not json_exception, so the catch below lets it
        // through and the message stays "not a JSON object".
        if (!value.is_object())
            fail(oidc_error_kind::validation, std::string("the JWT's ") + what + " is not a JSON object");
        return value;
    } catch (const web::json::json_exception&) {
        fail(oidc_error_kind::validation, std::string("the JWT's ") + what + " is not JSON");
    }
}

// Returns an empty string when the value is not an object or the field is missing or not a string,
// so callers treat empty and absent alike.
std::string stringField(const web::json::value& object, const std::string& name)
{
    if (object.is_object() && object.has_string_field(name))
        return object.at(name).as_string();
    return {};
}

// unique_ptr deleters, so every OpenSSL object is freed when from_components or verify_rs256
// leaves early by throwing or returning.
struct BnFree
{
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBldFree
{
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree
{
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

jwt jwt::parse(const std::string& compact)
{
    // Exactly two dots are accepted: "h.p.s" gives first 1 and second 3, and any further dot after
    // second is refused.
    const std::size_t first = compact.find('.');
    const std::size_t second = first == std::string::npos ? std::string::npos : compact.find('.', first + 1);
    if (second == std::string::npos || compact.find('.', second + 1) != std::string::npos)
        fail(oidc_error_kind::validation, "the JWT does not have three parts");
    jwt token;
    token.m_header = parseSegment(compact.substr(0, first), "header");
    token.m_claims = parseSegment(compact.substr(first + 1, second - first - 1), "payload");
    if (!base64url_decode(compact.substr(second + 1), token.m_signature))
        fail(oidc_error_kind::validation, "the JWT's signature is not base64url");
    // Keeps the received base64url text up to the second dot rather than re-encoding the parsed
    // JSON, because the signature covers exactly those bytes.
    token.m_signing_input = compact.substr(0, second);
    return token;
}

std::string jwt::alg() const
{
    return stringField(m_header, "alg");
}

std::string jwt::kid() const
{
    return stringField(m_header, "kid");
}

std::shared_ptr<rsa_public_key> rsa_public_key::from_jwk(const web::json::value& jwk)
{
    // A missing field reaches base64url_decode as an empty string; the n.empty() and e.empty()
    // tests refuse that before OpenSSL sees it.
    std::string n;
    std::string e;
    if (!base64url_decode(stringField(jwk, "n"), n) || !base64url_decode(stringField(jwk, "e"), e) || n.empty() ||
        e.empty())
        fail(oidc_error_kind::invalid_response, "an RSA key of the JWKS lacks a usable \"n\" or \"e\"");
    return from_components(n, e);
}

std::shared_ptr<rsa_public_key> rsa_public_key::from_components(const std::string& n, const std::string& e)
{
    // BN_bin2bn reads the bytes as an unsigned big-endian number; a null result is caught below
    // together with the builder failures.
    std::unique_ptr<BIGNUM, BnFree> bn_n(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr));
    std::unique_ptr<BIGNUM, BnFree> bn_e(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bn_n || !bn_e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
        fail(oidc_error_kind::invalid_response, "could not build an RSA key");
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    // Builds a public-only key from n and e; until the next statement pkey is owned by no wrapper.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || pkey == nullptr)
        fail(oidc_error_kind::invalid_response, "could not build an RSA key");
    // The object takes ownership of pkey and frees it in its destructor, so if the size check
    // throws, the shared_ptr still releases the key.
    std::shared_ptr<rsa_public_key> key(new rsa_public_key(pkey));
    // Counts the modulus size: a 1024-bit key gives bits() 1024 and is refused.
    if (key->bits() < 2048)
        fail(oidc_error_kind::invalid_response,
             "refused an RSA key of " + std::to_string(key->bits()) + " bits (2048 at least)");
    return key;
}

rsa_public_key::~rsa_public_key()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_pkey));
}

int rsa_public_key::bits() const
{
    return EVP_PKEY_get_bits(static_cast<EVP_PKEY*>(m_pkey));
}

bool rsa_public_key::verify_rs256(const std::string& data, const std::string& signature) const
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // A failed context setup counts as a failed verification instead of throwing.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(m_pkey)) != 1)
        return false;
    // EVP_DigestVerify returns 1 on a match, 0 on a mismatch and a negative value on error; only 1
    // counts as success.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

jwk_set jwk_set::parse(const web::json::value& document)
{
    if (!document.is_object() || !document.has_array_field("keys"))
        fail(oidc_error_kind::invalid_response, "the JWKS has no \"keys\" array");
    jwk_set set;
    for (const auto& jwk : document.at("keys").as_array()) {
        // Keeps only RSA keys whose use is absent or "sig" and whose alg is absent or "RS256";
        // other keys are skipped without error.
        if (stringField(jwk, "kty") != "RSA")
            continue;
        const std::string use = stringField(jwk, "use");
        if (!use.empty() && use != "sig")
            continue;
        const std::string alg = stringField(jwk, "alg");
        if (!alg.empty() && alg != "RS256")
            continue;
        try {
            // A key that from_jwk rejects, such as one under 2048 bits, is dropped by the catch,
            // and parsing goes on.
            set.m_entries.push_back({stringField(jwk, "kid"), alg, rsa_public_key::from_jwk(jwk)});
        } catch (const oidc_exception&) {
            // A key this client cannot use does not spoil the others.
        }
    }
    return set;
}

std::shared_ptr<rsa_public_key> jwk_set::find(const std::string& kid) const
{
    // Without a kid, a key is returned only when the set holds exactly one entry; with several,
    // the choice would be ambiguous, so null.
    if (kid.empty())
        return m_entries.size() == 1 ? m_entries.front().key : nullptr;
    // The first entry with a matching kid wins; later duplicates are never reached.
    for (const auto& entry : m_entries) {
        if (entry.kid == kid)
            return entry.key;
    }
    return nullptr;
}

namespace
{
// 2^40 seconds is over 34,000 years, beyond any real time, yet a sum or difference of a few such
// values stays far inside int64_t.
constexpr int64_t kMaxSeconds = int64_t(1) << 40;
} // namespace

int64_t clamped_seconds(int64_t value)
{
    return std::clamp<int64_t>(value, -kMaxSeconds, kMaxSeconds);
}

int64_t clamped_seconds(const web::json::number& value)
{
    if (value.is_int64())
        return clamped_seconds(value.to_int64());
    // A uint64 above 2^40 could not be cast to int64_t safely, so it maps straight to the maximum.
    if (value.is_uint64())
        return value.to_uint64() > static_cast<uint64_t>(kMaxSeconds) ? kMaxSeconds
                                                                      : static_cast<int64_t>(value.to_uint64());
    const double number = value.to_double();
    if (std::isnan(number))
        return 0;
    // Compared as a double before any conversion: a cast of an out-of-range double is undefined.
    if (number >= static_cast<double>(kMaxSeconds))
        return kMaxSeconds;
    if (number <= -static_cast<double>(kMaxSeconds))
        return -kMaxSeconds;
    // A fractional NumericDate truncates toward zero: 1700000000.9 gives 1700000000.
    return static_cast<int64_t>(number);
}

// Parses by hand: one optional sign, then digits only; "", "-", "12a" and " 5" all give 0.
int64_t clamped_seconds(const std::string& text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    if (i == text.size())
        return 0;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        // Once value reaches 2^40, further digits are still checked but not added, so
        // "99999999999999999999" cannot overflow and clamps to 2^40.
        if (value < kMaxSeconds)
            value = value * 10 + (text[i] - '0');
    }
    return clamped_seconds(negative ? -value : value);
}

web::json::value validate_id_token(const std::string& id_token, const jwk_set& keys,
                                   const id_token_expectations& expected)
{
    // The signature is verified before any claim is read, so no claim of an unverified token is
    // used.
    const jwt token = jwt::parse(id_token);
    // Only RS256: "none", HMAC with a public key as secret and every other algorithm are refused.
    if (token.alg() != "RS256")
        fail(oidc_error_kind::validation, "the ID token is signed with \"" + token.alg() + "\", not RS256");
    const auto key = keys.find(token.kid());
    if (!key)
        fail(oidc_error_kind::validation, "no key of the provider matches the ID token's kid \"" + token.kid() + "\"");
    if (!key->verify_rs256(token.signing_input(), token.signature()))
        fail(oidc_error_kind::validation, "the ID token's signature does not verify");

    const web::json::value& claims = token.claims();
    if (stringField(claims, "iss") != expected.issuer)
        fail(oidc_error_kind::validation,
             "the ID token's issuer \"" + stringField(claims, "iss") + "\" is not \"" + expected.issuer + "\"");

    // aud: the client must be among the audiences; with several, azp must name the client.
    bool audienceMatches = false;
    // Counts every array element, string or not, so ["x", 5] counts as 2 and then requires azp.
    std::size_t audiences = 0;
    if (claims.has_string_field("aud")) {
        audiences = 1;
        audienceMatches = claims.at("aud").as_string() == expected.client_id;
    } else if (claims.has_array_field("aud")) {
        for (const auto& aud : claims.at("aud").as_array()) {
            ++audiences;
            if (aud.is_string() && aud.as_string() == expected.client_id)
                audienceMatches = true;
        }
    }
    if (!audienceMatches)
        fail(oidc_error_kind::validation, "the ID token is not meant for client \"" + expected.client_id + "\"");
    const std::string azp = stringField(claims, "azp");
    // aud ["c","o"] without azp fails, aud "c" with azp "o" fails, and aud "c" without azp passes,
    // for client "c".
    if ((audiences > 1 || !azp.empty()) && azp != expected.client_id)
        fail(oidc_error_kind::validation, "the ID token's azp is not \"" + expected.client_id + "\"");

    if (!claims.has_number_field("exp"))
        fail(oidc_error_kind::validation, "the ID token has no expiry");
    // A NumericDate may carry a fraction.
    const int64_t exp = clamped_seconds(claims.at("exp").as_number());
    // With leeway 60, exp 1000 passes at now 1059 and fails at now 1060; clamping exp keeps exp +
    // leeway from overflowing.
    if (exp + expected.leeway <= expected.now)
        fail(oidc_error_kind::validation, "the ID token expired " + std::to_string(expected.now - exp) + " s ago");
    // iat must be present as a number; its value is not compared.
    if (!claims.has_number_field("iat"))
        fail(oidc_error_kind::validation, "the ID token has no issue time");
    if (stringField(claims, "sub").empty())
        fail(oidc_error_kind::validation, "the ID token names no subject");

    // The nonce check runs only when a nonce is expected; a missing claim reads as empty and
    // cannot equal a non-empty nonce.
    if (!expected.nonce.empty() && !constant_time_equals(stringField(claims, "nonce"), expected.nonce))
        fail(oidc_error_kind::validation, "the ID token's nonce does not match the request");
    // c_hash ties the ID token to the code of the same response; when a code is given the claim is
    // mandatory.
    if (!expected.code.empty()) {
        const std::string claimed = stringField(claims, "c_hash");
        if (claimed.empty())
            fail(oidc_error_kind::validation, "the ID token has no c_hash for the code");
        if (!constant_time_equals(claimed, c_hash(expected.code)))
            fail(oidc_error_kind::validation, "the ID token's c_hash does not match the code");
    }
    // Returns a copy, since token and its claims are destroyed when the function returns.
    return claims;
}

} // namespace web::http::oidc::details
