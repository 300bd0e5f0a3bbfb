#include "netlib/controllers/Clock.h"

#include <atomic>

namespace Orvane::Library::Controllers
{

namespace
{
// Milliseconds since the epoch while the clock is fixed, or -1 while it follows the system.
std::atomic<qint64> s_fixedMSecs{-1};
} // namespace

QDateTime Clock::nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(nowMSecs(), Qt::UTC);
}

qint64 Clock::nowMSecs()
{
    const qint64 fixed = s_fixedMSecs.load();
    return fixed >= 0 ? fixed : QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::nowSecs()
{
    return nowMSecs() / 1000;
}

void Clock::setNow(const QDateTime& fixedUtc)
{
    s_fixedMSecs.store(fixedUtc.toMSecsSinceEpoch());
}

void Clock::advance(qint64 msecs)
{
    s_fixedMSecs.store(nowMSecs() + msecs);
}

void Clock::reset()
{
    s_fixedMSecs.store(-1);
}

bool Clock::isFixed()
{
    return s_fixedMSecs.load() >= 0;
}

} // namespace Orvane::Library::Controllers
