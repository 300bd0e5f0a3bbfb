/*
 * Reads an insertion edit from one JSON object and renders its children as XML text. The
 * constructor takes the file, parent path and ordered pairs from "add", then builds an optional
 * removal from "remove", parented to this model.
 */
#include "sharedlib/models/XmlInsertionModel.h"

#include "sharedlib/models/XmlRemovalModel.h"

#include <QJsonArray>
#include <QStringList>

namespace Orvane::Library::Models
{
XmlInsertionModel::XmlInsertionModel(QObject* parent, QJsonObject const& json) : XmlConfigModel(parent)
{
    setFilePath(json.value(QStringLiteral("file")).toString());

    QJsonObject const add = json.value(QStringLiteral("add")).toObject();
    if (!add.isEmpty()) {
        setParentPath(add.value(QStringLiteral("parent")).toString());
        QJsonArray const contents = add.value(QStringLiteral("contents")).toArray();
        for (QJsonValue const& item : contents) {
            QJsonObject const pair = item.toObject();
            QMap<QString, QString> entry;
            // A missing "key" or "value" becomes an empty string, and repeated keys stay as
            // separate entries in their order.
            entry.insert(pair.value(QStringLiteral("key")).toString(), pair.value(QStringLiteral("value")).toString());
            m_contents.append(entry);
        }
    }

    QJsonObject const remove = json.value(QStringLiteral("remove")).toObject();
    if (!remove.isEmpty()) {
        auto* const removal = new XmlRemovalModel(this, remove);
        setRemoval(removal);
        // This runs after "add", so the removal's parent path is used only when "add" gave none.
        if (parentPath().isEmpty())
            setParentPath(removal->parentPath());
    }
}

QString XmlInsertionModel::buildContent() const
{
    QStringList lines;
    for (auto const& pair : m_contents) {
        for (auto it = pair.constBegin(); it != pair.constEnd(); ++it)
            lines << QStringLiteral("<%0>%1</%0>").arg(it.key(), it.value().toHtmlEscaped());
    }
    // There is no trailing line break, and empty contents give an empty string.
    return lines.join(QStringLiteral("\r\n"));
}
} // namespace Orvane::Library::Models
