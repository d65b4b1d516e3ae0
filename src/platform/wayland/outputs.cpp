/*
 * Gathers the events about each output into a pending description, publishes it when a done event
 * closes the group, and reports a change only if the result differs. Outputs and the xdg-output
 * manager may be announced in either order, since add() and use_manager() both go through
 * watch_logical(). Lookups answer from published descriptions alone, so an output stays unseen
 * until its first complete group.
 */
#include "platform/wayland/outputs.h"

#include "wayland/xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <wayland-client.h>

namespace vm::wayland {

// One output with its protocol objects and both states of its description. The listeners hold its
// address, so it lives on the heap and must not move when the list of entries grows.
struct Outputs::Entry {
    Outputs* owner = nullptr;
    uint32_t global = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;

    // What the events said since the last done; `info` once done.
    OutputInfo pending;
    // Position and mode as wl_output gave them, kept apart from pending.logical, which they fill
    // only when xdg-output gives no usable size.
    int32_t geometry_x = 0;
    int32_t geometry_y = 0;
    uint32_t mode_width = 0;
    uint32_t mode_height = 0;
    bool logical_known = false;
    OutputInfo info;
    bool described = false;

    ~Entry()
    {
        if (xdg)
            zxdg_output_v1_destroy(xdg);
        if (output) {
            // From version 3 on, release tells the compositor that the object is done with; below
            // that there is no such request, and only the client's side can be freed.
            if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }

    void watch_logical(zxdg_output_manager_v1* manager);
    void apply();
};

namespace {

Outputs::Entry* entry_of(void* data)
{
    return static_cast<Outputs::Entry*>(data);
}

void on_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                 const char*, int32_t transform) noexcept
{
    auto* entry = entry_of(data);
    entry->geometry_x = x;
    entry->geometry_y = y;
    // A transform outside the protocol's eight is treated as upright.
    entry->pending.transform = transform_from(transform).value_or(Transform::Normal);
}

void on_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) noexcept
{
    // A compositor may list modes that are not in use; only the current one with a real size
    // counts.
    if (!(flags & WL_OUTPUT_MODE_CURRENT) || width <= 0 || height <= 0)
        return;
    entry_of(data)->mode_width = uint32_t(width);
    entry_of(data)->mode_height = uint32_t(height);
}

void on_done(void* data, wl_output*) noexcept
{
    entry_of(data)->apply();
}

void on_scale(void* data, wl_output*, int32_t factor) noexcept
{
    // apply() divides by the scale, so it must be at least 1.
    entry_of(data)->pending.scale = std::max(factor, 1);
}

void on_name(void* data, wl_output*, const char* name) noexcept
{
    entry_of(data)->pending.name = name;
}

void on_description(void*, wl_output*, const char*) noexcept {}

const wl_output_listener output_listener = {
    .geometry = on_geometry,
    .mode = on_mode,
    .done = on_done,
    .scale = on_scale,
    .name = on_name,
    .description = on_description,
};

void on_logical_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) noexcept
{
    entry_of(data)->pending.logical.x = x;
    entry_of(data)->pending.logical.y = y;
}

void on_logical_size(void* data, zxdg_output_v1*, int32_t width, int32_t height) noexcept
{
    auto* entry = entry_of(data);
    entry->pending.logical.width = uint32_t(std::max(width, 0));
    entry->pending.logical.height = uint32_t(std::max(height, 0));
    // A size of zero counts as unknown, so that apply() falls back on wl_output's figures.
    entry->logical_known = width > 0 && height > 0;
}

// From version 3 on, wl_output.done closes a group of xdg-output events as well.
void on_logical_done(void* data, zxdg_output_v1* xdg) noexcept
{
    if (zxdg_output_v1_get_version(xdg) < 3)
        entry_of(data)->apply();
}

void on_logical_name(void* data, zxdg_output_v1*, const char* name) noexcept
{
    // wl_output's own name (version 4) is the one to keep where both are given.
    auto* entry = entry_of(data);
    if (wl_output_get_version(entry->output) < WL_OUTPUT_NAME_SINCE_VERSION)
        entry->pending.name = name;
}

void on_logical_description(void*, zxdg_output_v1*, const char*) noexcept {}

const zxdg_output_v1_listener logical_listener = {
    .logical_position = on_logical_position,
    .logical_size = on_logical_size,
    .done = on_logical_done,
    .name = on_logical_name,
    .description = on_logical_description,
};

} // namespace

void Outputs::Entry::watch_logical(zxdg_output_manager_v1* manager)
{
    // Does nothing before the manager is known or once the output is watched, so both callers can
    // call it freely.
    if (xdg || !manager)
        return;
    xdg = zxdg_output_manager_v1_get_xdg_output(manager, output);
    zxdg_output_v1_add_listener(xdg, &logical_listener, this);
}

// Publishes what has been gathered. pending is kept afterwards, so a later group needs to name
// only what changed.
void Outputs::Entry::apply()
{
    // Without a current mode there is no picture size, so the output stays unpublished.
    if (mode_width == 0 || mode_height == 0)
        return;
    // A quarter turn swaps the sides: a mode of 1920 × 1080 turned by 90 degrees is seen as 1080 ×
    // 1920.
    pending.physical_width = turns_sideways(pending.transform) ? mode_height : mode_width;
    pending.physical_height = turns_sideways(pending.transform) ? mode_width : mode_height;
    if (!logical_known) {
        // Without xdg-output, the old way: wl_output's position and the mode at its scale.
        pending.logical = Rect{geometry_x, geometry_y, pending.physical_width / uint32_t(pending.scale),
                               pending.physical_height / uint32_t(pending.scale)};
    }
    // Outputs need a name to be looked up by, so a nameless one is called after its registry
    // number: global 42 becomes "output-42".
    if (pending.name.empty())
        pending.name = "output-" + std::to_string(global);
    bool const was_described = described;
    OutputInfo const before = info;
    info = pending;
    described = true;
    // The first description is reported even if it equals the default one; after that, a group
    // that changes nothing is silent.
    if (!was_described || !(before == info))
        owner->changed();
}

Outputs::Outputs() = default;
Outputs::~Outputs() = default;

void Outputs::add(wl_registry* registry, uint32_t global, uint32_t version)
{
    auto entry = std::make_unique<Entry>();
    entry->owner = this;
    entry->global = global;
    // Version 4 is the highest bound, since the listener table covers the events up to there.
    entry->output = static_cast<wl_output*>(
        wl_registry_bind(registry, global, &wl_output_interface, std::min<uint32_t>(version, 4)));
    wl_output_add_listener(entry->output, &output_listener, entry.get());
    entry->watch_logical(m_manager);
    m_entries.push_back(std::move(entry));
}

// Returns false if the number belongs to none of these outputs.
bool Outputs::remove(uint32_t global)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return e->global == global; });
    if (it == m_entries.end())
        return false;
    // Read before the erase, which destroys the entry. The report comes after it, so that a
    // callback that lists the outputs no longer finds this one; an output never described goes
    // silently.
    bool const was_described = (*it)->described;
    m_entries.erase(it);
    if (was_described)
        changed();
    return true;
}

void Outputs::use_manager(zxdg_output_manager_v1* manager)
{
    m_manager = manager;
    // Outputs announced before the manager get their xdg-output here.
    for (auto& entry : m_entries)
        entry->watch_logical(manager);
}

void Outputs::changed()
{
    if (m_on_change)
        m_on_change();
}

// Hands out copies, which stay valid after an output changes or goes.
std::vector<OutputInfo> Outputs::list() const
{
    std::vector<OutputInfo> result;
    for (auto& entry : m_entries) {
        if (entry->described)
            result.push_back(entry->info);
    }
    return result;
}

std::optional<OutputInfo> Outputs::find(std::string_view name) const
{
    for (auto& entry : m_entries) {
        if (entry->described && entry->info.name == name)
            return entry->info;
    }
    return std::nullopt;
}

std::optional<OutputInfo> Outputs::of(const wl_output* output) const
{
    for (auto& entry : m_entries) {
        if (entry->described && entry->output == output)
            return entry->info;
    }
    return std::nullopt;
}

// The entry keeps ownership of the object, so the pointer is good only until that output is
// removed.
wl_output* Outputs::handle(std::string_view name) const
{
    for (auto& entry : m_entries) {
        if (entry->described && entry->info.name == name)
            return entry->output;
    }
    return nullptr;
}

} // namespace vm::wayland
