#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace Orvane::Library::Downloader::Models
{
// Byte counts travel as lower-case hexadecimal text without prefix ("1e00000"); a value that is not
// hexadecimal reads as 0.
inline QString toHex(qint64 value)
{
    return QString::number(value, 16);
}

inline qint64 fromHex(QJsonValue const& value)
{
    bool ok = false;
    qint64 const number = value.toString().toLongLong(&ok, 16);
    return ok ? number : 0;
}

// Qt 5's binary JSON: the stored form of the download descriptions.
inline QByteArray binaryJson(QJsonObject const& object)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return QJsonDocument(object).toBinaryData();
    QT_WARNING_POP
}
} // namespace Orvane::Library::Downloader::Models
