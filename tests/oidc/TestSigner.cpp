/*
 * Generates an RSA key pair when constructed and frees it when destroyed. jwk publishes the public
 * modulus and exponent as base64url-encoded big-endian bytes, and jwks wraps that one key in a key
 * set. sign builds a compact JWS: the header and claims are serialized, base64url-encoded and
 * joined by a dot, that text is signed with SHA-256 under the key, and the encoded signature is
 * appended as the third segment.
 */
#include "tests/oidc/TestSigner.h"

#include "oidc/oidc_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace Skyrelay::Test
{

namespace details = web::http::oidc::details;

namespace
{

// Returns a named RSA parameter as unsigned big-endian bytes of minimal length, which is the form
// JWK n and e take, and throws if the key lacks it; the getter allocates the BIGNUM, so it is
// freed here.
std::string bnParam(EVP_PKEY* pkey, const char* name)
{
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1)
        throw std::runtime_error("no RSA parameter");
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes;
}

} // namespace

TestSigner::TestSigner(std::string kid, int bits) : m_kid(std::move(kid)), m_pkey(EVP_RSA_gen(bits))
{
    if (!m_pkey)
        throw std::runtime_error("RSA key generation failed");
}

TestSigner::~TestSigner()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_pkey));
}

web::json::value TestSigner::jwk() const
{
    auto* pkey = static_cast<EVP_PKEY*>(m_pkey);
    web::json::value key = web::json::value::object();
    key["kty"] = web::json::value::string("RSA");
    key["use"] = web::json::value::string("sig");
    key["alg"] = web::json::value::string("RS256");
    key["kid"] = web::json::value::string(m_kid);
    key["n"] = web::json::value::string(details::base64url_encode(bnParam(pkey, OSSL_PKEY_PARAM_RSA_N)));
    key["e"] = web::json::value::string(details::base64url_encode(bnParam(pkey, OSSL_PKEY_PARAM_RSA_E)));
    return key;
}

web::json::value TestSigner::jwks() const
{
    web::json::value set = web::json::value::object();
    set["keys"] = web::json::value::array({jwk()});
    return set;
}

std::string TestSigner::sign(const web::json::value& claims, const std::string& alg) const
{
    web::json::value header = web::json::value::object();
    header["alg"] = web::json::value::string(alg);
    header["kid"] = web::json::value::string(m_kid);
    const std::string input =
        details::base64url_encode(header.serialize()) + "." + details::base64url_encode(claims.serialize());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    std::string signature;
    // The first DigestSign call has a null buffer and only reports the maximum length; the second
    // writes the signature, and the resize after it trims to the length actually written.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(m_pkey)) == 1 &&
        EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
        signature.resize(size);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        signature.resize(size);
    }
    EVP_MD_CTX_free(ctx);
    // An empty signature means the init or the length query failed; the context is already freed,
    // so throwing here does not skip that.
    if (signature.empty())
        throw std::runtime_error("signing failed");
    return input + "." + details::base64url_encode(signature);
}

} // namespace Skyrelay::Test
