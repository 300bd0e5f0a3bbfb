/*
 * Writes or deletes the relay's autostart desktop entry on Linux. create() returns an XDG
 * implementation. Its setEnabled builds the path under the generic config location. On enabling,
 * it writes an entry whose Exec line is the running program's path, escaped for the launcher by
 * execArgument.
 */
#include "relay/platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace Orvane::Skyrelay::Platform
{

namespace
{
// A desktop entry's Exec argument: quoted when it holds anything the launcher would split or
// expand, with the characters the format reserves inside quotes escaped; "%" is doubled always.
QString execArgument(const QString& argument)
{
    // Doubling "%" first stops the launcher from reading field codes such as %f, and it happens
    // whether or not quotes follow.
    QString escaped = argument;
    escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes so that it stays one empty argument.
    bool needsQuotes = escaped.isEmpty();
    for (const QChar c : escaped) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return escaped;
    QString quoted;
    for (const QChar c : escaped) {
        // Inside quotes only these four characters take a backslash, so /opt/my $app is written as
        // "/opt/my \$app".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

class XdgAutostartEntry final : public AutostartEntry
{
public:
    bool setEnabled(bool enabled, QString* error) override
    {
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
        const QString path = folder + QStringLiteral("/skyrelayapp.desktop");
        if (!enabled) {
            // Disabling succeeds when the file is already absent, so it can be repeated.
            if (!QFile::exists(path) || QFile::remove(path))
                return true;
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
        // The autostart folder may not exist yet in a fresh config location.
        if (!QDir().mkpath(folder)) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
        // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
        // write leaves any earlier entry in place.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        const QString text = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Orvane Skyrelay\n"
                                            "Comment=Relays your flight simulator's position to the Orvane traffic "
                                            "service\n"
                                            "Exec=%1\n"
                                            "Icon=skyrelayapp\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(execArgument(QCoreApplication::applicationFilePath()));
        file.write(text.toUtf8());
        if (!file.commit()) {
            if (error)
                *error = file.errorString();
            return false;
        }
        return true;
    }
};
} // namespace

// Each call makes a new object, which holds no state.
std::unique_ptr<AutostartEntry> AutostartEntry::create()
{
    return std::make_unique<XdgAutostartEntry>();
}

} // namespace Orvane::Skyrelay::Platform
