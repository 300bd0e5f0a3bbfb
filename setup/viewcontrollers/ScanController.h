#pragma once

#include "setup/viewcontrollers/InstallationMode.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace Orvane::Utility::Models
{
class FlightSimScan;
class FlightSimulatorMapping;
} // namespace Orvane::Utility::Models

namespace Orvane::Utility::Views
{
class ScannerView;
}

namespace Orvane::Utility::ViewControllers
{
/// Finds the simulators of the catalogue on this machine and installs, repairs or removes the relay's
/// plug-in in them.
///
///   catalogue (flightsims.json) ─┐
///   detection (GetAllSimPaths) ──┴─> startScan ─> one mapping per entry ─> sloveConflict
///        ├─ automatic / "Scan && Install": autoInstall ─> install / uninstall per simulator
///        │                                   └─> mapping file (.mapping), relay location file (.path)
///        └─ otherwise: the scanner window lists the mappings
///
/// Every file this class writes is replaced atomically: a plug-in file is copied beside its target and
/// renamed over it, so a failed copy leaves the old plug-in in place.
class ScanController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScanController)

public:
    using Mapping = Models::FlightSimulatorMapping;
    using Mappings = QList<Models::FlightSimulatorMapping*>;
    /// Presents a message to the user; the program shows a message box.
    using Notifier = std::function<void(QString const& title, QString const& text)>;
    /// What detection found: simulator code -> folder, and code -> Windows profile folder.
    struct Detection
    {
        QMap<QString, QString> paths;
        QMap<QString, QString> profiles;
    };
    using Detector = std::function<Detection()>;

    /// Reads the command line (every argument upper-cased; the last of "--UNINSTALL", "--REPAIR",
    /// "--INSTALL" wins; "1" makes a command quiet), asks the detection library for the simulators and
    /// makes sure the mapping file exists. `programFolder` holds the catalogue and the "plugins" folder;
    /// empty means the running program's folder.
    explicit ScanController(QStringList const& arguments, QString const& programFolder = QString(),
                            QObject* parent = nullptr);
    ~ScanController() override;

    InstallationMode mode() const { return m_mode; }
    bool quiet() const { return m_quiet; }
    bool isCommandMode() const { return m_mode != InstallationMode::None; }
    /// Does the work of a command mode; returns the process's exit status.
    int runCommand();
    /// The interactive mode: creates the scanner window, wires it and shows the first scan.
    Views::ScannerView* showWindow();
    Views::ScannerView* view() const { return m_view; }

    // Scan
    QString getJsonContent();
    Mappings startScan(bool showInWindow, bool automatic, InstallationMode mode);
    Mapping* scan(Models::FlightSimScan* entry);
    static void sloveConflict(Mappings const& list);

    // Installation
    bool install(Mapping* mapping, bool silent, bool rescan);
    bool uninstall(Mapping* mapping, bool silent, bool rescan);
    void autoInstall(Mappings const& list, bool silent, InstallationMode mode);
    bool installToFlightSim(Mapping* mapping);
    void uninstallFromFlightSim(Mapping* mapping);
    void saveInstallationInfo(Mapping* mapping, bool removed);
    static void createMappingFile();
    void getUserSimulatorMapping();
    QString readFile(QString const& path);
    bool saveFile(QString const& path, QString const& text);

    /// The add-on file of a mapping's simulator (native separators); empty when the entry has none or
    /// its Windows profile folder is unknown.
    QString configPath(Mapping const* mapping) const;
    static QString mappingFilePath();
    static QString relayLocationFilePath();

    QString errorText() const { return m_errorText; }
    /// Why the catalogue could not be used (empty when it was read).
    QString catalogueError() const { return m_catalogueError; }
    Mappings currentMappings() const { return m_currentMappings; }
    QMap<QString, QString> detectedPaths() const { return m_detectedPaths; }
    QString programFolder() const { return m_programFolder; }

    /// Tests only: where messages go (null restores message boxes) and what detection answers
    /// (null restores the detection library).
    static void setNotifier(Notifier notifier);
    static void setDetector(Detector detector);

private:
    void refreshDetectedPaths();
    void notify(QString const& title, QString const& text);
    void appendError(QString const& line);
    void backup(QString const& configPath, QString const& kind);
    void removePluginFolders(Mapping* mapping);
    void writeRelayLocation();
    int runUninstallOrRepair(bool repair);

    InstallationMode m_mode = InstallationMode::None;
    bool m_quiet = false;
    QString m_programFolder;
    QString m_errorText;
    QString m_catalogueError;
    Views::ScannerView* m_view = nullptr;
    Mappings m_currentMappings;
    QMap<QString, QString> m_detectedPaths;
    QMap<QString, QString> m_profilePaths;
};
} // namespace Orvane::Utility::ViewControllers
