/*
 * Turns secrets and URLs into log-safe text. fingerprint keeps only a secret's first 8 characters
 * and its length. redactedUrl splits a URL's parameters and passes each value through fingerprint,
 * except the values of the listed keys.
 */
#include "netlib/authentication/SecretFingerprint.h"

#include <QStringList>

namespace Orvane::Library::Authentication
{

QString fingerprint(const QString& secret)
{
    if (secret.isEmpty())
        return QStringLiteral("(none)");
    // left(8) of a shorter secret is the whole secret, so "abcdefghij" gives "abcdefgh...(10)" and
    // "abc" gives "abc...(3)".
    return QStringLiteral("%1...(%2)").arg(secret.left(8)).arg(secret.size());
}

QString fingerprint(const std::string& secret)
{
    return fingerprint(QString::fromStdString(secret));
}

QString redactedUrl(const QString& url)
{
    static const QStringList kPlain = {QStringLiteral("client_id"), QStringLiteral("redirect_uri"),
                                       QStringLiteral("scope"),     QStringLiteral("response_type"),
                                       QStringLiteral("prompt"),    QStringLiteral("code_challenge_method"),
                                       QStringLiteral("error"),     QStringLiteral("error_description")};

    // The cut falls at '#' when there is one, otherwise at '?'. With neither, the URL is returned
    // unchanged.
    int cut = url.indexOf(QLatin1Char('#'));
    if (cut < 0)
        cut = url.indexOf(QLatin1Char('?'));
    if (cut < 0)
        return url;
    QStringList shown;
    for (const QString& pair : url.mid(cut + 1).split(QLatin1Char('&'))) {
        const int equals = pair.indexOf(QLatin1Char('='));
        // A part without '=' is fingerprinted whole, and an empty part (as from a trailing '&')
        // becomes "(none)".
        if (equals < 0) {
            shown << fingerprint(pair);
            continue;
        }
        const QString key = pair.left(equals);
        const QString value = pair.mid(equals + 1);
        // Only the value is hidden, so "code=secretvalue123" becomes "code=secretva...(14)" while
        // "scope=x" stays as it is.
        shown << key + QLatin1Char('=') + (kPlain.contains(key) ? value : fingerprint(value));
    }
    return url.left(cut + 1) + shown.join(QLatin1Char('&'));
}

} // namespace Orvane::Library::Authentication
