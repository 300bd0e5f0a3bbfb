#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Starts the setup program (skyrelaysettings) as a process of its own that outlives the relay.
// On Linux it is the program beside skyrelayapp.
class SetupProgram
{
public:
    virtual ~SetupProgram() = default;

    // False, with `error` set, when the program could not be started.
    virtual bool start(const QStringList& arguments, QString* error) = 0;

    // The setup program in `folder`; an empty folder means the relay's own.
    static std::unique_ptr<SetupProgram> create(const QString& folder = QString());

    static SetupProgram* current()
    {
        if (replacement())
            return replacement();
        static const std::unique_ptr<SetupProgram> platform = create();
        return platform.get();
    }
    // Tests only: `program` (not owned) answers from now on; null restores the platform's.
    static void setCurrent(SetupProgram* program) { replacement() = program; }

private:
    static SetupProgram*& replacement()
    {
        static SetupProgram* program = nullptr;
        return program;
    }
};

} // namespace Orvane::Skyrelay::Platform
