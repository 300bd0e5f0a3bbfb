/*
 * Launches skyrelaysettings on Linux as a detached process, from a given folder or, when none was
 * given, from the relay's own folder.
 */
#include "relay/platform/SetupProgram.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace Orvane::Skyrelay::Platform
{

namespace
{
class SiblingSetupProgram final : public SetupProgram
{
public:
    explicit SiblingSetupProgram(const QString& folder) : m_folder(folder) {}

    bool start(const QStringList& arguments, QString* error) override
    {
        // The folder is resolved at each start, not at creation.
        const QString folder = m_folder.isEmpty() ? QCoreApplication::applicationDirPath() : m_folder;
        const QString program = folder + QStringLiteral("/skyrelaysettings");
        const QFileInfo info(program);
        // Checked first so a missing or non-executable file gets a precise message instead of
        // startDetached's bare failure.
        if (!info.isFile() || !info.isExecutable()) {
            if (error)
                *error = QStringLiteral("%1 is not an executable program").arg(program);
            return false;
        }
        // Started without a shell: nothing in the path or the arguments is interpreted.
        if (!QProcess::startDetached(program, arguments, folder)) {
            if (error)
                *error = QStringLiteral("%1 could not be started").arg(program);
            return false;
        }
        return true;
    }

private:
    // Empty means the relay's own folder.
    QString m_folder;
};
} // namespace

std::unique_ptr<SetupProgram> SetupProgram::create(const QString& folder)
{
    return std::make_unique<SiblingSetupProgram>(folder);
}

} // namespace Orvane::Skyrelay::Platform
