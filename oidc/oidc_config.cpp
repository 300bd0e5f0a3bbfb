/*
 * Implements an OpenID Connect client on cpprestsdk: discovery, the authorization request with
 * state, nonce and PKCE, the code exchange and refresh at the token endpoint, and ID token
 * validation against the provider's key set. initialize_oidc_client must succeed first, because it
 * fills m_metadata, which the later steps read. build_authorization_uri stores the pending
 * request's secrets, and token_from_form_post or token_from_redirected_uri use them up once.
 * post_token_request then sends the body through send; when an ID token comes back, it validates
 * that token before m_token and the claims are replaced. Failures surface as oidc_exception,
 * classified by throw_for_status or by the check that failed.
 */
#include "oidc/oidc_config.h"

#include "oidc/oidc_crypto.h"
#include "oidc/oidc_jwt.h"

#include <cpprest/http_client.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace web::http::oidc::experimental
{

using details::oidc_strings;

namespace
{

constexpr std::size_t kRandomBytes = 32; // state, nonce and PKCE verifier: 256 bits each
// The length after which quoted() stops and appends an ellipsis.
constexpr std::size_t kMaxQuotedText = 200;

struct http_result
{
    int status = 0;
    std::string body;
};

// Removes every trailing slash, e.g. "a//" becomes "a".
std::string strip_trailing_slash(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// Characters that can make up a token or a base64 value; quoted() fingerprints long runs of them.
bool is_token_char(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '=' || c == '%' ||
           c == '/';
}

// Provider texts quoted in messages: short, printable, and without secrets. A provider may echo the
// request (the refresh token, the code) in its error description, so every run of token characters long
// enough to be a credential is shown as a fingerprint: its first 8 characters and its length.
std::string quoted(const std::string& text)
{
    constexpr std::size_t kSecretLength = 20;
    std::string out;
    std::size_t i = 0;
    // The length check runs once per run, so out can pass kMaxQuotedText by one short run or one
    // fingerprint before the loop stops.
    while (i < text.size() && out.size() < kMaxQuotedText) {
        std::size_t end = i;
        while (end < text.size() && is_token_char(static_cast<unsigned char>(text[end])))
            ++end;
        // A run of 20 or more is cut to its first 8 characters and its length. For example,
        // "code=abcdefghijklmnopqrstuvwxyz" is 31 token characters ('=' counts) and becomes
        // "code=abc...(31)".
        if (end - i >= kSecretLength) {
            out += text.substr(i, 8) + "...(" + std::to_string(end - i) + ")";
            i = end;
            continue;
        }
        // A character outside a token run is taken alone, so the loop always advances.
        if (end == i)
            ++end;
        for (; i < end; ++i)
            out += std::isprint(static_cast<unsigned char>(text[i])) ? text[i] : '?';
    }
    // Any text left unread is marked by a trailing ellipsis.
    if (i < text.size())
        out += "...";
    return out;
}

std::string string_field(const web::json::value& object, const std::string& name)
{
    // A missing field, a non-string field or a non-object value yields an empty string, so callers
    // test for empty instead of catching.
    if (object.is_object() && object.has_string_field(name))
        return object.at(name).as_string();
    return {};
}

std::vector<std::string> string_array(const web::json::value& object, const std::string& name)
{
    std::vector<std::string> values;
    // Items that are not strings are skipped.
    if (object.is_object() && object.has_array_field(name)) {
        for (const auto& item : object.at(name).as_array()) {
            if (item.is_string())
                values.push_back(item.as_string());
        }
    }
    return values;
}

std::string normalize_scope(const std::string& scope)
{
    std::vector<std::string> tokens;
    std::string current;
    // The appended space makes the last token flush through the same branch as the others.
    for (const char c : scope + " ") {
        // Space and plus both separate, and a repeat keeps its first place. For example,
        // "profile+email profile" gives profile, email, and then openid is put first: "openid
        // profile email".
        if (c == ' ' || c == '+') {
            if (!current.empty() && std::find(tokens.begin(), tokens.end(), current) == tokens.end())
                tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (std::find(tokens.begin(), tokens.end(), "openid") == tokens.end())
        tokens.insert(tokens.begin(), "openid");
    std::string joined;
    for (const auto& token : tokens)
        joined += (joined.empty() ? "" : " ") + token;
    return joined;
}

// Parameters of a form-encoded query; a parameter given twice is refused (RFC 6749 3.1).
std::map<std::string, std::string> parse_form(const std::string& query)
{
    std::map<std::string, std::string> params;
    std::size_t start = 0;
    // The <= also visits the empty query and a trailing empty pair; start passes size only after
    // the last pair.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        // A pair without '=' decodes as a name with an empty value.
        const std::size_t eq = pair.find('=');
        std::string name;
        std::string value;
        if (!details::form_urldecode(pair.substr(0, eq), name) ||
            !details::form_urldecode(eq == std::string::npos ? std::string() : pair.substr(eq + 1), value))
            throw oidc_exception(oidc_error_kind::invalid_response, "the authorization response is not form-encoded");
        // emplace refuses a second value for a name, so "state=a&state=b" throws instead of
        // keeping either one.
        if (!params.emplace(name, value).second)
            throw oidc_exception(oidc_error_kind::validation,
                                 "the authorization response repeats the parameter \"" + quoted(name) + "\"");
    }
    return params;
}

std::string get_param(const std::map<std::string, std::string>& params, const std::string& name)
{
    const auto it = params.find(name);
    // A missing parameter reads as empty, which the callers treat as absent.
    return it == params.end() ? std::string() : it->second;
}

// One request with the given time-out, through `proxy` when one is given; without one, loopback hosts are reached
// directly. A time-out of zero or less means the attempt's time has run out: nothing is sent.
pplx::task<http_result> send(const std::string& url, web::http::http_request request, std::chrono::milliseconds timeout,
                             const std::optional<web::web_proxy>& proxy, const std::string& what)
{
    if (timeout.count() <= 0)
        throw oidc_exception(oidc_error_kind::network, "the " + what + " was not asked: the attempt ran out of time");
    web::uri uri;
    try {
        uri = web::uri(url);
    } catch (const web::uri_exception&) {
        throw oidc_exception(oidc_error_kind::invalid_response, "the " + what + " URL is malformed");
    }
    // Checked before any connection, so an endpoint refused by require_secure_uri never receives
    // the request.
    details::require_secure_uri(uri, what.c_str());
    web::http::client::http_client_config config;
    config.set_timeout(timeout);
    // An explicit proxy wins. Otherwise a loopback host is reached with the proxy disabled, and
    // other hosts use the client's default proxy settings.
    if (proxy)
        config.set_proxy(*proxy);
    else if (details::is_loopback_host(uri.host()))
        config.set_proxy(web::web_proxy(web::web_proxy::disabled));
    // The client is captured by the continuation, so it lives until the answer has arrived.
    auto client = std::make_shared<web::http::client::http_client>(uri, config);
    return client->request(request).then([client, what](pplx::task<web::http::http_response> answered) {
        web::http::http_response response;
        try {
            // Transport failures, the time-out included, become network errors with the quoted
            // reason.
            response = answered.get();
        } catch (const std::exception& e) {
            throw oidc_exception(oidc_error_kind::network, "the " + what + " is unreachable: " + quoted(e.what()));
        }
        // extract_string(true) ignores the Content-Type, so any body is read as text.
        return response.extract_string(true).then([response, what](pplx::task<std::string> body) {
            try {
                return http_result{response.status_code(), body.get()};
            } catch (const std::exception& e) {
                throw oidc_exception(oidc_error_kind::network,
                                     "the " + what + "'s answer broke off: " + quoted(e.what()));
            }
        });
    });
}

web::json::value parse_json_object(const http_result& result, const std::string& what)
{
    try {
        web::json::value value = web::json::value::parse(result.body);
        if (value.is_object())
            return value;
    } catch (const web::json::json_exception&) {
    }
    // A body that does not parse, or parses to something other than an object, gives one
    // invalid_response carrying the HTTP status.
    throw oidc_exception(oidc_error_kind::invalid_response,
                         "the " + what + " answered something that is not a JSON object", result.status);
}

// A failed answer of the provider as the kind the caller acts on.
[[noreturn]] void throw_for_status(const http_result& result, const std::string& what)
{
    // 5xx and 429 are classified before the body is read, so a 503 with an OAuth error body is
    // still a server failure.
    if (result.status >= 500 || result.status == 429)
        throw oidc_exception(oidc_error_kind::server, "the " + what + " answered HTTP " + std::to_string(result.status),
                             result.status);
    std::string error;
    std::string description;
    try {
        const web::json::value body = web::json::value::parse(result.body);
        error = string_field(body, oidc_strings::error);
        description = string_field(body, oidc_strings::error_description);
    } catch (const web::json::json_exception&) {
    }
    std::string message = "the " + what + " answered HTTP " + std::to_string(result.status);
    if (!error.empty())
        message += " " + quoted(error) + (description.empty() ? "" : ": " + quoted(description));
    // invalid_grant is tested before the general refusal, so a 400 with that error gets its own
    // kind.
    if (error == oidc_strings::invalid_grant)
        throw oidc_exception(oidc_error_kind::invalid_grant, message, result.status, error);
    // An OAuth refusal, or the client's credentials refused: asking again will not help.
    if ((result.status >= 400 && !error.empty()) || result.status == 401 || result.status == 403)
        throw oidc_exception(oidc_error_kind::rejected, message, result.status, error);
    // Anything else (404, a redirect, 200 where an error was expected) is not what the protocol promises.
    throw oidc_exception(oidc_error_kind::invalid_response, message, result.status, error);
}

template <typename T> pplx::task<T> failed_task()
{
    // Valid only inside a catch block, where std::current_exception holds the exception being
    // handled. Callers then get the error through the task instead of a throw.
    return pplx::task_from_exception<T>(std::current_exception());
}

} // namespace

const char* to_string(oidc_error_kind kind) noexcept
{
    switch (kind) {
    case oidc_error_kind::network:
        return "network";
    case oidc_error_kind::server:
        return "server";
    case oidc_error_kind::invalid_grant:
        return "invalid_grant";
    case oidc_error_kind::rejected:
        return "rejected";
    case oidc_error_kind::invalid_response:
        return "invalid_response";
    case oidc_error_kind::validation:
        return "validation";
    case oidc_error_kind::subject_changed:
        return "subject_changed";
    }
    // A value outside the enumerators, such as one cast from an integer, falls through to
    // "unknown".
    return "unknown";
}

oidc_exception::oidc_exception(oidc_error_kind kind, std::string message, int http_status, std::string error)
    : m_kind(kind), m_message(std::move(message)), m_http_status(http_status), m_error(std::move(error))
{
}

// What a token request needs besides its body.
struct oidc_config::token_request
{
    // The form-encoded body as posted, with its values already escaped.
    std::string body;
    std::string nonce;             // the authorization request's nonce (code exchange); empty for a refresh
    std::string fallback_refresh;  // kept when the answer has no refresh token
    std::string fallback_scope;    // when the answer has no scope
    std::string front_channel_sub; // the subject the ID token must name, when known
};

// The scope is normalized once here, so m_scope gains openid when it was missing; "email" becomes
// "openid email".
oidc_config::oidc_config(std::string client_key, std::string client_secret, std::string identity_base_uri,
                         std::string listen_base_uri, int listen_port, std::string scope, std::string resource)
    : m_client_key(std::move(client_key)), m_client_secret(std::move(client_secret)),
      m_identity_base_uri(std::move(identity_base_uri)), m_listen_base_uri(std::move(listen_base_uri)),
      m_listen_port(listen_port), m_scope(normalize_scope(scope)), m_resource(std::move(resource))
{
}

oidc_config::~oidc_config() = default;
oidc_config::oidc_config(const oidc_config&) = default;
oidc_config& oidc_config::operator=(const oidc_config&) = default;
oidc_config::oidc_config(oidc_config&&) noexcept = default;
oidc_config& oidc_config::operator=(oidc_config&&) noexcept = default;

void oidc_config::set_clock(std::function<int64_t()> now_seconds)
{
    // An injected clock replaces the system clock in now(), which stamps tokens and gives ID token
    // checks their current time.
    m_clock = std::move(now_seconds);
}

int64_t oidc_config::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void oidc_config::set_deadline(std::chrono::steady_clock::time_point deadline)
{
    m_deadline = deadline;
}

void oidc_config::clear_deadline()
{
    m_deadline.reset();
}

// The per-request time-out, shortened to what is left before the deadline. For example, a 30 s
// time-out with 12 s left gives 12 s; a passed deadline gives zero or less, and send then refuses
// to start.
std::chrono::milliseconds oidc_config::request_timeout() const
{
    const std::chrono::milliseconds timeout = m_timeout;
    if (!m_deadline)
        return timeout;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
    return std::min(timeout, left);
}

void oidc_config::require_initialized(const char* operation) const
{
    // A logic_error, not an oidc_exception, because the call order was broken rather than the
    // provider failing.
    if (!is_initialized())
        throw std::logic_error(std::string("oidc_config::") + operation + " needs initialize_oidc_client() first");
}

void oidc_config::initialize_oidc_client()
{
    // Trailing slashes go so the well-known path joins with one slash. The issuer check below
    // accepts the base with or without them.
    const std::string base = strip_trailing_slash(m_identity_base_uri);
    if (base.empty())
        throw oidc_exception(oidc_error_kind::validation, "no identity service URL is configured");
    const std::string what = "identity service";
    web::http::http_request request(web::http::methods::GET);
    request.headers().add(web::http::header_names::accept, "application/json");

    http_result result;
    try {
        // send's own oidc_exception passes unchanged; any other exception raised while waiting is
        // wrapped as a network failure.
        result = send(base + oidc_strings::well_known_path, request, request_timeout(), m_proxy, what).get();
    } catch (const oidc_exception&) {
        throw;
    } catch (const std::exception& e) {
        throw oidc_exception(oidc_error_kind::network, "the identity service is unreachable: " + quoted(e.what()));
    }
    if (result.status != web::http::status_codes::OK)
        throw_for_status(result, "identity service's discovery document");
    const web::json::value document = parse_json_object(result, "identity service's discovery document");

    oidc_provider_metadata metadata;
    metadata.issuer = string_field(document, oidc_strings::issuer);
    metadata.authorization_endpoint = string_field(document, oidc_strings::authorization_endpoint);
    metadata.token_endpoint = string_field(document, oidc_strings::token_endpoint);
    metadata.jwks_uri = string_field(document, oidc_strings::jwks_uri);
    metadata.userinfo_endpoint = string_field(document, oidc_strings::userinfo_endpoint);
    metadata.revocation_endpoint = string_field(document, oidc_strings::revocation_endpoint);
    metadata.end_session_endpoint = string_field(document, oidc_strings::end_session_endpoint);
    metadata.id_token_signing_alg_values_supported = string_array(document, "id_token_signing_alg_values_supported");
    metadata.code_challenge_methods_supported = string_array(document, "code_challenge_methods_supported");

    // These four are required; the userinfo, revocation and end-session endpoints may stay empty.
    if (metadata.issuer.empty() || metadata.authorization_endpoint.empty() || metadata.token_endpoint.empty() ||
        metadata.jwks_uri.empty())
        throw oidc_exception(oidc_error_kind::invalid_response,
                             "the discovery document lacks the issuer, an endpoint or the jwks_uri", result.status);
    // The issuer must be the URL discovery was made under (OpenID Connect Discovery 4.3), or anyone able to serve
    // a document could speak for another provider.
    if (metadata.issuer != base && metadata.issuer != m_identity_base_uri)
        throw oidc_exception(oidc_error_kind::validation, "the discovery document's issuer \"" +
                                                              quoted(metadata.issuer) + "\" is not \"" + base + "\"");
    const auto& algs = metadata.id_token_signing_alg_values_supported;
    // An empty list is accepted, but a list that names algorithms must include RS256.
    if (!algs.empty() && std::find(algs.begin(), algs.end(), "RS256") == algs.end())
        throw oidc_exception(oidc_error_kind::validation, "the provider does not sign ID tokens with RS256");
    for (const auto& endpoint :
         {std::make_pair(metadata.issuer, "issuer"),
          std::make_pair(metadata.authorization_endpoint, "authorization endpoint"),
          std::make_pair(metadata.token_endpoint, "token endpoint"), std::make_pair(metadata.jwks_uri, "key set")}) {
        try {
            // A URL that does not parse is invalid_response; one that parses but is refused is
            // rejected by require_secure_uri itself.
            details::require_secure_uri(web::uri(endpoint.first), endpoint.second);
        } catch (const web::uri_exception&) {
            throw oidc_exception(oidc_error_kind::invalid_response,
                                 std::string("the discovery document's ") + endpoint.second + " is malformed");
        }
    }
    // Cached keys are dropped only when the issuer or the key set URL changed, so a repeated
    // discovery keeps them.
    if (metadata.issuer != m_metadata.issuer || metadata.jwks_uri != m_metadata.jwks_uri)
        m_keys.reset();
    m_metadata = std::move(metadata);
}

std::string oidc_config::build_authorization_uri(bool generate_state, const std::string& response_type, bool form_post,
                                                 const std::string& redirect_uri)
{
    require_initialized("build_authorization_uri");
    // Without generate_state, values from an earlier call are reused, so a rebuilt URI still
    // matches the pending request. An empty value is always generated.
    if (generate_state || m_state.empty())
        m_state = details::random_urlsafe(kRandomBytes);
    if (generate_state || m_nonce.empty())
        m_nonce = details::random_urlsafe(kRandomBytes);
    if (generate_state || m_code_verifier.empty())
        m_code_verifier = details::random_urlsafe(kRandomBytes); // 43 characters, RFC 7636 4.1
    m_response_type = response_type;
    m_redirect_uri = redirect_uri;

    web::uri_builder builder(m_metadata.authorization_endpoint);
    const auto add = [&builder](const std::string& name, const std::string& value) {
        // Each value is encoded here and append_query is told not to encode again, so it is
        // escaped exactly once.
        builder.append_query(name, web::uri::encode_data_string(value), false);
    };
    add(oidc_strings::response_type, response_type);
    add(oidc_strings::client_id, m_client_key);
    add(oidc_strings::redirect_uri, redirect_uri);
    add(oidc_strings::scope, m_scope);
    add(oidc_strings::state, m_state);
    add(oidc_strings::nonce, m_nonce);
    // Only the S256 challenge leaves here; the verifier itself goes later in the token request.
    add(oidc_strings::code_challenge, details::pkce_s256_challenge(m_code_verifier));
    add(oidc_strings::code_challenge_method, oidc_strings::s256);
    if (form_post)
        add(oidc_strings::response_mode, oidc_strings::form_post);
    if (!m_resource.empty())
        add(oidc_strings::resource, m_resource);
    return builder.to_string();
}

pplx::task<void> oidc_config::token_from_redirected_uri(const web::uri& redirected_uri)
{
    try {
        // A fragment, when present, is used instead of the query. The part is rebuilt as a query
        // so token_from_form_post parses both alike.
        const std::string part = redirected_uri.fragment().empty() ? redirected_uri.query() : redirected_uri.fragment();
        return token_from_form_post(web::uri("?" + part));
    } catch (...) {
        // Errors, a malformed URI included, come back as a failed task and not as a throw.
        return failed_task<void>();
    }
}

pplx::task<void> oidc_config::token_from_form_post(const web::uri& response)
{
    try {
        require_initialized("token_from_form_post");
        // The pending request is used up by any response, so a replay finds nothing to match.
        const std::string state = std::move(m_state);
        const std::string nonce = std::move(m_nonce);
        const std::string verifier = std::move(m_code_verifier);
        const std::string response_type = m_response_type;
        // Moved-from strings have unspecified content, so they are cleared explicitly.
        m_state.clear();
        m_nonce.clear();
        m_code_verifier.clear();
        // An empty state means no request was built, or its response was already used.
        if (state.empty())
            throw oidc_exception(oidc_error_kind::validation, "no authorization request is pending");

        const auto params = parse_form(response.query());
        // Compared in constant time. A missing state reads as empty and cannot match the pending,
        // non-empty one.
        if (!details::constant_time_equals(get_param(params, oidc_strings::state), state))
            throw oidc_exception(oidc_error_kind::validation,
                                 "the authorization response's state does not match the request");
        // The state is checked before the error, so only a response to this request can report a
        // refusal.
        const std::string error = get_param(params, oidc_strings::error);
        if (!error.empty()) {
            const std::string description = get_param(params, oidc_strings::error_description);
            throw oidc_exception(oidc_error_kind::rejected,
                                 "the provider refused the authorization: " + quoted(error) +
                                     (description.empty() ? "" : ": " + quoted(description)),
                                 0, error);
        }
        const std::string code = get_param(params, oidc_strings::code);
        if (code.empty())
            throw oidc_exception(oidc_error_kind::invalid_response, "the authorization response carries no code");
        // An ID token is required only when the stored response type asked for one, e.g. "code
        // id_token".
        const bool expects_id_token = response_type.find(oidc_strings::id_token) != std::string::npos;
        const std::string id_token = get_param(params, oidc_strings::id_token);
        if (expects_id_token && id_token.empty())
            throw oidc_exception(oidc_error_kind::invalid_response, "the authorization response carries no ID token");

        token_request request;
        // redirect_uri repeats the one stored with the authorization request, and each value is
        // form-encoded.
        request.body = oidc_strings::grant_type + "=" + oidc_strings::authorization_code + "&" + oidc_strings::code +
                       "=" + details::form_urlencode(code) + "&" + oidc_strings::redirect_uri + "=" +
                       details::form_urlencode(m_redirect_uri) + "&" + oidc_strings::code_verifier + "=" +
                       details::form_urlencode(verifier);
        request.nonce = nonce;
        request.fallback_scope = m_scope;

        if (id_token.empty())
            return post_token_request(std::move(request));
        // Hybrid flow: the front-channel ID token binds the code (c_hash) to this request (nonce) before the code
        // is spent.
        return validate_id_token(id_token, nonce, code)
            .then([this, request = std::move(request)](const web::json::value& claims) mutable {
                request.front_channel_sub = string_field(claims, "sub");
                return post_token_request(std::move(request));
            });
    } catch (...) {
        return failed_task<void>();
    }
}

pplx::task<void> oidc_config::_request_token(web::uri_builder& request_body)
{
    try {
        require_initialized("_request_token");
        token_request request;
        request.body = request_body.query();
        std::map<std::string, std::string> params;
        try {
            // The body is parsed only to find a refresh token in it; a body that does not parse is
            // still sent, just with no fallback taken from it.
            params = parse_form(request.body);
        } catch (const oidc_exception&) {
        }
        request.fallback_refresh = get_param(params, oidc_strings::refresh_token);
        if (request.fallback_refresh.empty())
            request.fallback_refresh = m_token.refresh_token();
        request.fallback_scope = m_token.scope().empty() ? m_scope : m_token.scope();
        // A new ID token must name the subject of the last validated claims, or else
        // m_expected_subject when there are none.
        request.front_channel_sub = string_field(m_id_token_claims, "sub");
        if (request.front_channel_sub.empty())
            request.front_channel_sub = m_expected_subject;
        return post_token_request(std::move(request));
    } catch (...) {
        return failed_task<void>();
    }
}

pplx::task<void> oidc_config::token_from_refresh()
{
    web::uri_builder body;
    body.append_query(oidc_strings::grant_type, oidc_strings::refresh_token, false);
    // Encoded before append_query with encoding off, the same single escaping as the authorization
    // URI.
    body.append_query(oidc_strings::refresh_token, web::uri::encode_data_string(m_token.refresh_token()), false);
    return _request_token(body);
}

pplx::task<std::shared_ptr<const details::jwk_set>> oidc_config::keys_for(const std::string& kid)
{
    // The cache is used only when it holds the kid; an unknown kid fetches the whole set again.
    if (m_keys && m_keys->find(kid))
        return pplx::task_from_result(m_keys);
    web::http::http_request request(web::http::methods::GET);
    request.headers().add(web::http::header_names::accept, "application/json");
    return send(m_metadata.jwks_uri, request, request_timeout(), m_proxy, "key set")
        .then([this](const http_result& result) {
            if (result.status != web::http::status_codes::OK)
                throw_for_status(result, "key set");
            auto keys =
                std::make_shared<const details::jwk_set>(details::jwk_set::parse(parse_json_object(result, "key set")));
            // The fetched set replaces the cache whether or not it contains the kid.
            m_keys = keys;
            return std::shared_ptr<const details::jwk_set>(keys);
        });
}

pplx::task<web::json::value> oidc_config::validate_id_token(std::string id_token, std::string nonce, std::string code)
{
    std::string kid;
    try {
        // Only the header's kid is read up front, to pick the key set; a token that does not parse
        // fails at once.
        kid = details::jwt::parse(id_token).kid();
    } catch (...) {
        return failed_task<web::json::value>();
    }
    details::id_token_expectations expected;
    expected.issuer = m_metadata.issuer;
    expected.client_id = m_client_key;
    expected.nonce = std::move(nonce);
    expected.code = std::move(code);
    expected.now = now();
    // The leeway is passed as a plain count, in the unit of m_leeway.
    expected.leeway = m_leeway.count();
    return keys_for(kid).then([id_token, expected](const std::shared_ptr<const details::jwk_set>& keys) {
        return details::validate_id_token(id_token, *keys, expected);
    });
}

oidc_token oidc_config::read_token_answer(const web::json::value& answer, int64_t obtained_at,
                                          const std::string& fallback_refresh, const std::string& fallback_scope,
                                          int status)
{
    oidc_token token(string_field(answer, oidc_strings::access_token));
    if (!token.is_valid_access_token())
        throw oidc_exception(oidc_error_kind::invalid_response, "the token endpoint answered no access token", status);
    std::string type = string_field(answer, oidc_strings::token_type);
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A missing token_type is taken as Bearer. Any other type, in any letter case, is refused.
    if (!type.empty() && lower != "bearer")
        throw oidc_exception(oidc_error_kind::invalid_response,
                             "the token endpoint answered a token of type \"" + quoted(type) + "\"", status);
    token.set_token_type(type.empty() ? "Bearer" : type);
    const std::string refresh = string_field(answer, oidc_strings::refresh_token);
    // An answer without a refresh token or scope keeps the request's fallbacks.
    token.set_refresh_token(refresh.empty() ? fallback_refresh : refresh);
    const std::string scope = string_field(answer, oidc_strings::scope);
    token.set_scope(scope.empty() ? fallback_scope : scope);
    token.set_obtained_at(obtained_at);

    std::optional<int64_t> lifetime;
    if (answer.has_field(oidc_strings::expires_in)) {
        const auto& value = answer.at(oidc_strings::expires_in);
        // expires_in is accepted as a number or a string, and clamped_seconds bounds either.
        if (value.is_number())
            lifetime = details::clamped_seconds(value.as_number());
        else if (value.is_string())
            lifetime = details::clamped_seconds(value.as_string());
    } else {
        // Without expires_in, a JWT access token's own expiry tells the lifetime.
        try {
            // For example, exp 1000 with obtained_at 400 gives a lifetime of 600. A token that is
            // not a JWT leaves the lifetime undefined.
            const auto claims = details::jwt::parse(token.access_token()).claims();
            if (claims.has_number_field("exp"))
                lifetime = details::clamped_seconds(claims.at("exp").as_number()) -
                           details::clamped_seconds(token.obtained_at());
        } catch (const oidc_exception&) {
        }
    }
    // A lifetime is at least 0 and at most kMaxLifetime: an absurd one renews within a year.
    token.set_expires_in(lifetime ? std::clamp<int64_t>(*lifetime, 0, kMaxLifetime) : oidc_token::undefined_expiration);
    token.set_id_token(string_field(answer, oidc_strings::id_token));
    return token;
}

pplx::task<void> oidc_config::post_token_request(token_request request)
{
    web::http::http_request http(web::http::methods::POST);
    // The client credentials go as HTTP Basic on every token request.
    http.headers().add(web::http::header_names::authorization,
                       details::basic_authorization(m_client_key, m_client_secret));
    http.headers().add(web::http::header_names::accept, "application/json");
    http.set_body(request.body, "application/x-www-form-urlencoded");
    return send(m_metadata.token_endpoint, http, request_timeout(), m_proxy, "token endpoint")
        .then([this, request](const http_result& result) {
            if (result.status != web::http::status_codes::OK)
                throw_for_status(result, "token endpoint");
            const web::json::value answer = parse_json_object(result, "token endpoint");

            // now() is taken when the answer arrives, so obtained_at lies after the request was
            // sent.
            oidc_token token =
                read_token_answer(answer, now(), request.fallback_refresh, request.fallback_scope, result.status);

            const std::string id_token = token.id_token();
            // Without an ID token, only m_token changes; claims from an earlier validation stay.
            if (id_token.empty()) {
                m_token = std::move(token);
                return pplx::task_from_result();
            }
            // The request's nonce is checked, and it is empty for a refresh.
            return validate_id_token(id_token, request.nonce, std::string())
                .then([this, token, request](const web::json::value& claims) {
                    // The same user as in the front channel or at the original sign-in (Core 3.3.3.6, 12.2).
                    if (!request.front_channel_sub.empty() && string_field(claims, "sub") != request.front_channel_sub)
                        throw oidc_exception(request.nonce.empty() ? oidc_error_kind::subject_changed
                                                                   : oidc_error_kind::validation,
                                             "the token endpoint's ID token names another subject");
                    // Claims and token are stored only after every check has passed, so a failed
                    // request leaves the previous token in place.
                    m_id_token_claims = claims;
                    m_token = token;
                });
        });
}

int64_t oidc_config::time_until_access_token_expires() const
{
    // A negative expires_in means the expiry is unknown.
    if (m_token.expires_in() < 0)
        return oidc_token::undefined_expiration;
    const int64_t lifetime = details::clamped_seconds(m_token.expires_in());
    // An obtained_at of 0 means no timestamp, so the whole lifetime is returned.
    if (m_token.obtained_at() == 0)
        return lifetime;
    // For example, obtained at 1000 with a lifetime of 3600 and now at 2000 gives 2600; a passed
    // expiry gives a negative number.
    return details::clamped_seconds(m_token.obtained_at()) + lifetime - details::clamped_seconds(now());
}

} // namespace web::http::oidc::experimental
