#pragma once

#include <QString>

namespace Skyrelay::Fuzz
{

// Once per fuzzing process: a throwaway HOME and XDG folders (removed at exit), so nothing the code
// under test writes reaches the user's home, and a QCoreApplication for the code that needs one.
void setUp();
// The throwaway data folder ($XDG_DATA_HOME).
QString dataHome();
// Replaces `path` with `size` bytes of `data`, creating folders.
void writeFile(const QString& path, const unsigned char* data, size_t size);

} // namespace Skyrelay::Fuzz
