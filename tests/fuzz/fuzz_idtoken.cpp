// The id_token check of the OpenID layer: a compact JWS from the provider or from a redirect, read
// before and while its signature and claims are checked.
#include "oidc/oidc_exception.h"
#include "oidc/oidc_jwt.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <cpprest/json.h>

#include <string>

namespace oidc = web::http::oidc::details;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static const oidc::jwk_set keys = [] {
        Skyrelay::Fuzz::setUp();
        // One RSA key (e = 65537, a throwaway 2048-bit modulus).
        const auto document = web::json::value::parse(U(
            R"({"keys":[{"kty":"RSA","kid":"k1","alg":"RS256","use":"sig","e":"AQAB",)"
            R"("n":"rp8XCky6Q7UCgGJc_6T_gzOUcztiQS1h9-IM4VHnfadr_tndYGVK_dDN85j4)"
            R"(TGpW7xuE7BDmUrUZZFeX2lYTTN7-XkMmgIBV9de46HTHxl6klg4A-haKI83jRIQwDF-nypK8NUISGKxk8X0pZCiL7BHZGDGlYB7P9osEvLpgkWk4R1zQ2gAU)"
            R"(V3oltc1kRL0r-LlM4UwLQSt1lyu1935be-8Pn038G9NWkF3giVS8pvUWjNIh-kBI55xUkRAJoEaUT3dvISXDD0fqOQDJuBb8igPKmUJebV9VX3OqPYfZDNwL9OuSzhWGkz3Y6VAx49KFX0UBV8znoz8IL4FMbINR2Q"}]})"));
        return oidc::jwk_set::parse(document);
    }();

    oidc::id_token_expectations expected;
    expected.issuer = "http://127.0.0.1:1";
    expected.client_id = "traffic-desktop";
    expected.nonce = "n-0S6_WzA2Mj";
    expected.now = 1700000000;
    try {
        (void)oidc::validate_id_token(std::string(reinterpret_cast<const char*>(data), size), keys, expected);
    } catch (const web::http::oidc::experimental::oidc_exception&) {
    } catch (const web::json::json_exception&) {
    }
    return 0;
}
