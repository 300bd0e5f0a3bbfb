// Reading claims out of a token payload (the relay's reader) and parsing a compact JWT (the OpenID
// layer's): both see whatever a provider or a forged redirect hands over.
#include "netlib/authentication/JwtTokenUtilities.h"
#include "oidc/oidc_exception.h"
#include "oidc/oidc_jwt.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <cpprest/json.h>

#include <string>

using Orvane::Library::Authentication::JwtTokenUtilities;
namespace oidc = web::http::oidc::details;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static const bool ready = [] {
        Skyrelay::Fuzz::setUp();
        return true;
    }();
    (void)ready;

    const std::string text(reinterpret_cast<const char*>(data), size);
    const JwtTokenUtilities claims(nullptr, QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    for (const char* name : {"sub", "exp", "iat", "email", "given_name"})
        (void)claims.getValue(QLatin1String(name));

    try {
        (void)oidc::jwt::parse(text);
    } catch (const web::http::oidc::experimental::oidc_exception&) {
    } catch (const web::json::json_exception&) {
    }
    return 0;
}
