#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QDateTime>

namespace Orvane::Library::Controllers
{

// The one place the system reads "now". Controllers that compare with the current time (the 25 s
// repeat rule, token expiry, the 6 s staleness of flight data, the clock check) go through it, so
// tests can set the time instead of sleeping through it.
class ORVANENET_EXPORT Clock final
{
public:
    static QDateTime nowUtc();
    static qint64 nowMSecs();
    static qint64 nowSecs();

    // Test seam: from now on the clock reads `fixedUtc` until it is advanced or reset.
    static void setNow(const QDateTime& fixedUtc);
    static void advance(qint64 msecs);
    static void reset();
    // True while a test holds the clock: waits measured against it then wake in short real-time
    // slices to see the test move it.
    static bool isFixed();

private:
    Clock() = delete;
};

} // namespace Orvane::Library::Controllers
