/*
 * Builds the setup window: a description, a hidden catalogue-error notice, the simulator list and
 * two buttons. The window turns button clicks into requests and does no installing itself.
 * setScanResult rebuilds the list with one AddonListItem widget per mapping. It forwards each
 * row's install and uninstall signals as the window's own. Images are registered before any row
 * loads an icon from the resources.
 */
#include "setup/views/ScannerView.h"

#include "setup/widgets/AddonListItem.h"
#include "setup/widgets/AddonListItemDelegate.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// The window's images live in the program's static library; Q_INIT_RESOURCE must be used outside any
// namespace.
static void initSetupResources()
{
    Q_INIT_RESOURCE(skyrelaysettings);
}

namespace Orvane::Utility::Views
{
void ScannerView::initResources()
{
    // A function-local static initialiser runs once, even when the first calls happen at the same
    // time, so every constructor can call this without registering the resource twice.
    static const bool initialised = [] {
        initSetupResources();
        return true;
    }();
    Q_UNUSED(initialised)
}

ScannerView::ScannerView(QWidget* parent)
    : QWidget(parent), m_description(new QLabel(this)), m_catalogueError(new QLabel(this)),
      m_list(new QListWidget(this)), m_scanButton(new QPushButton(tr("Scan && Install"), this)),
      m_closeButton(new QPushButton(tr("Close"), this))
{
    // Registration must come before any row or icon loads a picture from the resource paths.
    initResources();
    setWindowTitle(tr("Orvane Skyrelay Settings"));
    setMinimumSize(640, 480);

    m_description->setObjectName(QStringLiteral("description"));
    m_description->setWordWrap(true);
    m_description->setText(tr("Skyrelay will automatically detect your simulators and install the plugin in each. "
                              "Please verify below. To manually scan and install again, press \"Scan & Install\" "
                              "below."));
    m_catalogueError->setObjectName(QStringLiteral("catalogueError"));
    m_catalogueError->setWordWrap(true);
    m_catalogueError->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_catalogueError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The notice stays hidden until setCatalogueError receives a non-empty text.
    m_catalogueError->hide();
    m_list->setObjectName(QStringLiteral("simulators"));
    // The delegate fixes the height of each row; the list is its parent and so owns it.
    m_list->setItemDelegate(new Widgets::AddonListItemDelegate(m_list));
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_scanButton);
    buttons->addWidget(m_closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_description);
    layout->addWidget(m_catalogueError);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    // The click only emits scanRequested; whatever is connected to it runs the scan.
    connect(m_scanButton, &QPushButton::clicked, this, &ScannerView::scanRequested);
    // Close ends the application's event loop with status 0 rather than only hiding the window.
    connect(m_closeButton, &QPushButton::clicked, this, [] { QApplication::exit(0); });
}

void ScannerView::setScanResult(QList<Models::FlightSimulatorMapping*> const& list, bool keepSavedPaths, bool /*quiet*/)
{
    // The previous scan's items are cleared so that the rows are rebuilt in list order with no
    // leftovers.
    m_list->clear();
    for (Models::FlightSimulatorMapping* mapping : list) {
        // Constructing the row may apply the user's saved folder to the mapping or delete it,
        // depending on keepSavedPaths.
        auto* row = new Widgets::AddonListItem(m_list, mapping, keepSavedPaths);
        auto* item = new QListWidgetItem(m_list);
        // The item takes the row widget's own size hint so that the widget fits the slot it is
        // placed in.
        item->setSizeHint(row->sizeHint());
        m_list->addItem(item);
        m_list->setItemWidget(item, row);
        // Signal-to-signal connections pass the row's mapping pointer straight through as the
        // window's install and uninstall.
        connect(row, &Widgets::AddonListItem::install, this, &ScannerView::install);
        connect(row, &Widgets::AddonListItem::uninstall, this, &ScannerView::uninstall);
    }
}

void ScannerView::setCatalogueError(QString const& text)
{
    m_catalogueError->setText(text);
    m_catalogueError->setVisible(!text.isEmpty());
}
} // namespace Orvane::Utility::Views
