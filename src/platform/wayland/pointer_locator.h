#pragma once

// Where the pointer is, the way any wlroots compositor can tell: a transparent surface
// above everything on every output, which learns from the pointer's entering which output
// holds it and where. The surfaces go as soon as one is entered.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm::wayland {

class Connection;
class LayerSurface;
class ShmBuffer;
struct SurfaceInput;

struct PointerSpot {
    std::string output;
    // In the output, logical pixels.
    double x = 0;
    double y = 0;
    // In the output's full-resolution picture.
    uint32_t physical_x = 0;
    uint32_t physical_y = 0;
};

class PointerLocator {
  public:
    using Done = std::function<void(Result<PointerSpot>)>;

    // `done` runs once, from the main loop, as soon as the compositor says where the
    // pointer is; not at all once the locator is destroyed. sway tells as soon as a cover
    // appears under the pointer; a compositor that waits for the pointer to move makes
    // the wait that long, and the caller may give up by destroying the locator.
    static Result<std::unique_ptr<PointerLocator>> start(Connection&, Done);
    ~PointerLocator();
    PointerLocator(const PointerLocator&) = delete;
    PointerLocator& operator=(const PointerLocator&) = delete;

  private:
    struct Cover;
    PointerLocator(Connection&, Done);
    void entered(const Cover&, double x, double y);
    void finish(Result<PointerSpot>);

    Connection& m_connection;
    Done m_done;
    std::unique_ptr<ShmBuffer> m_clear; // one transparent buffer, shared by the covers
    std::vector<std::unique_ptr<Cover>> m_covers;
    uint64_t m_lost_watch = 0;
};

} // namespace vm::wayland
