#pragma once

#include <cpprest/json.h>

#include <memory>
#include <string>

namespace Skyrelay::Test
{

// An RSA key made at test time, to sign ID tokens the way a provider does and publish them as a JWKS.
class TestSigner final
{
public:
    explicit TestSigner(std::string kid, int bits = 2048);
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    const std::string& kid() const { return m_kid; }
    web::json::value jwk() const;
    // {"keys": [jwk]}
    web::json::value jwks() const;
    // A compact JWS of `claims` with the header {"alg": alg, "kid": kid} (the signature is RS256 whatever alg says).
    std::string sign(const web::json::value& claims, const std::string& alg = "RS256") const;

private:
    std::string m_kid;
    void* m_pkey; // EVP_PKEY*
};

} // namespace Skyrelay::Test
