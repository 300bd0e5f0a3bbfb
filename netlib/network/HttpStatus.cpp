/*
 * Holds an HTTP status code together with the JSON document that came with it, both fixed at
 * construction and read back through the getters, and maps a code to its standard reason phrase
 * through one switch with no table or state.
 */
#include "netlib/network/HttpStatus.h"

namespace Orvane::Library::Models::Network
{

// Any int is accepted as the code; nothing checks that it lies in 100..599.
HttpStatus::HttpStatus(int statusCode, const QJsonDocument& details) : m_statusCode(statusCode), m_details(details) {}

int HttpStatus::statusCode() const
{
    return m_statusCode;
}

QJsonDocument HttpStatus::details() const
{
    return m_details;
}

// Static, so a caller can name a code without holding an HttpStatus; the phrase never depends on
// an instance's own code.
QString HttpStatus::translateHttpCode(int code)
{
    // Only the codes of RFC 2616 have a case and 306 is skipped, so translateHttpCode(416) returns
    // "Requested range not satisfiable" while translateHttpCode(429) falls to the default and
    // returns "Unknown".
    switch (code) {
    case 100:
        return QStringLiteral("Continue");
    case 101:
        return QStringLiteral("Switching Protocols");
    case 200:
        return QStringLiteral("OK");
    case 201:
        return QStringLiteral("Created");
    case 202:
        return QStringLiteral("Accepted");
    case 203:
        return QStringLiteral("Non-Authoritative Information");
    case 204:
        return QStringLiteral("No Content");
    case 205:
        return QStringLiteral("Reset Content");
    case 206:
        return QStringLiteral("Partial Content");
    case 300:
        return QStringLiteral("Multiple Choices");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 303:
        return QStringLiteral("See Other");
    case 304:
        return QStringLiteral("Not Modified");
    case 305:
        return QStringLiteral("Use Proxy");
    case 307:
        return QStringLiteral("Temporary Redirect");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Time-out");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Request Entity Too Large");
    case 414:
        return QStringLiteral("Request-URI Too Large");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral("Requested range not satisfiable");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Time-out");
    case 505:
        return QStringLiteral("HTTP Version not supported");
    // Negative, zero and out-of-range codes land here too, as do later redirects such as 308.
    default:
        return QStringLiteral("Unknown");
    }
}

} // namespace Orvane::Library::Models::Network
