#pragma once

#include "base/result.h"

#include <string_view>

namespace vm::shell {

class App;

// A service added to the application before it is built. The shell initialises every
// plugin while building; a failure there makes the build fail.
class Plugin {
  public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;
    // Script run in every page right after the bridge; it may attach functions to the
    // global `shell` object. Calls it makes go through the permission check.
    virtual std::string_view init_script() const { return {}; }
    virtual Result<void> initialize(App&) = 0;
};

} // namespace vm::shell
