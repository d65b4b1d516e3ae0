#pragma once

// Where the pointer is, on a compositor without overlay surfaces (GNOME Shell), which tells
// no client where the pointer is until a surface of the client lies under it: a clear,
// fullscreen window goes up on every output, and the first one the pointer enters or moves
// in tells. They go with this object.

#include <functional>
#include <memory>
#include <vector>

namespace vm::wayland {

class WindowLocator {
  public:
    // The output's logical origin as GDK has it, and the pointer within it, in logical
    // pixels; called once, from the main loop.
    using Found = std::function<void(int output_x, int output_y, double x, double y)>;

    explicit WindowLocator(Found);
    ~WindowLocator();
    WindowLocator(const WindowLocator&) = delete;
    WindowLocator& operator=(const WindowLocator&) = delete;

  private:
    struct Cover;
    std::vector<std::unique_ptr<Cover>> m_covers;
    Found m_found;
};

} // namespace vm::wayland
