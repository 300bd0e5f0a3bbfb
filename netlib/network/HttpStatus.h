#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QJsonDocument>
#include <QString>

namespace Orvane::Library::Models::Network
{

// An HTTP outcome as a value: the status code and the document that came with it.
class ORVANENET_EXPORT HttpStatus final
{
public:
    HttpStatus(int statusCode, const QJsonDocument& details);

    int statusCode() const;
    QJsonDocument details() const;

    // The reason phrase of RFC 2616 (section 6.1.1) for `code`, or "Unknown".
    static QString translateHttpCode(int code);

private:
    int m_statusCode;
    QJsonDocument m_details;
};

} // namespace Orvane::Library::Models::Network
