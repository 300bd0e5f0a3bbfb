#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"

#include <QObject>
#include <QString>

namespace Orvane::Library::Models
{
class XmlRemovalModel;

/// The common part of an add-on file edit: the target file, the parent path of the element concerned and
/// an optional removal (null when the edit removes nothing).
class ORVANESHARED_EXPORT XmlConfigModel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(XmlConfigModel)

public:
    explicit XmlConfigModel(QObject* parent);

    QString filePath() const { return m_filePath; }
    void setFilePath(QString const& filePath) { m_filePath = filePath; }
    QString parentPath() const { return m_parentPath; }
    void setParentPath(QString const& parentPath) { m_parentPath = parentPath; }
    XmlRemovalModel* removal() const { return m_removal; }
    /// The model does not take ownership; give the removal this model as its parent to tie their lives.
    void setRemoval(XmlRemovalModel* removal) { m_removal = removal; }

private:
    QString m_filePath;
    QString m_parentPath;
    XmlRemovalModel* m_removal = nullptr;
};
} // namespace Orvane::Library::Models
