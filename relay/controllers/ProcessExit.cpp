#include "relay/controllers/ProcessExit.h"

#include <QMutex>
#include <cstdio>
#include <cstdlib>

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
    std::fflush(nullptr);
    std::_Exit(code);
}

void ProcessExit::setHandler(Handler handler)
{
    QMutexLocker lock(&s_mutex);
    replacement() = std::move(handler);
}

} // namespace Orvane::Skyrelay::Controllers
