#pragma once

namespace Orvane::Skyrelay::Platform
{

// Makes SIGTERM and SIGINT (logout, Ctrl-C) end the event loop normally, so the relay releases
// its shared-memory segment and session-bus name like a quit from the tray menu.
void quitApplicationOnTermination();

} // namespace Orvane::Skyrelay::Platform
