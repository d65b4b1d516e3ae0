#pragma once

#include <string_view>

namespace vm::shell {

// The script put into every page before the page's own: the global `shell` object
// (command calls, the page's own window, drag regions) that also keeps the engine's own
// menu away.
std::string_view bridge_script();
// Put after the bridge while tracing (base/trace.h): marks of the page's own stages.
std::string_view trace_script();

// The name of the script message channel the bridge talks over.
inline constexpr const char* bridge_channel = "shell";

// The attribute that marks a drag region.
inline constexpr const char* drag_region_attribute = "data-shell-drag-region";

} // namespace vm::shell
