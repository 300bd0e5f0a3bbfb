#pragma once

#include <cpprest/uri.h>

#include <cstddef>
#include <string>

// Small protocol helpers of the OpenID Connect client. Byte strings travel as std::string.
namespace web::http::oidc::details
{

// base64url without padding (RFC 4648 section 5, as JOSE uses it).
std::string base64url_encode(const std::string& bytes);
// Accepts the text with or without '=' padding; false on any other character or an impossible length.
bool base64url_decode(const std::string& text, std::string& bytes);
// Standard base64 with padding (for HTTP Basic).
std::string base64_encode(const std::string& bytes);

std::string sha256(const std::string& bytes);
// `bytes` random bytes from OpenSSL's CSPRNG, base64url-encoded: for state, nonce and the PKCE verifier.
std::string random_urlsafe(std::size_t bytes);
// RFC 7636 4.2: BASE64URL(SHA256(ASCII(code_verifier))).
std::string pkce_s256_challenge(const std::string& code_verifier);
// OpenID Connect Core 3.3.2.11: base64url of the left half of SHA-256 of the code (RS256, PS256, ES256).
std::string c_hash(const std::string& code);
// Compares without an early exit, for secrets such as state.
bool constant_time_equals(const std::string& a, const std::string& b);

// application/x-www-form-urlencoded (RFC 6749 appendix B): unreserved kept, space as '+', the rest %XX.
std::string form_urlencode(const std::string& text);
// Reverses it: '+' as space, %XX decoded; false on a malformed escape.
bool form_urldecode(const std::string& text, std::string& decoded);
// "Basic " + base64(form_urlencode(id) ":" form_urlencode(secret)) (RFC 6749 2.3.1).
std::string basic_authorization(const std::string& client_id, const std::string& client_secret);

// 127.0.0.1 (all of 127/8), localhost, ::1.
bool is_loopback_host(const std::string& host);
// https anywhere, plain http for loopback hosts only; throws oidc_exception (validation) otherwise.
void require_secure_uri(const web::uri& uri, const char* what);

// A secret as it may appear in texts: its first 8 characters and its length, e.g. "eyJhbGci…(812)".
std::string fingerprint(const std::string& secret);

} // namespace web::http::oidc::details
