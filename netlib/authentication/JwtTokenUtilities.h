#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QObject>
#include <QString>
#include <QVariant>

namespace Orvane::Library::Authentication
{

// Reads single claims out of a JSON Web Token's payload. The caller splits the compact token at "."
// and hands over the second segment; nothing here checks a signature.
//
//   "eyJzdWIiOiJhYmMifQ" --base64url--> {"sub":"abc"} --getValue("sub")--> QString "abc"
//
// A payload that does not decode or parse behaves as an empty claim set: every claim reads as "".
class ORVANENET_EXPORT JwtTokenUtilities final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(JwtTokenUtilities)

public:
    JwtTokenUtilities(QObject* parent, const QString& token);

    // The claim's value as JSON converts to QVariant (string -> QString, number -> double, bool,
    // object -> QVariantMap, array -> QVariantList, null -> invalid QVariant); a QString "" when the
    // payload holds no such claim.
    QVariant getValue(const QString& claim) const;

private:
    QString m_token;
};

} // namespace Orvane::Library::Authentication
