/*
 * A status dialog with three tabs: the account with the latest simulator and server records, the
 * plugin installations read from a mapping file, and the files in the relay's log folder. The
 * constructor builds the UI, lists and prunes the logs, loads the plugin list and fills the
 * general page. After that a one-second timer calls init() while the dialog is shown, and
 * showEvent and hideEvent start and stop it. A flight-data retrieval runs through
 * BroadcastController: retrieveServerReport() disables its button, storeServerReport() records the
 * answer and enables the button again, and init() leaves the server label alone in between.
 */
#include "relay/views/SimConnectStatusView.h"

#include "netlib/authentication/JwtTokenUtilities.h"
#include "netlib/authentication/LoginController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/BroadcastController.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/platform/DocumentViewer.h"
#include "relay/platform/FileManager.h"
#include "relay/platform/SetupProgram.h"
#include "relay/views/ViewResources.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace Orvane::Skyrelay::Views
{

using Controllers::BroadcastController;
using Controllers::ConfigurationController;
using Controllers::LogType;
using Controllers::StatusController;

namespace
{
// File-name patterns: plugin logs end in kPluginLogSuffix, and daily logs are kDailyLogPrefix,
// then anything, then kDailyLogSuffix.
const char* const kPluginLogSuffix = "_log.txt";
const char* const kDailyLogPrefix = "skyrelay_";
const char* const kDailyLogSuffix = ".dlog";

// Regular files (no links) of `folder` matching `pattern`, newest modification first.
QFileInfoList filesNewestFirst(const QString& folder, const QString& pattern)
{
    QDir dir(folder);
    // QDir::Time puts the most recently modified entry first; hidden files are included.
    return dir.entryInfoList({pattern}, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Time);
}

QStringList namesOf(const QFileInfoList& files)
{
    QStringList names;
    for (const QFileInfo& info : files)
        names << info.fileName();
    return names;
}
} // namespace

void SimConnectStatusView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The constructor already starts the timer, so the first show does no extra init(). After a
    // hide has stopped the timer, the next show refreshes at once and starts it again.
    if (!m_timer->isActive()) {
        init();
        m_timer->start();
    }
}

void SimConnectStatusView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Stopping the timer here is what lets the next showEvent refresh at once.
    m_timer->stop();
}

SimConnectStatusView::SimConnectStatusView(QWidget* parent) : QDialog(parent)
{
    initViewResources();
    setupUi();

    // Clicks write this setting, so the box starts from the same stored key; a missing key reads
    // as 0, which leaves the box unchecked.
    m_debugLogSwitch->setChecked(
        ConfigurationController::getSettings(QStringLiteral("skyrelay/debug_log"), 0).toBool());
    // The pages are rendered again once a second while the window is open.
    m_timer = new QTimer(this);
    // The one-second ticks drive init(), which also updates the clock label.
    m_timer->setInterval(1000);
    m_timer->start();
    setFixedSize(400, 400);
    // The list is read before the housekeeping, so it shows what was there when the window opened.
    updateLogFiles();
    clearLogs();
    // A --silent command-line argument switches the window title to the Simulator Mode one.
    setWindowTitle(QCoreApplication::arguments().contains(QStringLiteral("--silent"))
                       ? tr("Orvane Skyrelay Status (Simulator Mode)")
                       : tr("Orvane Skyrelay Status"));
    connect(m_timer, &QTimer::timeout, this, &SimConnectStatusView::init);
    connect(m_retrieveButton, &QPushButton::clicked, this, [this](bool) { retrieveServerReport(); });
    // Each trafficInfoUpdated answer from the broadcast controller is stored and ends the wait
    // that the Retrieve button started.
    connect(BroadcastController::instance(), &BroadcastController::trafficInfoUpdated, this,
            &SimConnectStatusView::storeServerReport);
    connect(m_refreshLogsButton, &QPushButton::clicked, this, [this](bool) { updateLogFiles(); });
    // Connected to clicked, not toggled, so only a click by the user flips the stored setting.
    connect(m_debugLogSwitch, &QCheckBox::clicked, this, [this](bool) { toggleDebugLogging(); });
    connect(m_signOutLink, &QLabel::linkActivated, this, [this](const QString&) { unregisterAccount(); });
    // Activating a log entry opens that file through logRequested().
    connect(m_logList, &QListWidget::itemActivated, this, &SimConnectStatusView::logRequested);
    connect(m_refreshPluginsButton, &QPushButton::clicked, this, [this](bool) { getUserSimulatorMapping(); });
    connect(m_setupButton, &QPushButton::clicked, this, [this](bool) { simulatorMappingSettingsRequested(); });
    connect(m_logFolderButton, &QPushButton::clicked, this, [this](bool) { openLogFolder(); });
    // The plugin list is filled once here; afterwards only the Update plugin status button reloads
    // it.
    getUserSimulatorMapping();
    // init() runs here as well, because the timer's first tick comes a second later.
    init();
}

void SimConnectStatusView::setupUi()
{
    m_accountLabel = new QLabel(this);
    m_accountLabel->setObjectName(QStringLiteral("accountLabel"));
    m_accountLabel->setWordWrap(true);
    m_accountLabel->setContentsMargins(0, 0, 0, 0);
    // The href is not used: any activation of the link calls unregisterAccount().
    m_signOutLink = new QLabel(QStringLiteral("<a href='#'>Sign out</a>"), this);
    m_signOutLink->setObjectName(QStringLiteral("signOutLink"));
    m_signOutLink->setTextFormat(Qt::RichText);
    m_signOutLink->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_clientReportLabel = new QLabel(this);
    m_clientReportLabel->setObjectName(QStringLiteral("clientReportLabel"));
    m_clientReportLabel->setWordWrap(true);
    m_serverReportLabel = new QLabel(this);
    m_serverReportLabel->setObjectName(QStringLiteral("serverReportLabel"));
    m_serverReportLabel->setWordWrap(true);
    m_serverResponseLabel = new QLabel(this);
    m_serverResponseLabel->setObjectName(QStringLiteral("serverResponseLabel"));
    m_serverResponseLabel->setWordWrap(true);
    m_clockLabel = new QLabel(this);
    m_clockLabel->setObjectName(QStringLiteral("clockLabel"));
    m_clockLabel->setWordWrap(false);
    m_clockLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_retrieveButton = new QPushButton(tr("&Retrieve flight data"), this);
    m_retrieveButton->setObjectName(QStringLiteral("retrieveButton"));
    m_pluginList = new QListWidget(this);
    m_pluginList->setObjectName(QStringLiteral("pluginList"));
    m_pluginList->setWordWrap(true);
    m_logList = new QListWidget(this);
    m_logList->setObjectName(QStringLiteral("logList"));
    m_debugLogSwitch = new QCheckBox(tr("Enable Skyrelay log"), this);
    m_debugLogSwitch->setObjectName(QStringLiteral("debugLogSwitch"));
    m_refreshLogsButton = new QPushButton(tr("Update log file list"), this);
    m_refreshLogsButton->setObjectName(QStringLiteral("refreshLogsButton"));
    m_refreshPluginsButton = new QPushButton(tr("Update plugin status"), this);
    m_refreshPluginsButton->setObjectName(QStringLiteral("refreshPluginsButton"));
    m_setupButton = new QPushButton(tr("&Plugin settings"), this);
    m_setupButton->setObjectName(QStringLiteral("setupButton"));
    m_logFolderButton = new QPushButton(tr("&Open log folder"), this);
    m_logFolderButton->setObjectName(QStringLiteral("logFolderButton"));

    // General page.
    auto* general = new QWidget(m_tabs);
    auto* generalLayout = new QVBoxLayout(general);
    auto* account = new QGroupBox(tr("Account"), general);
    auto* accountLayout = new QHBoxLayout(account);
    accountLayout->addWidget(m_accountLabel, 1);
    accountLayout->addWidget(m_signOutLink, 1, Qt::AlignRight);
    account->setFixedHeight(56);
    account->setMinimumHeight(64);
    auto* simulator = new QGroupBox(tr("Simulator"), general);
    auto* simulatorLayout = new QVBoxLayout(simulator);
    simulatorLayout->addWidget(m_clientReportLabel);
    simulatorLayout->addWidget(m_serverResponseLabel);
    auto* server = new QGroupBox(tr("Server"), general);
    auto* serverLayout = new QVBoxLayout(server);
    serverLayout->addWidget(m_serverReportLabel);
    serverLayout->addWidget(m_retrieveButton);
    generalLayout->addWidget(account);
    generalLayout->addWidget(simulator);
    generalLayout->addWidget(server);
    m_tabs->addTab(general, tr("General"));

    // Plugin Status page.
    auto* plugins = new QWidget(m_tabs);
    auto* pluginsLayout = new QVBoxLayout(plugins);
    auto* pluginsIntro = new QLabel(tr("The Orvane Skyrelay plugin is installed into the simulators below:"), plugins);
    pluginsIntro->setWordWrap(true);
    pluginsLayout->addWidget(pluginsIntro);
    pluginsLayout->addWidget(m_pluginList);
    auto* pluginButtons = new QHBoxLayout();
    pluginButtons->addWidget(m_refreshPluginsButton);
    pluginButtons->addWidget(m_setupButton);
    pluginsLayout->addLayout(pluginButtons);
    m_tabs->addTab(plugins, tr("Plugin Status"));

    // Logs page.
    auto* logs = new QWidget(m_tabs);
    auto* logsLayout = new QVBoxLayout(logs);
    logsLayout->addWidget(m_logList);
    auto* logPanel = new QWidget(logs);
    auto* logPanelLayout = new QVBoxLayout(logPanel);
    logPanelLayout->setContentsMargins(3, 3, 3, 3);
    logPanelLayout->addWidget(m_debugLogSwitch);
    auto* logButtons = new QHBoxLayout();
    logButtons->addWidget(m_refreshLogsButton);
    logButtons->addWidget(m_logFolderButton);
    logPanelLayout->addLayout(logButtons);
    logsLayout->addWidget(logPanel);
    m_tabs->addTab(logs, tr("Logs"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(m_clockLabel, 0);
    auto* version =
        new QLabel(tr("Skyrelay version: %0").arg(Library::Controllers::ConfigurationCore::logVersion()), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(version, 1);
    layout->addLayout(bottom);
}

void SimConnectStatusView::init()
{
    const QString token = ConfigurationController::getSettings(QStringLiteral("user/token")).toString();
    // With no stored token, or one without a payload part, nothing on the page changes, the clock
    // included.
    if (token.trimmed().isEmpty())
        return;
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return;
    const Library::Authentication::JwtTokenUtilities claims(nullptr, parts.at(1));
    // Only preferred_username is shown, so a token without that claim leaves the label empty.
    m_accountLabel->setText(claims.getValue(QStringLiteral("preferred_username")).toString());
    StatusController* status = StatusController::instance();
    m_clientReportLabel->setText(status->getLatestClientReport());
    const QString unsaved = Library::Controllers::ConfigurationCore::writeError();
    // A pending ConfigurationCore write error is added as a second line under the server response.
    m_serverResponseLabel->setText(unsaved.isEmpty() ? status->getLatestServerResponse()
                                                     : status->getLatestServerResponse() + QLatin1Char('\n') +
                                                           tr("Your sign-in could not be saved: %0").arg(unsaved));
    // While a retrieval is under way the label keeps its notice.
    if (m_retrieveButton->isEnabled())
        m_serverReportLabel->setText(status->getLatestServerReport());
    m_clockLabel->setText(tr("UTC time: ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
}

void SimConnectStatusView::retrieveServerReport()
{
    // The disabled button also marks a retrieval in progress: init() leaves the report label alone
    // until storeServerReport() enables the button again.
    m_retrieveButton->setEnabled(false);
    BroadcastController::instance()->pull();
    m_serverReportLabel->setText(tr("Retrieving most recent flight data..."));
}

void SimConnectStatusView::storeServerReport(const QString& text)
{
    // The answer is stored with the current UTC time, and init() shows it from StatusController on
    // its next tick.
    StatusController::instance()->setLastServerReport(text, QDateTime::currentDateTimeUtc());
    m_retrieveButton->setEnabled(true);
}

void SimConnectStatusView::toggleDebugLogging()
{
    // This flips the stored value rather than reading the box: 0 becomes 1 and any other value
    // becomes 0. The box starts from the same key, so the two agree.
    const QVariant stored = ConfigurationController::getSettings(QStringLiteral("skyrelay/debug_log"), 0);
    ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), stored.toInt() == 0 ? 1 : 0);
}

QStringList SimConnectStatusView::scanForLogs() const
{
    // Returns names only, newest first, so index 0 is the most recent plugin log.
    return namesOf(filesNewestFirst(ConfigurationController::skyrelayLogPath(),
                                    QStringLiteral("*") + QLatin1String(kPluginLogSuffix)));
}

QStringList SimConnectStatusView::scanForDailyLogs() const
{
    return namesOf(
        filesNewestFirst(ConfigurationController::skyrelayLogPath(),
                         QLatin1String(kDailyLogPrefix) + QStringLiteral("*") + QLatin1String(kDailyLogSuffix)));
}

void SimConnectStatusView::updateLogFiles()
{
    // The list is rebuilt from scratch each time, so files that were removed disappear from it.
    m_logList->clear();
    // Both kinds in one list, newest first: what a user looking for "what just happened" wants.
    QFileInfoList files = filesNewestFirst(ConfigurationController::skyrelayLogPath(),
                                           QStringLiteral("*") + QLatin1String(kPluginLogSuffix));
    files += filesNewestFirst(ConfigurationController::skyrelayLogPath(),
                              QLatin1String(kDailyLogPrefix) + QStringLiteral("*") + QLatin1String(kDailyLogSuffix));
    // Each of the two lists is already newest first. A stable sort by modification time
    // interleaves them and keeps equal times in plugin-then-daily order.
    std::stable_sort(files.begin(), files.end(),
                     [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    for (const QFileInfo& info : files) {
        QString name = info.fileName();
        QString shown = name;
        // Shown names drop the suffix, so "sim_log.txt" shows as "sim" and "skyrelay_x.dlog" as
        // "skyrelay_x". The full file name goes into UserRole for logRequested().
        if (name.endsWith(QLatin1String(kPluginLogSuffix)))
            shown.remove(QLatin1String(kPluginLogSuffix), Qt::CaseSensitive);
        else
            shown.chop(static_cast<int>(qstrlen(kDailyLogSuffix)));
        auto* item = new QListWidgetItem(shown, m_logList);
        item->setData(Qt::UserRole, name);
        item->setToolTip(QDir::toNativeSeparators(info.absoluteFilePath()));
    }
}

void SimConnectStatusView::clearLogs()
{
    const QString folder = ConfigurationController::skyrelayLogPath();
    QStringList names = scanForLogs();
    // Both kinds are counted before any removal, so the code can tell afterwards whether the list
    // needs refilling.
    const int before = names.size() + scanForDailyLogs().size();
    // scanForLogs() is newest first, so removing from the end deletes the oldest plugin logs until
    // kPluginLogsKept remain.
    while (names.size() > kPluginLogsKept) {
        // The names carry no directory, so the log folder is joined in front of them.
        QFile::remove(folder + QStringLiteral("/") + names.last());
        names.removeLast();
    }
    // Daily logs are pruned with pruneDailyLogs' default keep count.
    pruneDailyLogs(folder);
    // The list was filled before the housekeeping: it must not offer the files just removed.
    if (names.size() + scanForDailyLogs().size() != before)
        updateLogFiles();
}

void SimConnectStatusView::pruneDailyLogs(const QString& folder, int keep)
{
    QDir dir(folder);
    // The date in the name (yyyy-MM-dd) sorts as text; newest first.
    QStringList names =
        dir.entryList({QLatin1String(kDailyLogPrefix) + QStringLiteral("*") + QLatin1String(kDailyLogSuffix)},
                      QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    // qMax keeps at least one daily log even when keep is zero or negative. The names are newest
    // first, so the oldest ones are removed.
    while (names.size() > qMax(keep, 1)) {
        QFile::remove(dir.filePath(names.last()));
        names.removeLast();
    }
}

void SimConnectStatusView::logRequested(QListWidgetItem* item)
{
    if (!item)
        return;
    // The stored file name, not the shown one, is joined to the log folder; a failed open is only
    // logged.
    const QString path = QDir::toNativeSeparators(ConfigurationController::skyrelayLogPath() + QStringLiteral("/") +
                                                  item->data(Qt::UserRole).toString());
    if (!Platform::DocumentViewer::current()->open(path)) {
        ConfigurationController::instance()->log(
            QStringLiteral("SimConnectStatusView::logRequested[%0][not opened]").arg(path), LogType::Error);
    }
}

void SimConnectStatusView::getUserSimulatorMapping()
{
    // The mapping is a JSON array kept in .mapping under the application-data path.
    const QString text =
        ConfigurationController::readFile(ConfigurationController::skyrelayAppdataPath() + QStringLiteral("/.mapping"));
    // Unreadable text or JSON that is not an array yields an empty array, so the list is just
    // cleared.
    const QJsonArray mappings = QJsonDocument::fromJson(text.toLocal8Bit()).array();
    m_pluginList->clear();

    // The application-data location without the program's display name, as for every shared file.
    const QString dataBase = Library::Controllers::ConfigurationCore::dataBase();

    // Each mapping entry carries a name, a path, an optional config and a files array; missing
    // members read as empty.
    for (const QJsonValue& value : mappings) {
        const QJsonObject mapping = value.toObject();
        const QString name = mapping.value(QStringLiteral("name")).toString();
        const QString path = mapping.value(QStringLiteral("path")).toString();
        const QString config = mapping.value(QStringLiteral("config")).toString();
        const QJsonArray files = mapping.value(QStringLiteral("files")).toArray();

        QString state;
        // One missing file is enough to set the flag, and the scan stops there.
        for (const QJsonValue& file : files) {
            if (!QFileInfo::exists(file.toString())) {
                state = tr("[PLUGIN MISSING] ");
                break;
            }
        }
        if (!config.isEmpty()) {
            // config is relative to dataBase; cleanPath folds any "./" or "../" before the check.
            const QString configPath =
                QDir::toNativeSeparators(QDir::cleanPath(dataBase + QStringLiteral("/") + config));
            if (!checkConfigFile(configPath))
                state += tr("[CONFIG CORRUPT] ");
        }
        // The item text is the name and its flags, then the path on its own line, for example "A
        // [PLUGIN MISSING] " followed by the path; UserRole holds the name alone.
        auto* item = new QListWidgetItem(tr("%0 %1\n%2\n").arg(name, state, path), m_pluginList);
        item->setData(Qt::UserRole, name);
    }
}

bool SimConnectStatusView::checkConfigFile(const QString& path) const
{
    const QString text = ConfigurationController::readFile(path);
    // A null result from readFile counts as a broken config.
    if (text.isNull())
        return false;
    // The file must contain a Launch.Addon block whose Name begins with Orvane Skyrelay;
    // DotMatchesEverythingOption lets that block span several lines.
    static const QRegularExpression entry(QStringLiteral("<Launch.Addon>\\s*<Name>Orvane Skyrelay.*<\\/Launch.Addon>"),
                                          QRegularExpression::DotMatchesEverythingOption |
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = entry.match(text);
    return match.hasMatch() && match.capturedLength(0) > 0;
}

void SimConnectStatusView::unregisterAccount()
{
    QString text = tr("You are about to sign out and disconnect your Orvane account from this software.\n\n");
    text += tr("Information about your active subscriptions and purchases are stored on Orvane servers.\n\n");
    text += tr("Sign in again using the same account to restore access to your subscriptions and purchases.\n\n");
    text += tr("Would you like to continue and sign out?");
    QMessageBox box(QMessageBox::Warning, tr("Sign out from Orvane Account"), text, QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("signOutBox"));
    box.setDefaultButton(QMessageBox::NoButton);
    // Any answer but Yes cancels the sign-out, including closing the box.
    if (box.exec() != QMessageBox::Yes)
        return;
    // The relay's proxy is passed on so this call does not clear the one the main window gave.
    Library::Authentication::Controllers::LoginController::instance(this,
                                                                    ConfigurationController::instance()->proxyServer())
        ->logout();
    close();
}

void SimConnectStatusView::simulatorMappingSettingsRequested()
{
    QString error;
    // The setup program is started with no arguments. A failure is logged with the error text it
    // reports and is not shown to the user.
    if (!Platform::SetupProgram::current()->start({}, &error)) {
        ConfigurationController::instance()->log(
            QStringLiteral("SimConnectStatusView::simulatorMappingSettingsRequested[%0]").arg(error), LogType::Error);
    }
}

void SimConnectStatusView::openLogFolder()
{
    Platform::FileManager::current()->reveal(ConfigurationController::skyrelayLogPath());
}

} // namespace Orvane::Skyrelay::Views
