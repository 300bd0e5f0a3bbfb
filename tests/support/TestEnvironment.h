#pragma once

#include <QString>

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

} // namespace Skyrelay::Test
