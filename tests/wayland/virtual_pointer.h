#pragma once

// A pointer device of the tests' own (wlroots' virtual pointer), on a connection of its
// own, moved to absolute positions in the desktop's layout as a user's mouse would be.

#include "base/geometry.h"
#include "base/result.h"

#include <cstdint>
#include <memory>

namespace vm::wayland {
class Outputs;
}

namespace vm::wayland::test {

// The bounding box of every output's logical rectangle: the area absolute positions span.
Rect layout_box(const Outputs&);

class VirtualPointer {
  public:
    static Result<std::unique_ptr<VirtualPointer>> open(Rect layout);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Each call returns once the compositor has handled it.
    void move_to(int32_t x, int32_t y);
    // Moves in `steps` even steps, each its own event.
    void glide_to(int32_t x, int32_t y, int steps);
    void press();
    void release();

    struct Impl;

  private:
    explicit VirtualPointer(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m;
};

} // namespace vm::wayland::test
