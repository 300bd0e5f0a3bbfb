#include "netlib/authentication/SignInHandOff.h"
#include "relay/controllers/StartupController.h"
#include "relay/platform/RelayInstance.h"
#include "relay/platform/TerminationSignals.h"

#include <QApplication>
#include <QFont>
#include <iostream>

using Orvane::Library::Authentication::SignInHandOff;
using Orvane::Skyrelay::Controllers::StartupController;
using Orvane::Skyrelay::Platform::RelayInstance;

namespace
{
// The first argument that looks like a URL: the desktop starts the relay with the sign-in redirect.
QString urlArgument(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).contains(QLatin1String("://")))
            return arguments.at(i);
    }
    return QString();
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setQuitLockEnabled(false);
    QApplication application(argc, argv);

    QFont font = QApplication::font();
    font.setPixelSize(10);
    QApplication::setFont(font);

    auto instance = RelayInstance::create();
    const QString url = urlArgument(QApplication::arguments());
    if (!url.isEmpty()) {
        // The desktop opened a redirect URL: hand it to the running relay and end.
        QString error;
        if (!instance->forwardUrl(url, &error)) {
            std::cerr << "skyrelayapp: no running relay took the URL: " << error.toStdString() << std::endl;
            return 1;
        }
        return 0;
    }

    // One relay per session: two would post every position twice and race each other renewing
    // the same rotating refresh token.
    QString claimError;
    switch (instance->claim(&claimError)) {
    case RelayInstance::Claim::AlreadyRunning:
        std::cout << "Orvane Skyrelay is already running." << std::endl;
        return 0;
    case RelayInstance::Claim::Unavailable:
        std::cerr << "skyrelayapp: no session bus (" << claimError.toStdString()
                  << "); the plug-in channel is unavailable." << std::endl;
        instance.reset();
        break;
    case RelayInstance::Claim::Owned:
        break;
    }

    // The private record that carries the browser's sign-in redirect to the sign-in flow.
    QString handOffError;
    if (!SignInHandOff::ensure(&handOffError)) {
        // Without it no sign-in can complete: a failure, not a normal end.
        std::cerr << "skyrelayapp: cannot set up the sign-in hand-off record: " << handOffError.toStdString()
                  << std::endl;
        return 1;
    }
    Orvane::Skyrelay::Platform::quitApplicationOnTermination();

    StartupController controller(instance.get());
    controller.startApp(&application);
    const int code = application.exec();
    // Every way out (Quit, SIGTERM, the simulator's exit, the update) comes through here.
    SignInHandOff::release();
    instance.reset();
    return code;
}
