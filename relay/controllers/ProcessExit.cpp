#include "relay/controllers/ProcessExit.h"

#include "netlib/authentication/SignInHandOff.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Orvane::Skyrelay::Controllers
{

namespace
{
QMutex s_mutex;

ProcessExit::Handler& replacement()
{
    static ProcessExit::Handler handler;
    return handler;
}
} // namespace

void ProcessExit::now(int code)
{
    Handler handler;
    {
        QMutexLocker lock(&s_mutex);
        handler = replacement();
    }
    if (handler) {
        handler(code);
        return;
    }

    Library::Authentication::SignInHandOff::release();
    QCoreApplication* application = QCoreApplication::instance();
    if (application) {
        // The main loop ends as for Quit; main() returns `code`.
        QMetaObject::invokeMethod(
            application, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
        // A main thread held up inside a blocking call must not keep the simulator's relay alive.
        std::thread([code] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kGraceMs));
            std::fflush(nullptr);
            std::_Exit(code);
        }).detach();
        return;
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

void ProcessExit::setHandler(Handler handler)
{
    QMutexLocker lock(&s_mutex);
    replacement() = std::move(handler);
}

} // namespace Orvane::Skyrelay::Controllers
