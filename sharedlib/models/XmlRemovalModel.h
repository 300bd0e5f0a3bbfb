#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Orvane::Library::Models
{
/// Which existing element of an add-on file to take out: the last element with the parent path's last tag
/// that has a `key` child of its own whose text is `value` (blanks and line breaks around either aside).
///
///   { "parent": "/SimBase.Document/Launch.Addon", "key": "Name", "value": "Orvane Skyrelay" }
class ORVANESHARED_EXPORT XmlRemovalModel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(XmlRemovalModel)

public:
    XmlRemovalModel(QObject* parent, QJsonObject const& json);

    QString parentPath() const { return m_parentPath; }
    QString key() const { return m_key; }
    QString value() const { return m_value; }
    bool deleteParent() const { return m_deleteParent; }

private:
    QString m_parentPath;
    QString m_key;
    QString m_value;
    bool m_deleteParent = false;
};
} // namespace Orvane::Library::Models
