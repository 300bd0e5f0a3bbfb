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

} // namespace Skyrelay::Test
