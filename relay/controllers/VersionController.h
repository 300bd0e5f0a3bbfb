#pragma once

#include <QObject>
#include <QString>

namespace Orvane::Skyrelay::Models
{
class SoftwareVersion;
}

namespace Orvane::Skyrelay::Controllers
{

// Asks the charts web API once per start for the newest published version of the relay:
//
//   getAppVersion ── GET <server/api>/1/versions/latest?operating_system=<os>&software={f7668e3c-...}
//        <── versionUpdated(new SoftwareVersion)   on an answer
//        <── versionUpdated(nullptr)               on any request error
//
// <os> is the platform's own name in lower case (Platform::OperatingSystem), "linux" here.
// The SoftwareVersion belongs to the controller (its parent): receivers read it, nobody deletes it.
class VersionController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VersionController)

public:
    // The relay's product identifier, sent as the software asked about.
    static const char* const kSoftwareIdentifier;

    explicit VersionController(QObject* parent);

    // The version this relay is; the same text every log line carries.
    static QString runningVersion();
    // The full query URL: the API base, "/1/" and the query path in lower case.
    static QString versionQueryUrl();

    void getAppVersion();

signals:
    void versionUpdated(Orvane::Skyrelay::Models::SoftwareVersion* version);
};

} // namespace Orvane::Skyrelay::Controllers
