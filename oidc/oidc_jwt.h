#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// JSON Web Tokens, keys and the ID token checks of the OpenID Connect client (RFC 7515, 7517, 7519;
// OpenID Connect Core 3.1.3.7 and 3.3.2.12).
namespace web::http::oidc::details
{

// A compact JWS split into its parts. parse() throws oidc_exception (validation) on a malformed token.
class jwt
{
public:
    static jwt parse(const std::string& compact);

    const web::json::value& header() const { return m_header; }
    const web::json::value& claims() const { return m_claims; }
    // "header.payload" as signed.
    const std::string& signing_input() const { return m_signing_input; }
    const std::string& signature() const { return m_signature; }
    std::string alg() const;
    std::string kid() const;

private:
    web::json::value m_header;
    web::json::value m_claims;
    std::string m_signing_input;
    std::string m_signature;
};

// An RSA public key held as an OpenSSL 3 EVP_PKEY.
class rsa_public_key
{
public:
    // From a JWK's base64url "n" and "e"; throws oidc_exception (invalid_response) when they do not make an RSA
    // key of at least 2048 bits.
    static std::shared_ptr<rsa_public_key> from_jwk(const web::json::value& jwk);
    // From the raw big-endian modulus and exponent.
    static std::shared_ptr<rsa_public_key> from_components(const std::string& n, const std::string& e);
    ~rsa_public_key();
    rsa_public_key(const rsa_public_key&) = delete;
    rsa_public_key& operator=(const rsa_public_key&) = delete;

    // RSASSA-PKCS1-v1_5 with SHA-256.
    bool verify_rs256(const std::string& data, const std::string& signature) const;
    int bits() const;

private:
    explicit rsa_public_key(void* pkey) : m_pkey(pkey) {}
    void* m_pkey; // EVP_PKEY*
};

// The signing keys of a JWKS document. Keys it cannot use (other types, "use": "enc") are skipped.
class jwk_set
{
public:
    struct entry
    {
        std::string kid;
        std::string alg;
        std::shared_ptr<rsa_public_key> key;
    };

    // Throws oidc_exception (invalid_response) when the document has no "keys" array.
    static jwk_set parse(const web::json::value& document);

    // The key for a token's kid; without a kid the only RSA key. Null when there is none.
    std::shared_ptr<rsa_public_key> find(const std::string& kid) const;
    const std::vector<entry>& entries() const { return m_entries; }

private:
    std::vector<entry> m_entries;
};

// What an ID token must say.
struct id_token_expectations
{
    std::string issuer;
    std::string client_id;
    std::string nonce; // required and compared when not empty
    std::string code;  // the code of the same response: c_hash required and compared when not empty
    int64_t now = 0;   // seconds since the Unix epoch
    int64_t leeway = 60;
};

// Verifies the RS256 signature with `keys` and the claims iss, aud (and azp), exp, iat, sub, nonce and c_hash.
// Returns the claims; throws oidc_exception (validation) naming the failed check.
// A count of seconds (a lifetime, a NumericDate) brought into +-2^40, so sums and differences of a few
// of them never overflow: a number, a decimal text (digits only, with an optional sign; anything else
// is 0) or an integer.
int64_t clamped_seconds(const web::json::number& value);
int64_t clamped_seconds(const std::string& text);
int64_t clamped_seconds(int64_t value);

web::json::value validate_id_token(const std::string& id_token, const jwk_set& keys,
                                   const id_token_expectations& expected);

} // namespace web::http::oidc::details
