#pragma once

#include "setup/models/FlightSimulatorMapping.h"

#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace Orvane::Utility::Views
{
/// The setup program's window: one row per catalogue simulator (found or not), "Scan && Install" and
/// "Close". It only emits requests; the scan controller does the work.
class ScannerView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ScannerView)

public:
    explicit ScannerView(QWidget* parent);

    /// Replaces the rows, in list order.
    void setScanResult(QList<Models::FlightSimulatorMapping*> const& list, bool keepSavedPaths, bool quiet);
    /// Shows why the catalogue could not be read; empty hides the notice.
    void setCatalogueError(QString const& text);

    QListWidget* listWidget() const { return m_list; }
    /// Registers the program's images (icons of the rows, the window icon); safe to call repeatedly.
    static void initResources();

signals:
    void scanRequested();
    void install(Orvane::Utility::Models::FlightSimulatorMapping* mapping);
    void uninstall(Orvane::Utility::Models::FlightSimulatorMapping* mapping);

private:
    QLabel* m_description;
    QLabel* m_catalogueError;
    QListWidget* m_list;
    QPushButton* m_scanButton;
    QPushButton* m_closeButton;
};
} // namespace Orvane::Utility::Views
