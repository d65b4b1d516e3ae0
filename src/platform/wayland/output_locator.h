#pragma once

// The output the pointer is on, where the compositor tells no client where the pointer is
// and offers no overlay surfaces (GNOME Shell), but opens a new window on the output under
// the pointer: a clear window of one pixel goes up, takes neither the keyboard nor the
// pointer, and the output it appears on is the answer. It goes as soon as that is known.

#include "base/result.h"

#include <functional>
#include <memory>
#include <string>

struct wl_surface;
struct xdg_surface;
struct xdg_toplevel;

namespace vm::wayland {

class Connection;
class ShmBuffer;

class OutputLocator {
  public:
    // The output's name; `done` runs once, from the main loop, and not at all once the
    // locator is destroyed.
    using Done = std::function<void(Result<std::string>)>;

    static Result<std::unique_ptr<OutputLocator>> start(Connection&, Done);
    ~OutputLocator();
    OutputLocator(const OutputLocator&) = delete;
    OutputLocator& operator=(const OutputLocator&) = delete;

  private:
    OutputLocator(Connection&, Done);
    void finish(Result<std::string>);
    void take_down();

    Connection& m_connection;
    Done m_done;
    std::unique_ptr<ShmBuffer> m_clear;
    wl_surface* m_surface = nullptr;
    xdg_surface* m_xdg_surface = nullptr;
    xdg_toplevel* m_toplevel = nullptr;
    uint64_t m_lost_watch = 0;
};

} // namespace vm::wayland
