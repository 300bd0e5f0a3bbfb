#include "setup/viewcontrollers/ScanController.h"
#include "setup/views/ScannerView.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>

using Orvane::Utility::ViewControllers::ScanController;

// skyrelaysettings                      the scanner window
// skyrelaysettings --INSTALL [1]        install where the plug-in is missing; exit status 2
// skyrelaysettings --UNINSTALL [1]      remove it everywhere; 0 when every removal succeeded, else 2
// skyrelaysettings --REPAIR [1]         remove and install again; 0 when all succeeded, else 2
// "1" keeps a command from showing any message box (its lines still go to the standard output).
int main(int argc, char* argv[])
{
    // The libraries' debug lines stay out of a pilot's terminal; QT_LOGGING_RULES still turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("orvane.*.debug=false"));
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication application(argc, argv);
    Orvane::Utility::Views::ScannerView::initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/Orvane Skyrelay/skyrelaysettings.png")));

    ScanController controller(QApplication::arguments());
    if (controller.isCommandMode())
        return controller.runCommand();
    controller.showWindow();
    return QApplication::exec();
}
