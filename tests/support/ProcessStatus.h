#pragma once

#include <QtGlobal>

namespace Skyrelay::Test
{

// Resident memory and thread count of this process (from /proc/self/status); -1 when unreadable.
qint64 residentKiB();
int threadCount();

} // namespace Skyrelay::Test
