#pragma once

// The outputs (monitors) of a Wayland desktop, as wl_output and xdg-output describe them,
// kept up to date as they come, change and go.

#include "base/geometry.h"
#include "platform/wayland/pixel_layout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_output;
struct wl_registry;
struct zxdg_output_manager_v1;

namespace vm::wayland {

struct OutputInfo {
    std::string name; // "HEADLESS-1", "DP-2": the compositor's connector name
    // Where the output lies in the desktop's layout and how large it is there, in
    // logical pixels (the unit of pointer positions and surface sizes).
    Rect logical;
    int32_t scale = 1; // the integer scale the compositor asks clients to draw at
    // The current mode, turned the way the user sees it: the size of a full-resolution
    // picture of the output.
    uint32_t physical_width = 0;
    uint32_t physical_height = 0;
    Transform transform = Transform::Normal;

    bool operator==(const OutputInfo&) const = default;
};

class Outputs {
  public:
    Outputs();
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // The outputs the compositor has fully described, in the order it announced them.
    std::vector<OutputInfo> list() const;
    std::optional<OutputInfo> find(std::string_view name) const;
    std::optional<OutputInfo> of(const wl_output*) const;
    // The protocol object of the named output, for requests about it.
    wl_output* handle(std::string_view name) const;

    // Called from the main loop each time an output comes, changes or goes.
    void on_change(std::function<void()> callback) { m_on_change = std::move(callback); }

    // For the connection: the registry's announcements.
    void add(wl_registry*, uint32_t global, uint32_t version);
    bool remove(uint32_t global);
    void use_manager(zxdg_output_manager_v1*);

    struct Entry;

  private:
    void changed();

    zxdg_output_manager_v1* m_manager = nullptr; // owned by the connection
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::function<void()> m_on_change;
    friend struct Entry;
};

} // namespace vm::wayland
