#pragma once

#include "relay/platform/PlatformService.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Starts the setup program (skyrelaysettings) as a process of its own that outlives the relay.
// On Linux it is the program beside skyrelayapp.
class SetupProgram : public PlatformService<SetupProgram>
{
public:
    virtual ~SetupProgram() = default;

    // False, with `error` set, when the program could not be started.
    virtual bool start(const QStringList& arguments, QString* error) = 0;

    // The setup program in `folder`; an empty folder means the relay's own.
    static std::unique_ptr<SetupProgram> create(const QString& folder = QString());
};

} // namespace Orvane::Skyrelay::Platform
