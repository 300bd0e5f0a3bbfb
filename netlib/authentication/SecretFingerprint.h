#pragma once

#include <QString>
#include <string>

namespace Orvane::Library::Authentication
{

// Tokens, codes and refresh tokens reach the log only as their first 8 characters and their length.
inline QString fingerprint(const QString& secret)
{
    if (secret.isEmpty())
        return QStringLiteral("(none)");
    return QStringLiteral("%1...(%2)").arg(secret.left(8)).arg(secret.size());
}

inline QString fingerprint(const std::string& secret)
{
    return fingerprint(QString::fromStdString(secret));
}

// A URL as it may appear in the log: every query or fragment value is fingerprinted except the few
// that carry no secret (client, scope, redirect and response type, errors).
QString redactedUrl(const QString& url);

} // namespace Orvane::Library::Authentication
