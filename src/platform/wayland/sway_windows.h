#pragma once

// The windows sway shows, as its IPC tells them (the socket named by SWAYSOCK): the
// compositor is the only one that knows where windows are, and Wayland itself has no
// request for it. Other compositors tell nothing here.

#include "base/geometry.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vm::wayland {

// The visible windows of the tree that sway's GET_TREE answers, in logical pixels, borders
// and title bars included, bottom to top: the tiled ones, then the floating ones as they are stacked, then
// a fullscreen one. An error where the text is not such a tree.
Result<std::vector<Rect>> sway_windows(std::string_view tree);

// Windows in logical pixels moved onto the desktop's pixels by the scale of the output
// whose logical rectangle is `logical_output` and whose desktop rectangle is
// `desktop_output` (its size in device pixels).
std::vector<Rect> to_desktop_pixels(const std::vector<Rect>& windows, Rect logical_output,
                                    Rect desktop_output);

// Asks the sway of this session for its tree, waiting a bounded time; an error where no
// sway runs or it does not answer.
Result<std::string> read_sway_tree();

} // namespace vm::wayland
