#pragma once

#include <cstdint>
#include <string>

namespace web::http::oidc::experimental
{

// The tokens of one token response (RFC 6749 5.1, OpenID Connect Core 3.1.3.3), shaped like cpprestsdk's
// oauth2_token. expires_in counts from obtained_at (seconds since the Unix epoch, set when the response arrived).
class oidc_token
{
public:
    static constexpr int64_t undefined_expiration = -1;

    oidc_token() = default;
    explicit oidc_token(std::string access_token) : m_access_token(std::move(access_token)) {}

    bool is_valid_access_token() const { return !m_access_token.empty(); }

    const std::string& access_token() const { return m_access_token; }
    void set_access_token(std::string value) { m_access_token = std::move(value); }
    const std::string& refresh_token() const { return m_refresh_token; }
    void set_refresh_token(std::string value) { m_refresh_token = std::move(value); }
    const std::string& token_type() const { return m_token_type; }
    void set_token_type(std::string value) { m_token_type = std::move(value); }
    const std::string& scope() const { return m_scope; }
    void set_scope(std::string value) { m_scope = std::move(value); }
    // The validated ID token of the response, when it carried one.
    const std::string& id_token() const { return m_id_token; }
    void set_id_token(std::string value) { m_id_token = std::move(value); }
    // Lifetime of the access token in seconds; undefined_expiration when unknown.
    int64_t expires_in() const { return m_expires_in; }
    void set_expires_in(int64_t value) { m_expires_in = value; }
    int64_t obtained_at() const { return m_obtained_at; }
    void set_obtained_at(int64_t value) { m_obtained_at = value; }

private:
    std::string m_access_token;
    std::string m_refresh_token;
    std::string m_token_type;
    std::string m_scope;
    std::string m_id_token;
    int64_t m_expires_in = undefined_expiration;
    int64_t m_obtained_at = 0;
};

} // namespace web::http::oidc::experimental
