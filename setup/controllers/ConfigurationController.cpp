/*
 * Finds the data root that every program of the system shares and reads and writes the INI
 * settings file below it. Each settings call opens its own QSettings on settingsFile() and lets it
 * go before returning, so no settings state is kept between calls. Writes and removals are synced
 * before the call returns. instance() hands out one lazily created object.
 */
#include "setup/controllers/ConfigurationController.h"

#include <QAtomicPointer>
#include <QGuiApplication>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

namespace Orvane::Utility::Controllers
{
namespace
{
// One pass of replace() turns "///" into "//", so the loop runs until no doubled separator is
// left; for example "a///b" takes two passes to become "a/b".
QString collapse(QString path)
{
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}
} // namespace

ConfigurationController* ConfigurationController::instance()
{
    static QAtomicPointer<ConfigurationController> instance;
    static QMutex mutex;
    // Double-checked creation: the acquire load is the fast path once the object exists. The
    // second load under the mutex stops two threads that both saw null from each creating one.
    ConfigurationController* current = instance.loadAcquire();
    if (!current) {
        QMutexLocker lock(&mutex);
        current = instance.loadAcquire();
        if (!current) {
            current = new ConfigurationController();
            instance.storeRelease(current);
        }
    }
    return current;
}

QString ConfigurationController::dataBase()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Only the program's own last folder is taken off: a home folder that happens to contain the
    // program's name keeps it.
    const QString displayName = QGuiApplication::applicationDisplayName();
    // Example: a location of "/home/u/.local/share/App" with display name "App" is chopped to
    // "/home/u/.local/share/". With an empty display name the location is kept whole.
    if (!displayName.isEmpty() && base.endsWith(QLatin1Char('/') + displayName))
        base.chop(displayName.size());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

QString ConfigurationController::appDataPath()
{
    // dataBase() already ends in "/", so this concatenation yields "//Orvane", which collapse()
    // folds back to one separator.
    return collapse(dataBase() + QStringLiteral("/Orvane/Charts/"));
}

QString ConfigurationController::skyrelayAppdataPath()
{
    return collapse(dataBase() + QStringLiteral("/Orvane/Skyrelay/"));
}

QString ConfigurationController::settingsFile()
{
    // appDataPath() ends in "/", so the file is named ".settings" inside the Charts folder.
    return appDataPath() + QStringLiteral(".settings");
}

QVariant ConfigurationController::getSettings(QString const& key)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    return settings.value(key);
}

QVariant ConfigurationController::getSettings(QString const& key, QVariant const& defaultValue)
{
    const QVariant value = getSettings(key);
    // An absent key reads back as a null QVariant, so the default takes its place.
    return value.isNull() ? defaultValue : value;
}

void ConfigurationController::saveSettings(QString const& key, QVariant const& value)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void ConfigurationController::removeSettings(QString const& key)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
}
} // namespace Orvane::Utility::Controllers
