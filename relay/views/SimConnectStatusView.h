#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTimer;

namespace Orvane::Skyrelay::Views
{

// The relay's status dialog, refreshed once a second:
//   General        who is signed in, the last flight data sent and answered, and on request the
//                  newest report the traffic service holds;
//   Plugin Status  the simulators the setup program installed the plug-in into (the mapping
//                  file), each with a mark when a plug-in file is missing or the simulator's
//                  add-on file lacks the relay's entry;
//   Logs           the log folder's files, newest first: the relay's daily logs and the plug-in's
//                  "*_log.txt" files; activating one opens it in the desktop's viewer.
// Creating a dialog tidies the log folder: the five newest "*_log.txt" files and the
// kDailyLogsKept newest daily logs stay.
class SimConnectStatusView : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SimConnectStatusView)

public:
    // Daily logs ("skyrelay_<date>.dlog") kept by the housekeeping: two weeks of daily use.
    static constexpr int kDailyLogsKept = 14;
    // Plug-in logs ("*_log.txt") kept by the housekeeping.
    static constexpr int kPluginLogsKept = 5;

    explicit SimConnectStatusView(QWidget* parent = nullptr);

    void init();
    void updateLogFiles();
    void clearLogs();
    // Names of the plug-in's "*_log.txt" files in the log folder, newest first.
    QStringList scanForLogs() const;
    // Names of the relay's daily logs in the log folder, newest first.
    QStringList scanForDailyLogs() const;
    bool checkConfigFile(const QString& path) const;

    // Removes all but the `keep` newest daily logs of `folder` (by the date in their names); the
    // relay's tray window runs it at every start too.
    static void pruneDailyLogs(const QString& folder, int keep = kDailyLogsKept);

public slots:
    virtual void logRequested(QListWidgetItem* item);
    void getUserSimulatorMapping();
    void simulatorMappingSettingsRequested();
    void unregisterAccount();
    void openLogFolder();

protected:
    // A closed status window stops refreshing; shown again, it refreshes at once.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupUi();
    void retrieveServerReport();
    void storeServerReport(const QString& text);
    void toggleDebugLogging();

    QLabel* m_accountLabel = nullptr;
    QLabel* m_signOutLink = nullptr;
    QLabel* m_clientReportLabel = nullptr;
    QLabel* m_serverReportLabel = nullptr;
    QLabel* m_serverResponseLabel = nullptr;
    QLabel* m_clockLabel = nullptr;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_retrieveButton = nullptr;
    QListWidget* m_pluginList = nullptr;
    QListWidget* m_logList = nullptr;
    QCheckBox* m_debugLogSwitch = nullptr;
    QPushButton* m_refreshLogsButton = nullptr;
    QPushButton* m_refreshPluginsButton = nullptr;
    QPushButton* m_setupButton = nullptr;
    QPushButton* m_logFolderButton = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace Orvane::Skyrelay::Views
