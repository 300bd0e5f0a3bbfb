#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Orvane::Utility::Models
{
/// A file the uninstallation deletes: "root" "-1" means relative to the simulator's folder, any other
/// number is a Qt standard location; "path" is below it.
class FileOperation final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileOperation)

public:
    FileOperation(QObject* parent, QJsonObject const& json);

    QString root() const { return m_root; }
    QString path() const { return m_path; }

private:
    QString m_root;
    QString m_path;
};
} // namespace Orvane::Utility::Models
