// The token endpoint's answer: JSON from the provider (or whoever answers in its place), read into
// the tokens the relay keeps, lifetimes and all.
#include "oidc/oidc_config.h"
#include "oidc/oidc_exception.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <cpprest/json.h>

#include <string>

using web::http::oidc::experimental::oidc_config;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static const bool ready = [] {
        Skyrelay::Fuzz::setUp();
        return true;
    }();
    (void)ready;

    web::json::value answer;
    try {
        answer = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const web::json::json_exception&) {
        return 0;
    }
    if (!answer.is_object())
        return 0; // the client refuses anything else before reading it
    try {
        const auto token = oidc_config::read_token_answer(answer, 1700000000, "previous-refresh", "traffic", 200);
        (void)token.expires_in();
    } catch (const web::http::oidc::experimental::oidc_exception&) {
    }
    return 0;
}
