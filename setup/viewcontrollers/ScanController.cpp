/*
 * Drives the setup's simulator scan and the plug-in's installation, uninstallation and repair,
 * both from the command line and from the scanner window. The constructor reads the mode and quiet
 * flag, fills the detected simulator and profile paths and makes sure the mapping file exists.
 * startScan reads the flightsims.json catalogue, builds one FlightSimulatorMapping per entry and
 * settles shared paths through sloveConflict. It then either installs automatically or hands the
 * list to the view. install and uninstall copy or remove plug-in files, edit the simulator's
 * add-on XML, and record each result in the mapping file that getUserSimulatorMapping reads back.
 * Errors gather in m_errorText across these calls and are reported through notify.
 */
#include "setup/viewcontrollers/ScanController.h"

#include "setup/controllers/ConfigurationController.h"
#include "setup/models/FileOperation.h"
#include "setup/models/FlightSimConflict.h"
#include "setup/models/FlightSimRemoval.h"
#include "setup/models/FlightSimScan.h"
#include "setup/models/FlightSimulatorMapping.h"
#include "setup/simdetect/SimDetect.h"
#include "setup/views/ScannerView.h"
#include "sharedlib/helpers/FileHelper.h"
#include "sharedlib/helpers/XmlHelper.h"
#include "sharedlib/models/XmlInsertionModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <algorithm>
#include <iostream>

namespace Orvane::Utility::ViewControllers
{
// The scan's and installation's debug lines: QT_LOGGING_RULES="skyrelay.setup.debug=true" shows them.
Q_LOGGING_CATEGORY(lcSetup, "skyrelay.setup", QtInfoMsg)

using Controllers::ConfigurationController;
using Models::FlightSimConflict;
using Models::FlightSimScan;
using Models::FlightSimulatorMapping;

namespace
{
// Function-local statics hold the notifier and detector shared by every controller; while empty,
// the message box and the SimDetect functions are used instead.
ScanController::Notifier& notifierSeam()
{
    static ScanController::Notifier notifier;
    return notifier;
}

ScanController::Detector& detectorSeam()
{
    static ScanController::Detector detector;
    return detector;
}

// Turns backslashes into "/", so cleanPath treats catalogue paths written with backslashes as
// folders on every platform.
QString slashes(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Adds one "/" unless the text already ends in either separator, e.g. "C:/Sim" gives "C:/Sim/".
QString withSeparator(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder;
}

// The add-on file written when a simulator has none yet.
QString addonTemplate()
{
    // Joined and ended with CRLF; installToFlightSim saves it as Windows-1252 to match the
    // declaration in its first line.
    const QStringList lines = {
        QStringLiteral("<?xml version='1.0' encoding='Windows-1252'?>"),
        QStringLiteral("<SimBase.Document version=\"1.0\" Type=\"Launch\">"),
        QStringLiteral("    <Descr>Launch</Descr>"),
        QStringLiteral("    <Filename>dll.xml</Filename>"),
        QStringLiteral("    <Disabled>False</Disabled>"),
        QStringLiteral("    <Launch.ManualLoad>False</Launch.ManualLoad>"),
        QStringLiteral("    <Launch.Addon>"),
        QStringLiteral("        <Name>Orvane Skyrelay</Name>"),
        QStringLiteral("        <Disabled>False</Disabled>"),
        QStringLiteral("        <Path>GaugesOrvaneSkyrelay_64.dll</Path>"),
        QStringLiteral("    </Launch.Addon>"),
        QStringLiteral("</SimBase.Document>"),
    };
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// True when `folder` holds no visible file at any depth (hidden entries and empty folders do not count).
bool holdsNoVisibleFile(QString const& folder)
{
    // QDir::Hidden is not in the filter and folders are not listed, so any first match means a
    // visible file exists somewhere below.
    QDirIterator files(folder, QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    return !files.hasNext();
}
} // namespace

// An empty programFolder falls back to the executable's folder.
ScanController::ScanController(QStringList const& arguments, QString const& programFolder, QObject* parent)
    : QObject(parent), m_programFolder(programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder)
{
    // Mode flags compare without case and the last one given wins; only the exact argument "1"
    // sets quiet mode.
    for (const QString& argument : arguments) {
        const QString upper = argument.toUpper();
        if (upper == QLatin1String("--UNINSTALL"))
            m_mode = InstallationMode::Uninstall;
        else if (upper == QLatin1String("--REPAIR"))
            m_mode = InstallationMode::Repair;
        else if (upper == QLatin1String("--INSTALL"))
            m_mode = InstallationMode::Install;
        else if (argument == QLatin1String("1"))
            m_quiet = true;
    }
    // Paths are ready before the first scan; startScan refreshes them again on each run.
    refreshDetectedPaths();
    createMappingFile();
}

ScanController::~ScanController()
{
    // showWindow creates the view without a parent, so the controller owns and deletes it.
    delete m_view;
}

void ScanController::setNotifier(Notifier notifier)
{
    notifierSeam() = std::move(notifier);
}

void ScanController::setDetector(Detector detector)
{
    detectorSeam() = std::move(detector);
}

void ScanController::refreshDetectedPaths()
{
    // A set detector replaces both detections at once.
    if (detectorSeam()) {
        const Detection detection = detectorSeam()();
        m_detectedPaths = detection.paths;
        m_profilePaths = detection.profiles;
        return;
    }
    m_detectedPaths = SimDetect::GetAllSimPaths();
    m_profilePaths = SimDetect::GetWindowsProfilePaths();
}

void ScanController::notify(QString const& title, QString const& text)
{
    // A command run by an installer or a script ("1") never waits on a box; its lines go to the output.
    if (isCommandMode())
        std::cout << text.toStdString() << std::endl;
    // In quiet command mode only the console line above is produced; in any other case a set
    // notifier replaces the message box.
    if (isCommandMode() && m_quiet)
        return;
    if (notifierSeam()) {
        notifierSeam()(title, text);
        return;
    }
    QMessageBox::information(nullptr, title, text);
}

void ScanController::appendError(QString const& line)
{
    // An edit that runs once per plug-in file reports the same problem once.
    if (!m_errorText.contains(line))
        m_errorText += line;
}

// ---------------------------------------------------------------------------------------------------
// Command line

int ScanController::runCommand()
{
    // Only Install, Uninstall and Repair do work here; None and ScanAndInstall return 0 without
    // scanning.
    switch (m_mode) {
    case InstallationMode::Install:
        // A quiet run scans in mode None, so startScan installs silently; otherwise Install mode
        // makes startScan's autoInstall report. The saved mappings are then applied and a silent
        // autoInstall runs again, skipping simulators whose add-on is reported as installed.
        startScan(false, true, m_quiet ? InstallationMode::None : InstallationMode::Install);
        getUserSimulatorMapping();
        autoInstall(m_currentMappings, true, InstallationMode::None);
        if (!m_catalogueError.isEmpty())
            std::cerr << m_catalogueError.toStdString() << std::endl;
        // The caller learns nothing from the status: it is 2 whatever happened.
        return 2;
    case InstallationMode::Uninstall:
        return runUninstallOrRepair(false);
    case InstallationMode::Repair:
        return runUninstallOrRepair(true);
    case InstallationMode::None:
    case InstallationMode::ScanAndInstall:
        break;
    }
    return 0;
}

int ScanController::runUninstallOrRepair(bool repair)
{
    // For Uninstall the scan only fills m_currentMappings; for Repair, startScan also runs a
    // silent autoInstall before the loop below.
    startScan(false, true, repair ? InstallationMode::Repair : InstallationMode::Uninstall);
    // Saved paths from the mapping file replace detected ones for records whose files all still
    // exist.
    getUserSimulatorMapping();
    if (!m_catalogueError.isEmpty())
        std::cerr << m_catalogueError.toStdString() << std::endl;

    QStringList lines;
    bool allSucceeded = true;
    for (Mapping* mapping : qAsConst(m_currentMappings)) {
        if (mapping->flightSimPath().isEmpty())
            continue;
        // Repair uninstalls then installs, installing even after a failed uninstall; the row reads
        // Updated only when both succeeded.
        bool succeeded = uninstall(mapping, true, true);
        if (repair) {
            succeeded = install(mapping, true, true) && succeeded;
            lines << QStringLiteral("%0: %1").arg(mapping->name(), succeeded ? tr("Updated") : tr("Not updated"));
        } else {
            lines << QStringLiteral("%0: %1").arg(mapping->name(),
                                                  succeeded ? tr("Uninstalled") : tr("Not uninstalled"));
        }
        allSucceeded = allSucceeded && succeeded;
    }
    if (!lines.isEmpty()) {
        const QString word = repair ? tr("updated") : tr("uninstalled");
        notify(tr("Plugins %0").arg(word),
               tr("Orvane Skyrelay has %1 plugins on your computer.\r\n\r\nPlease see the list below for "
                  "details:\r\n\r\n%0")
                   .arg(lines.join(QStringLiteral("\n")), word));
    }
    // Status 0 when every simulator with a path succeeded, including when there were none, else 2.
    return allSucceeded ? 0 : 2;
}

Views::ScannerView* ScanController::showWindow()
{
    if (!m_view) {
        // Created once; later calls reuse the view and only rescan.
        m_view = new Views::ScannerView(nullptr);
        // Queued: a rescan rebuilds the rows, so the row that asked must not be under its own feet.
        connect(
            m_view, &Views::ScannerView::scanRequested, this,
            [this] { startScan(false, false, InstallationMode::ScanAndInstall); }, Qt::QueuedConnection);
        connect(
            m_view, &Views::ScannerView::install, this, [this](Mapping* mapping) { install(mapping, false, true); },
            Qt::QueuedConnection);
        connect(
            m_view, &Views::ScannerView::uninstall, this, [this](Mapping* mapping) { uninstall(mapping, false, true); },
            Qt::QueuedConnection);
    }
    // With automatic false and mode None, startScan sends the list to the view rather than
    // installing.
    startScan(true, false, InstallationMode::None);
    m_view->show();
    return m_view;
}

// ---------------------------------------------------------------------------------------------------
// Scan

QString ScanController::getJsonContent()
{
    // The catalogue sits beside the program; a failure is recorded in m_catalogueError, which
    // startScan tests, and an empty text is returned.
    const QString path = QDir::toNativeSeparators(m_programFolder + QStringLiteral("/flightsims.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_catalogueError = tr("The simulator catalogue '%0' could not be read: %1").arg(path, file.errorString());
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

ScanController::Mappings ScanController::startScan(bool showInWindow, bool automatic, InstallationMode mode)
{
    // Cleared first so that only this scan's catalogue problem is reported.
    m_catalogueError.clear();
    const QString text = getJsonContent();
    // Detection runs on every scan, so a simulator installed meanwhile is picked up.
    refreshDetectedPaths();

    QJsonArray entries;
    // A catalogue that cannot be read or parsed, or that holds no array, leaves entries empty: the
    // scan yields an empty list with the error set.
    if (m_catalogueError.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        const QString path = QDir::toNativeSeparators(m_programFolder + QStringLiteral("/flightsims.json"));
        if (error.error != QJsonParseError::NoError)
            m_catalogueError = tr("The simulator catalogue '%0' could not be read: %1 at offset %2")
                                   .arg(path, error.errorString())
                                   .arg(error.offset);
        else if (!document.isArray())
            m_catalogueError = tr("The simulator catalogue '%0' could not be read: it does not hold a list of "
                                  "simulators")
                                   .arg(path);
        else
            entries = document.array();
    }

    // Every scan's objects live as long as the controller: rows and queued clicks may still point at
    // them, and they are small.
    auto* generation = new QObject(this);
    QList<FlightSimScan*> detected;
    QList<FlightSimScan*> others;
    for (const QJsonValue& value : qAsConst(entries)) {
        // Entries whose simcode detection found go to detected; all others go to others.
        auto* entry = new FlightSimScan(generation, value.toObject());
        (m_detectedPaths.contains(entry->simcode()) ? detected : others).append(entry);
    }
    // Detected simulators first, each group in reverse catalogue order.
    std::reverse(detected.begin(), detected.end());
    std::reverse(others.begin(), others.end());

    Mappings list;
    // Example: catalogue A, B, C, D with B and D detected gives detected [D, B] and others [C, A],
    // so the order D, B, C, A.
    for (FlightSimScan* entry : detected + others) {
        // scan returns a parentless mapping when the catalogue's own location exists; otherwise
        // the mapping takes the detected path, which is empty for an undetected simulator.
        Mapping* mapping = scan(entry);
        if (!mapping)
            mapping = new FlightSimulatorMapping(generation, entry, m_detectedPaths.value(entry->simcode()));
        else
            mapping->setParent(generation);
        list.append(mapping);
    }
    // Runs before installation so that a simulator losing its path to a conflict is skipped by
    // autoInstall.
    sloveConflict(list);

    // Install mode reports its results; other automatic modes stay silent, ScanAndInstall reports
    // because automatic is false, and Uninstall installs nothing.
    if (mode == InstallationMode::ScanAndInstall || automatic) {
        m_currentMappings = list;
        // Removing the plug-in needs no installation first.
        if (mode == InstallationMode::Install)
            autoInstall(list, false, InstallationMode::Install);
        else if (mode != InstallationMode::Uninstall)
            autoInstall(list, automatic, mode);
    } else if (m_view) {
        // Only window scans reach the view; with no view, a non-automatic scan just returns the
        // list.
        m_view->setCatalogueError(m_catalogueError);
        m_view->setScanResult(list, showInWindow, true);
    }
    return list;
}

ScanController::Mapping* ScanController::scan(FlightSimScan* entry)
{
    // Location 0 checks a file (path plus key) and 1 a folder; 2, 4 and any other value find
    // nothing, leaving the detected path to startScan.
    switch (entry->location()) {
    case 0: {
        qCDebug(lcSetup) << "Scanning files...";
        // Example: path "C:\Sim" and key "sim.exe" give "C:/Sim/sim.exe" before native separators
        // are restored; the mapping then takes this file path.
        const QString file =
            QDir::toNativeSeparators(QDir::cleanPath(slashes(entry->path() + QStringLiteral("/") + entry->key())));
        qCDebug(lcSetup).noquote() << "file:" << file;
        // An empty catalogue path is refused, so a key alone never matches a file in the working
        // folder.
        if (!entry->path().isEmpty() && QFileInfo(file).isFile())
            return new FlightSimulatorMapping(nullptr, entry, file);
        return nullptr;
    }
    case 1: {
        qCDebug(lcSetup) << "Scanning folders...";
        const QString folder = QDir::toNativeSeparators(QDir::cleanPath(slashes(entry->path())));
        qCDebug(lcSetup).noquote() << "folder:" << folder;
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return new FlightSimulatorMapping(nullptr, entry, folder);
        return nullptr;
    }
    case 2:
        qCDebug(lcSetup) << "Scanning registry...";
        return nullptr;
    case 4:
        qCDebug(lcSetup) << "Scanning multiple locations...";
        return nullptr;
    default:
        return nullptr;
    }
}

void ScanController::sloveConflict(Mappings const& list)
{
    // Mappings are grouped by conflict name, then by path. When a later mapping shares a path
    // already registered, its removeOnConflict decides: true clears the later one's path, false
    // the registered one's. Mappings with empty paths share the "" key, where clearing changes
    // nothing.
    QMap<QString, QMap<QString, Mapping*>> groups;
    for (Mapping* mapping : list) {
        FlightSimConflict* conflict = mapping->flightSim()->conflict();
        if (!conflict)
            continue;
        QMap<QString, Mapping*>& group = groups[conflict->name()];
        const QString path = mapping->flightSimPath();
        auto registered = group.find(path);
        if (registered == group.end()) {
            group.insert(path, mapping);
        } else if (registered.value() != mapping) {
            if (conflict->removeOnConflict())
                mapping->updateFlightSimPath(QString());
            else
                registered.value()->updateFlightSimPath(QString());
        }
    }
    // A group holding more than one path key (the empty path counts as one) switches each member
    // with an add-on file and a non-empty solution to the solution file.
    for (auto group = groups.constBegin(); group != groups.constEnd(); ++group) {
        if (group.value().size() <= 1)
            continue;
        for (Mapping* mapping : list) {
            FlightSimScan* entry = mapping->flightSim();
            FlightSimConflict* conflict = entry->conflict();
            if (conflict && conflict->name() == group.key() && !conflict->solution().isEmpty() && entry->config())
                entry->setConfigFile(conflict->solution());
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Installation

QString ScanController::configPath(Mapping const* mapping) const
{
    // No config means nothing to edit and an empty text; profile-based configs also need a
    // detected profile folder for the simcode.
    const FlightSimScan* entry = mapping->flightSim();
    if (!entry->config())
        return QString();
    QString root;
    if (entry->configInWindowsProfile()) {
        root = m_profilePaths.value(entry->simcode());
        if (root.isEmpty())
            return QString();
    } else {
        root = ConfigurationController::dataBase();
    }
    // Example: root "D:/Data" and config file "Sim\dll.xml" give "D:/Data/Sim/dll.xml", in native
    // separators.
    return QDir::toNativeSeparators(QDir::cleanPath(root + QStringLiteral("/") + slashes(entry->configFile())));
}

QString ScanController::mappingFilePath()
{
    // The suffix is appended straight to the text of skyrelayAppdataPath.
    return QDir::toNativeSeparators(ConfigurationController::skyrelayAppdataPath() + QStringLiteral(".mapping"));
}

QString ScanController::relayLocationFilePath()
{
    // Built from the data root, not by renaming "Charts" in a path: a user folder of that name stays.
    return QDir::toNativeSeparators(ConfigurationController::skyrelayAppdataPath() + QStringLiteral(".path"));
}

bool ScanController::install(Mapping* mapping, bool silent, bool rescan)
{
    // A mapping without a simulator path is refused before anything is cleared or written.
    if (!mapping || mapping->flightSimPath().isEmpty())
        return false;
    // Cleared so that success means every step of this call worked.
    m_errorText.clear();
    FlightSimScan* entry = mapping->flightSim();
    const QString name = mapping->name();
    const QString folder = withSeparator(mapping->flightSimPath());

    // Each key is turned into a target path by targetFile; each value names the source file under
    // the program's plugins folder.
    const auto files = entry->files();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString source =
            QDir::toNativeSeparators(QDir::cleanPath(m_programFolder + QStringLiteral("/plugins/") + it.value()));
        const QString target = mapping->targetFile(it.key());
        // The copy goes to a temporary file beside the target and replaces it in one rename: when it
        // fails, the plug-in that was there stays.
        const bool copied = QFileInfo(source).isFile() && Library::Helpers::FileHelper::copy(source, target);
        if (!copied) {
            appendError(tr("Unable to copy '%0' to '%1'. Please check if you have permission to folder '%2'.\r\n")
                            .arg(source, target, QDir::toNativeSeparators(folder)));
            // No add-on entry for a plug-in file that is not there.
            continue;
        }
        // Runs after each copied file, so a type-0 simulator with several files has its add-on
        // file edited once per file.
        if (entry->type() == 0)
            installToFlightSim(mapping);
    }
    // The record is saved even after failed copies, listing every target; getUserSimulatorMapping
    // later uses it only while all those files exist.
    saveInstallationInfo(mapping, false);
    // Only window calls with rescan set rebuild the rows.
    if (rescan && m_view)
        startScan(true, false, InstallationMode::None);

    const bool succeeded = m_errorText.isEmpty();
    if (!silent) {
        if (succeeded) {
            notify(tr("Installation complete"),
                   tr("Orvane Skyrelay have successfully installed Skyrelay plugin to %0.").arg(name));
        } else {
            notify(tr("Installation"), tr("Orvane Skyrelay was not able to install your Skyrelay plugin to "
                                          "%0.\r\n\r\nPlease see the list below for details:\r\n\r\n%1")
                                           .arg(name, m_errorText));
            // Cleared after the box; on the silent path the text stays, and autoInstall collects
            // it.
            m_errorText.clear();
        }
    } else if (!succeeded && isCommandMode()) {
        // A silent command-line failure still prints its reasons to stderr.
        std::cerr << m_errorText.toStdString();
    }
    return succeeded;
}

void ScanController::backup(QString const& configPath, QString const& kind)
{
    // Nothing to back up when the file is missing.
    if (!QFileInfo::exists(configPath))
        return;
    // Example: installing beside "dll.xml" gives
    // "dll.xml_orvane_skyrelay_before_installation_<yyyyMMdd_HHmmss>.bak".
    const QString backupPath =
        configPath + QStringLiteral("_orvane_skyrelay_before_%0_%1.bak")
                         .arg(kind, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    // QFile::copy does not overwrite, so a second backup in the same second fails; the result is
    // only logged.
    const bool copied = QFile::copy(configPath, backupPath);
    qCDebug(lcSetup).noquote() << "file backups to '" + backupPath + "'. Result:" << (copied ? "succeed" : "error");
}

bool ScanController::installToFlightSim(Mapping* mapping)
{
    FlightSimScan* entry = mapping->flightSim();
    // Simulators with a root above 0 or without a config need no add-on edit and count as done.
    if (entry->root() > 0 || !entry->config())
        return true;
    qCDebug(lcSetup) << "hit reg search...";
    const QString path = configPath(mapping);
    if (path.isEmpty()) {
        appendError(tr("No Windows profile folder was found for %0, so its add-on file '%1' could not be "
                       "edited.\r\n")
                        .arg(mapping->name(), QDir::toNativeSeparators(entry->configFile())));
        return false;
    }
    // A missing add-on file is created from the template; an existing one is backed up before the
    // edit.
    if (!QFileInfo::exists(path)) {
        if (!Library::Helpers::FileHelper::saveText(path, addonTemplate(), QStringLiteral("Windows-1252"))) {
            appendError(tr("Unable to write configuration to file '%0'. Please check if you have permission to "
                           "that file.\r\n")
                            .arg(path));
            return false;
        }
    } else {
        backup(path, QStringLiteral("installation"));
    }
    Library::Helpers::XmlHelper helper(this, path);
    // A failed insert adds its message once through appendError and makes this call return false.
    if (!helper.insertValues(entry->config())) {
        appendError(tr("Unable to add Orvane Skyrelay to '%0'. The file is not valid XML or could not be "
                       "written; it was left unchanged.\r\n")
                        .arg(path));
        return false;
    }
    return true;
}

bool ScanController::uninstall(Mapping* mapping, bool silent, bool rescan)
{
    // Same guard as install: a mapping without a simulator path is refused before anything is
    // removed.
    if (!mapping || mapping->flightSimPath().isEmpty())
        return false;
    FlightSimScan* entry = mapping->flightSim();
    const QString name = mapping->name();
    const auto files = entry->files();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString target = mapping->targetFile(it.key());
        // A missing target counts as removed; only a failed removal of an existing file is an
        // error.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            appendError(
                tr("Unable to remove file '%0' from %1. Please remove the file manually.\r\n").arg(target, name));
    }
    // Folders are judged after the files went, so folders emptied by this call qualify.
    removePluginFolders(mapping);
    if (entry->type() == 0)
        uninstallFromFlightSim(mapping);
    // The mapping's record leaves the mapping file even when some removal failed.
    saveInstallationInfo(mapping, true);
    if (rescan && m_view)
        startScan(true, false, InstallationMode::None);

    if (m_errorText.isEmpty()) {
        if (!silent)
            notify(tr("Uninstall"), tr("Orvane Skyrelay for %0 has been uninstalled successfully.").arg(name));
        return true;
    }
    // Failures go through notify even when silent is true.
    notify(tr("Uninstall"), tr("Orvane Skyrelay was not able to uninstall your Skyrelay plugin from "
                               "%0.\r\n\r\nPlease see the list below for details:\r\n\r\n%1")
                                .arg(name, m_errorText));
    m_errorText.clear();
    return false;
}

void ScanController::removePluginFolders(Mapping* mapping)
{
    // Only folders the catalogue names as the plug-in's own go, and only once no visible file is left in
    // them; a simulator folder the plug-in's files merely pass through is never removed.
    const QString simulator = QDir::cleanPath(mapping->flightSimPath());
    QStringList folders = mapping->flightSim()->pluginFolders();
    // Deepest first, so a parent is judged after its children went.
    std::sort(folders.begin(), folders.end(),
              [](QString const& a, QString const& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString& relative : qAsConst(folders)) {
        const QString folder = QDir::cleanPath(simulator + QLatin1Char('/') + relative);
        // Relative entries that clean to outside the simulator folder or onto it are skipped: ".."
        // gives the parent, "." the folder itself.
        if (!folder.startsWith(simulator + QLatin1Char('/')) || folder == simulator)
            continue;
        const QFileInfo info(folder);
        // Non-folders and symbolic links are left alone.
        if (!info.isDir() || info.isSymLink())
            continue;
        if (holdsNoVisibleFile(folder))
            QDir(folder).removeRecursively();
    }
}

void ScanController::uninstallFromFlightSim(Mapping* mapping)
{
    FlightSimScan* entry = mapping->flightSim();
    // Without a config, neither the add-on edit nor the removal list below is processed.
    if (!entry->config())
        return;
    const QString path = configPath(mapping);
    if (!path.isEmpty()) {
        // The backup comes before the existence check; backup does nothing for a missing file.
        backup(path, QStringLiteral("uninstallation"));
        if (QFileInfo::exists(path)) {
            Library::Helpers::XmlHelper helper(this, path);
            helper.removeConfig(entry->config());
        }
    }
    if (!entry->removal())
        return;
    for (Models::FileOperation* operation : entry->removal()->files()) {
        QString file;
        // Root "-1" is relative to the user path when one is set, else to the simulator path; any
        // other root is read as a QStandardPaths location number.
        if (operation->root() == QLatin1String("-1")) {
            const QString base = mapping->userPath().isEmpty() ? mapping->flightSimPath() : mapping->userPath();
            file = base + QStringLiteral("/") + slashes(operation->path());
        } else {
            QString location = QStandardPaths::writableLocation(
                static_cast<QStandardPaths::StandardLocation>(operation->root().toInt()));
            const QString displayName = QGuiApplication::applicationDisplayName();
            // A location ending in "/<display name>" loses that name but keeps its "/", e.g.
            // ".../Roaming/<display name>" becomes ".../Roaming/", and the operation path is
            // appended directly.
            if (!displayName.isEmpty() && location.endsWith(QLatin1Char('/') + displayName))
                location.chop(displayName.size());
            file = location + slashes(operation->path());
        }
        // Results are ignored; a missing file is simply not removed.
        QFile::remove(QDir::toNativeSeparators(file));
    }
}

void ScanController::autoInstall(Mappings const& list, bool silent, InstallationMode mode)
{
    QStringList names;
    QString failures;
    for (Mapping* mapping : list) {
        if (mapping->flightSimPath().isEmpty())
            continue;
        // Only mappings whose add-on is not installed are touched: a silent uninstall clears
        // leftovers, then install runs, rescanning the window only for ScanAndInstall.
        if (!mapping->isAddonInstalled()) {
            uninstall(mapping, true, false);
            // A simulator that could not be served is reported as such, never among the installed ones.
            if (install(mapping, true, mode == InstallationMode::ScanAndInstall)) {
                names << mapping->name();
                if (isCommandMode())
                    std::cout << QStringLiteral("%0: %1").arg(mapping->name(), tr("Installed")).toStdString()
                              << std::endl;
            } else {
                // The silent install leaves its error text behind; it is gathered here and cleared
                // so the next simulator starts empty.
                failures += m_errorText;
                if (isCommandMode())
                    std::cout << QStringLiteral("%0: %1").arg(mapping->name(), tr("Not installed")).toStdString()
                              << std::endl;
            }
            m_errorText.clear();
        }
        // Every mapping with a path is recorded, including ones already installed or failed.
        saveInstallationInfo(mapping, false);
    }
    // Silent calls show no summary. Otherwise failures come first, then the installed names; with
    // nothing installed and nothing failed, a note says all are installed, or that no simulator
    // was found when the list is empty.
    if (!silent) {
        if (!failures.isEmpty()) {
            notify(tr("Orvane Skyrelay Settings"),
                   tr("Orvane Skyrelay was not able to install your Skyrelay plugin everywhere.\r\n\r\nPlease see "
                      "the list below for details:\r\n\r\n%0")
                       .arg(failures));
        }
        if (!names.isEmpty())
            notify(tr("Orvane Skyrelay Settings"),
                   tr("Orvane Skyrelay have successfully installed Skyrelay plugin to %0.")
                       .arg(names.join(QStringLiteral(", "))));
        else if (failures.isEmpty() && !list.isEmpty())
            notify(tr("Orvane Skyrelay Settings"), tr("Skyrelay plugin is installed in all simulators."));
        else if (list.isEmpty())
            notify(tr("Orvane Skyrelay Settings"),
                   tr("There are no other simulator found for install Skyrelay plugin."));
    }
    // The relay location is written after every run, silent or not.
    writeRelayLocation();
}

void ScanController::writeRelayLocation()
{
    QString text = QDir::toNativeSeparators(m_programFolder + QStringLiteral("/skyrelayapp"));
    // Repeats until no pair of backslashes remains, so any run of them shrinks to one.
    while (text.contains(QLatin1String("\\\\")))
        text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    if (!Library::Helpers::FileHelper::saveText(relayLocationFilePath(), text, QString()))
        qCWarning(lcSetup).noquote() << "ScanController::writeRelayLocation[" + relayLocationFilePath() + "][failed]";
}

void ScanController::saveInstallationInfo(Mapping* mapping, bool removed)
{
    const QString path = mappingFilePath();
    qCDebug(lcSetup).noquote() << "mapping path: " + path;
    const QString text = readFile(path);
    QJsonArray array;
    // A text that is empty or not a JSON array yields an empty array.
    if (!text.isEmpty())
        array = QJsonDocument::fromJson(text.toUtf8()).array();
    // Searching from the end drops only the last record with this name.
    for (int i = array.size() - 1; i >= 0; --i) {
        if (array.at(i).toObject().value(QStringLiteral("name")).toString() == mapping->name()) {
            array.removeAt(i);
            break;
        }
    }
    // An install appends a fresh record with name, path and every target file; a removal leaves
    // the record out.
    if (!removed) {
        QJsonArray files;
        const auto entryFiles = mapping->flightSim()->files();
        for (auto it = entryFiles.constBegin(); it != entryFiles.constEnd(); ++it)
            files.append(mapping->targetFile(it.key()));
        QJsonObject element;
        element.insert(QStringLiteral("name"), mapping->name());
        element.insert(QStringLiteral("path"), mapping->flightSimPath());
        element.insert(QStringLiteral("files"), files);
        array.append(element);
    }
    // The whole array is rewritten on each call through saveFile.
    saveFile(path, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
}

void ScanController::createMappingFile()
{
    const QString path = mappingFilePath();
    // Creates the parent folders and an empty file only when none exists, so later reads find it;
    // an existing file is left as is.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
}

void ScanController::getUserSimulatorMapping()
{
    // An empty or invalid file gives an empty array and changes nothing.
    const QJsonArray array = QJsonDocument::fromJson(readFile(mappingFilePath()).toUtf8()).array();
    for (const QJsonValue& value : array) {
        const QJsonObject element = value.toObject();
        bool complete = true;
        // A record is used only when each of its listed files still exists; a record with no files
        // passes.
        for (const QJsonValue& file : element.value(QStringLiteral("files")).toArray()) {
            if (!QFileInfo::exists(file.toString())) {
                complete = false;
                break;
            }
        }
        if (!complete)
            continue;
        const QString name = element.value(QStringLiteral("name")).toString();
        const QString path = element.value(QStringLiteral("path")).toString();
        // The first mapping of that name takes the saved path both as simulator path and as user
        // path, the base used for "-1" removal entries.
        for (Mapping* mapping : qAsConst(m_currentMappings)) {
            if (mapping->name() == name) {
                mapping->updateFlightSimPath(path);
                mapping->setUserPath(path);
                break;
            }
        }
    }
}

QString ScanController::readFile(QString const& path)
{
    const QString native = QDir::toNativeSeparators(path);
    QFile file(native);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unopenable file adds this message to m_errorText and gives an empty text, which
        // callers read as no records.
        appendError(tr("The file '%0' is empty. Orvane Skyrelay installer was not able to change your "
                       "configuration.\r\n")
                        .arg(native));
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

bool ScanController::saveFile(QString const& path, QString const& text)
{
    // Replaced in one rename: the relay never reads a half-written mapping file.
    if (Library::Helpers::FileHelper::saveText(path, text, QStringLiteral("UTF-8")))
        return true;
    // A failed save lands in m_errorText; install computes its result after saving, so a failed
    // mapping save makes that install count as failed.
    appendError(tr("Unable to write configuration to file '%0'. Please check if you have permission to that "
                   "file.\r\n")
                    .arg(QDir::toNativeSeparators(path)));
    return false;
}
} // namespace Orvane::Utility::ViewControllers
