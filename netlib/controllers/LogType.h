#pragma once

namespace Orvane::Library::Controllers
{

// Level of a log line: Debug lines are written only while "skyrelay/debug_log" is not 0.
enum LogType
{
    Information = 0,
    Debug = 1,
    Error = 2
};

} // namespace Orvane::Library::Controllers
