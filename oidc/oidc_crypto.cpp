/*
 * Provides the byte-level helpers the OpenID Connect client builds on: base64 and base64url
 * encoding, strict base64url decoding, SHA-256 and random bytes from OpenSSL, PKCE S256 challenges
 * and c_hash values, a constant-time compare, form url-encoding for Basic credentials, and the
 * https-or-loopback rule for endpoint URIs. The functions keep no state. Both encoders share one
 * routine that differs only in alphabet and padding. OpenSSL failures throw std::runtime_error, a
 * refused URI throws oidc_exception of kind validation, and the decoders report bad input by
 * returning false without touching their output.
 */
#include "oidc/oidc_crypto.h"

#include "oidc/oidc_exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace web::http::oidc::details
{

using experimental::oidc_error_kind;
using experimental::oidc_exception;

namespace
{

const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each three bytes into a 24-bit value and emits four 6-bit indices; a trailing one or two
// bytes give two or three characters, followed by "==" or "=" when pad is set. Example: "M" (0x4D)
// gives v = 0x4D0000, indices 19 and 16, so "TQ", or "TQ==" padded.
std::string encode(const std::string& bytes, const char* alphabet, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2 so an input shorter than two bytes cannot
    // wrap the unsigned subtraction.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

int urlValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string base64url_encode(const std::string& bytes)
{
    return encode(bytes, kBase64Url, false);
}

std::string base64_encode(const std::string& bytes)
{
    return encode(bytes, kBase64, true);
}

// Accepts padded and unpadded text. Each character shifts 6 bits into buffer, and a byte is
// emitted whenever 8 or more bits are held. Only the low bits are ever read, so older bits
// overflowing the unsigned buffer do no harm. Example: "TQ" gives 19 then 16; after the second
// character 12 bits are held, (buffer >> 4) & 0xFF = 0x4D is emitted, and the 4 leftover bits are
// zero.
bool base64url_decode(const std::string& text, std::string& bytes)
{
    std::size_t length = text.size();
    // Up to two '=' of padding, and only where they make a whole quantum.
    std::size_t padding = 0;
    while (length > 0 && text[length - 1] == '=' && padding < 2) {
        --length;
        ++padding;
    }
    // Example: "TQ=" keeps length 2 with padding 1, a total of 3, and is refused; "TQ==" is
    // accepted.
    if (padding > 0 && (length + padding) % 4 != 0)
        return false;
    // A single trailing character holds only 6 bits, so no byte count encodes to such a length.
    if (length % 4 == 1)
        return false;
    std::string out;
    out.reserve(length * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int v = urlValue(text[i]);
        if (v < 0)
            return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero (canonical encoding).
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return false;
    bytes = std::move(out);
    return true;
}

// Returns the raw 32-byte digest, not hex.
std::string sha256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// `bytes` counts random bytes, not characters; for example, 32 bytes give 43 characters.
std::string random_urlsafe(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("the random generator failed");
    return base64url_encode(raw);
}

std::string pkce_s256_challenge(const std::string& code_verifier)
{
    return base64url_encode(sha256(code_verifier));
}

// Hashes the code and keeps the left half of the digest, 16 bytes, which encode to 22 characters.
std::string c_hash(const std::string& code)
{
    const std::string digest = sha256(code);
    return base64url_encode(digest.substr(0, digest.size() / 2));
}

// A length mismatch returns at once, so only the length can show in the timing; equal lengths go
// through CRYPTO_memcmp, whose time does not depend on where the bytes differ.
bool constant_time_equals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Keeps letters, digits and "-._~", turns a space into '+' and writes every other byte as %XX in
// upper-case hex. Example: "a b:c" becomes "a+b%3Ac".
std::string form_urlencode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool form_urldecode(const std::string& text, std::string& decoded)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A '%' needs two more characters: "%41" passes this check (0 + 2 < 3) while "%4" is
            // refused.
            if (i + 2 >= text.size())
                return false;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    decoded = std::move(out);
    return true;
}

// The id and secret are form-encoded before they are joined, so a ':' inside the id is sent as %3A
// and cannot be taken for the separator.
std::string basic_authorization(const std::string& client_id, const std::string& client_secret)
{
    return "Basic " + base64_encode(form_urlencode(client_id) + ":" + form_urlencode(client_secret));
}

// Lower-cases the host, then accepts "localhost", "::1" with or without brackets, or a dotted quad
// starting "127." whose four parts each have 1 to 3 digits and are at most 255.
bool is_loopback_host(const std::string& host)
{
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (h == "localhost" || h == "::1" || h == "[::1]")
        return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (h.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= h.size()) {
        const std::size_t dot = std::min(h.find('.', start), h.size());
        const std::string part = h.substr(start, dot - start);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

// Passes https with a non-empty host, or http to a loopback host; any other scheme, custom schemes
// included, throws.
void require_secure_uri(const web::uri& uri, const char* what)
{
    std::string scheme = uri.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "https" && !uri.host().empty())
        return;
    if (scheme == "http" && is_loopback_host(uri.host()))
        return;
    throw oidc_exception(oidc_error_kind::validation, std::string("refused the ") + what + " \"" + uri.to_string() +
                                                          "\": https is required except for loopback hosts");
}

// Builds a short label for a secret: its first 8 characters, a separator and the full length in
// parentheses.
std::string fingerprint(const std::string& secret)
{
    return secret.substr(0, 8) + "\xE2\x80\xA6(" + std::to_string(secret.size()) + ")";
}

} // namespace web::http::oidc::details
