/*
 * Builds one row of the scanner window for a simulator mapping and keeps the row, the mapping's
 * folder and the saved settings in step. At construction the row reads any folder saved under
 * settingsKey. It either applies that folder to the mapping or, when keepSavedPath is false,
 * discards it in favour of the scanned folder. browsePath lets the user pick a folder, updates the
 * mapping and saves it. updateStatus derives the button text, the button's enabled state and the
 * status icon from the mapping. The action button only emits install or uninstall and does not
 * refresh the row itself.
 */
#include "setup/widgets/AddonListItem.h"

#include "setup/controllers/ConfigurationController.h"
#include "setup/models/FlightSimulatorMapping.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace Orvane::Utility::Widgets
{
using Controllers::ConfigurationController;

namespace
{
using Chooser = QString (*)(QWidget*, QString const&);
// Holds the chooser set by setFolderChooser; the function-local static starts as null, which means
// the real dialog is used.
Chooser& chooserSeam()
{
    static Chooser chooser = nullptr;
    return chooser;
}

// These are Qt resource paths and load only once the resource has been registered.
const QString IconInstalled = QStringLiteral(":/assets/Orvane Skyrelay/icon-check-green-44.png");
const QString IconNotInstalled = QStringLiteral(":/assets/Orvane Skyrelay/icon-check-grey-44.png");
const QString IconNoFolder = QStringLiteral(":/assets/Orvane Skyrelay/icon-minus-grey-44.png");
} // namespace

void AddonListItem::setFolderChooser(QString (*chooser)(QWidget*, QString const&))
{
    chooserSeam() = chooser;
}

// The name is HTML-escaped before it goes inside the bold tags, so characters such as < or & show
// literally.
AddonListItem::AddonListItem(QWidget* parent, Models::FlightSimulatorMapping* mapping, bool keepSavedPath)
    : QWidget(parent), m_mapping(mapping), m_statusIcon(new QLabel(this)),
      m_name(new QLabel(tr("<b>%0</b>").arg(mapping->name().toHtmlEscaped()), this)), m_pathField(new QLineEdit(this)),
      m_browseButton(new QPushButton(tr("..."), this)), m_actionButton(new QPushButton(this))
{
    m_statusIcon->setFixedSize(48, 48);
    m_statusIcon->setAlignment(Qt::AlignCenter);
    m_pathField->setPlaceholderText(tr("Path not set"));
    m_pathField->setMinimumHeight(24);
    // The field only shows the folder; the chooser is the one way to set it.
    m_pathField->setReadOnly(true);
    m_browseButton->setMinimumSize(24, 24);
    m_browseButton->setMaximumWidth(36);
    m_actionButton->setMinimumSize(128, 24);

    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(m_pathField, 1);
    pathRow->addWidget(m_browseButton, 0, Qt::AlignRight);
    pathRow->addWidget(m_actionButton, 0, Qt::AlignRight);
    auto* column = new QVBoxLayout();
    column->addWidget(m_name);
    column->addLayout(pathRow);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_statusIcon);
    layout->addLayout(column, 1);

    // Three cases apply. With no saved folder, the scanned folder is shown. With a saved folder
    // and keepSavedPath, the saved folder overwrites the mapping's. With a saved folder but no
    // keepSavedPath, the scanned folder is shown and the saved entry is deleted.
    const QString saved = getMappedPath();
    if (saved.isEmpty()) {
        m_pathField->setText(mapping->flightSimPath());
    } else if (keepSavedPath) {
        // The user's choice wins over the scan.
        m_mapping->updateFlightSimPath(saved);
        m_pathField->setText(saved);
    } else {
        m_pathField->setText(mapping->flightSimPath());
        removeSettings();
    }
    // Must run after the path choice, because the button state and the icon depend on the
    // mapping's folder.
    updateStatus();

    connect(m_browseButton, &QPushButton::clicked, this, &AddonListItem::browsePath);
    connect(m_actionButton, &QPushButton::clicked, this, &AddonListItem::actionClicked);
}

QString AddonListItem::settingsKey() const
{
    // Only blanks are replaced; for example, "Flight Simulator X" gives the key
    // "flightsim/Flight_Simulator_X".
    QString name = m_mapping->name();
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("flightsim/") + name;
}

QString AddonListItem::getMappedPath() const
{
    // An absent key yields an empty string, which the constructor treats as no saved folder.
    return ConfigurationController::getSettings(settingsKey(), QString()).toString();
}

void AddonListItem::savePath()
{
    ConfigurationController::saveSettings(settingsKey(), m_mapping->flightSimPath());
}

void AddonListItem::removeSettings()
{
    ConfigurationController::removeSettings(settingsKey());
}

void AddonListItem::updateStatus()
{
    // For example, an installed add-on whose folder is missing shows "Uninstall Skyrelay". The
    // button is disabled, and the minus icon replaces the green check.
    const bool installed = m_mapping->isAddonInstalled();
    m_actionButton->setText(installed ? tr("Uninstall Skyrelay") : tr("Install Skyrelay"));
    m_statusIconName = installed ? IconInstalled : IconNotInstalled;
    const QString path = m_mapping->flightSimPath();
    // An empty path, or one that is not an existing directory, counts as no folder.
    const bool folder = !path.isEmpty() && QFileInfo(path).isDir();
    m_actionButton->setEnabled(folder);
    if (!folder)
        m_statusIconName = IconNoFolder;
    m_statusIcon->setPixmap(QPixmap(m_statusIconName));
}

void AddonListItem::browsePath()
{
    const QString start = m_mapping->flightSimPath();
    QString chosen;
    // When a test chooser is set, it answers instead of the dialog.
    if (chooserSeam())
        chosen = chooserSeam()(this, start);
    else
        chosen = QFileDialog::getExistingDirectory(this, tr("Open Directory"), start,
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Cancelling the dialog gives an empty string and leaves the row and the settings untouched.
    if (chosen.isEmpty())
        return;
    // An invalid choice is reported and then falls through to updateStatus and savePath, which
    // save the mapping's unchanged folder.
    if (!QFileInfo(chosen).isDir()) {
        QMessageBox::critical(this, tr("Invalid path"), tr("This path is invalid"));
    } else {
        // Stored with native separators; on Windows, C:/Sims/X becomes C:\Sims\X.
        m_mapping->updateFlightSimPath(QDir::toNativeSeparators(chosen));
        m_pathField->setText(QDir::toNativeSeparators(chosen));
    }
    updateStatus();
    // Saving after each choice lets a later row built with keepSavedPath restore this folder over
    // the scan.
    savePath();
}

void AddonListItem::actionClicked()
{
    // The signal follows the mapping's current install state, matching the text that updateStatus
    // put on the button.
    if (m_mapping->isAddonInstalled())
        emit uninstall(m_mapping);
    else
        emit install(m_mapping);
}
} // namespace Orvane::Utility::Widgets
