#pragma once

// Where the picture of one output comes from: a function that starts a grab and returns
// what holds it. The frozen screen and the plain read take it alike, whichever road the
// session offers (session_choice.h).

#include "base/result.h"
#include "platform/wayland/screencopy.h"

#include <functional>
#include <memory>
#include <string_view>

namespace vm::wayland {

class Connection;

// Holds a grab under way: `done` is not called once this has gone.
using GrabHandle = std::shared_ptr<void>;

// Starts a grab of the named output; `done` runs once, from the main loop, with the frame
// (an OutputFrame on the connection's shared memory) or the reason there is none. An error
// straight away where no grab can start.
using StartGrab = std::function<Result<GrabHandle>(Connection&, std::string_view output, ScreenGrab::Done)>;

// The compositor's own copy (wlr-screencopy).
StartGrab screencopy_grabs();

} // namespace vm::wayland
