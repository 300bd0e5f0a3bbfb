#pragma once

namespace Orvane::Skyrelay::Views
{

// Registers the relay's images (":/OrvaneChartsSkyRelay/assets/...") once. They live in a static
// library, whose resource initialiser the linker would otherwise drop; every window and panel
// calls this before it loads an image.
void initViewResources();

} // namespace Orvane::Skyrelay::Views
