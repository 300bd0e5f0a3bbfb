#pragma once

#include <QObject>

namespace Orvane::Skyrelay::Models
{
class SoftwareVersion;
}

namespace Orvane::Skyrelay::Controllers
{

// Stand-in until the version check lands: asks nothing and never reports.
class VersionController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VersionController)

public:
    explicit VersionController(QObject* parent);

    void getAppVersion();

signals:
    void versionUpdated(Orvane::Skyrelay::Models::SoftwareVersion* version);
};

} // namespace Orvane::Skyrelay::Controllers
