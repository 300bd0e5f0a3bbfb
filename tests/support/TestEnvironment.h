#pragma once

#include <QString>
#include <QtTest>

namespace Skyrelay::Test
{

// Where the isolated test run keeps its folders and where the built programs are.
QString sourceDir();
QString binDir();
QString testRoot();
// $XDG_DATA_HOME: the data base of every program the test starts.
QString dataHome();
// Writes `text` to `path`, creating folders; returns false when it cannot.
bool writeFile(const QString& path, const QByteArray& text);
QByteArray readFile(const QString& path);

// Runs this test program again, with `variable` set to `value` in its environment and `arguments`
// (test functions) on its command line: how a test sees the relay as the simulator starts it.
// True when the copy ended normally with 0; its merged output in `output`.
bool runSelf(const QString& variable, const QString& value, const QStringList& arguments, QByteArray* output);

// A peer the test cannot run without (node and the development stack, gdbus, tinyproxy, ...) is
// missing; `why` names it. Leaves a mark that run-isolated turns into CTest's skip code, so the test
// shows as Skipped rather than Passed. True under CI=true, where a missing peer is a failure.
bool peerMissing(const QString& why);
// Why the development stack cannot run here (node or its packages missing), empty when it can.
QString devStackMissing();
// Why `program` cannot be started here (not on the PATH), empty when it can.
QString programMissing(const QString& program);

} // namespace Skyrelay::Test

// Skips the running test function when `missing` (a reason, empty when the peer is there) is not
// empty; fails it instead under CI=true. Use it in initTestCase() or at the top of a test function.
#define SKYRELAY_REQUIRE_PEER(missing)                                                                         \
    do {                                                                                                       \
        const QString skyrelayMissingPeer = (missing);                                                         \
        if (!skyrelayMissingPeer.isEmpty()) {                                                                  \
            if (Skyrelay::Test::peerMissing(skyrelayMissingPeer))                                              \
                QFAIL(qPrintable(QStringLiteral("missing peer (CI=true): ") + skyrelayMissingPeer));           \
            QSKIP(qPrintable(QStringLiteral("missing peer: ") + skyrelayMissingPeer));                         \
        }                                                                                                      \
    } while (false)
