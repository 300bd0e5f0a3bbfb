#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"
#include "sharedlib/models/XmlConfigModel.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace Orvane::Library::Models
{
/// An add-on file edit that appends one element with (key, value) children, after taking out the entry
/// its optional removal describes. Built from a catalogue entry:
///
///   { "file": "...\\dll.xml",
///     "add":    { "parent": "/SimBase.Document/Launch.Addon",
///                 "contents": [ { "key": "Name", "value": "Orvane Skyrelay" }, ... ] },
///     "remove": { "parent": "/SimBase.Document/Launch.Addon", "key": "Name", "value": "Orvane Skyrelay" } }
class ORVANESHARED_EXPORT XmlInsertionModel final : public XmlConfigModel
{
    Q_OBJECT
    Q_DISABLE_COPY(XmlInsertionModel)

public:
    XmlInsertionModel(QObject* parent, QJsonObject const& json);

    /// The children of the new element, in order; each pair is a one-entry map from key to value.
    QList<QMap<QString, QString>> contents() const { return m_contents; }
    /// The contents as XML text: one "<key>value</key>" line per pair, joined with "\r\n"; the value is
    /// escaped so that "&" or "<" in a path cannot break the file.
    QString buildContent() const;

private:
    QList<QMap<QString, QString>> m_contents;
};
} // namespace Orvane::Library::Models
