#include "netlib/authentication/JwtTokenUtilities.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace Orvane::Library::Authentication
{

JwtTokenUtilities::JwtTokenUtilities(QObject* parent, const QString& token) : QObject(parent), m_token(token) {}

QVariant JwtTokenUtilities::getValue(const QString& claim) const
{
    // Base64url (RFC 4648 section 5). Qt's lenient decoder skips characters outside the alphabet,
    // "=" padding included, so padded and unpadded payloads both decode.
    const QByteArray decoded = QByteArray::fromBase64(m_token.toLocal8Bit(), QByteArray::Base64UrlEncoding);
    // The text ends at the first NUL byte.
    const QString text = QString::fromLocal8Bit(decoded.constData());
    const QJsonObject claims = QJsonDocument::fromJson(text.toUtf8()).object();

    const auto found = claims.constFind(claim);
    if (found == claims.constEnd())
        return QVariant(QStringLiteral(""));
    if (found.value().isNull())
        return QVariant();
    // Qt 5.15 hands integral numbers out as qlonglong; a claim's number is a double ("exp" included).
    if (found.value().isDouble())
        return QVariant(found.value().toDouble());
    return found.value().toVariant();
}

} // namespace Orvane::Library::Authentication
