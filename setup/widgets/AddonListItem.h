#pragma once

#include "setup/models/FlightSimulatorMapping.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Orvane::Utility::Widgets
{
/// One simulator row: status icon, name, folder, a browse button and "Install Skyrelay" /
/// "Uninstall Skyrelay". A folder the user chose is kept in the settings under
/// "flightsim/" + the simulator's name with every blank as "_".
class AddonListItem final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AddonListItem)

public:
    AddonListItem(QWidget* parent, Models::FlightSimulatorMapping* mapping, bool keepSavedPath);

    QString settingsKey() const;
    QString getMappedPath() const;
    void savePath();
    void removeSettings();

    Models::FlightSimulatorMapping* mapping() const { return m_mapping; }
    QPushButton* actionButton() const { return m_actionButton; }
    QPushButton* browseButton() const { return m_browseButton; }
    QLineEdit* pathField() const { return m_pathField; }
    QLabel* statusIcon() const { return m_statusIcon; }
    /// The resource of the icon shown now.
    QString statusIconName() const { return m_statusIconName; }

    /// Tests only: answers the folder chooser instead of the dialog (null restores the dialog).
    static void setFolderChooser(QString (*chooser)(QWidget* parent, QString const& start));

public slots:
    void browsePath();
    void updateStatus();

signals:
    void install(Orvane::Utility::Models::FlightSimulatorMapping* mapping);
    void uninstall(Orvane::Utility::Models::FlightSimulatorMapping* mapping);

private:
    void actionClicked();

    Models::FlightSimulatorMapping* m_mapping;
    QLabel* m_statusIcon;
    QLabel* m_name;
    QLineEdit* m_pathField;
    QPushButton* m_browseButton;
    QPushButton* m_actionButton;
    QString m_statusIconName;
};
} // namespace Orvane::Utility::Widgets
