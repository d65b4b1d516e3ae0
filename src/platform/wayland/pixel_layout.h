#pragma once

// How a compositor lays out the pixels of an output it copies into our memory, and their
// conversion to the program's picture: 8-bit red, green, blue, alpha, top row first, as
// the output shows them. Pure logic; no display.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vm::wayland {

// The wl_shm pixel formats this program reads, by their protocol values. Each pixel is one
// little-endian 32-bit word; the name lists its fields from the high bit down. Alpha is
// ignored: what an output shows is opaque.
enum class ShmFormat : uint32_t {
    Argb8888 = 0,
    Xrgb8888 = 1,
    Abgr8888 = 0x34324241,    // "AB24"
    Xbgr8888 = 0x34324258,    // "XB24"
    Argb2101010 = 0x30335241, // "AR30"
    Xrgb2101010 = 0x30335258, // "XR30"
    Abgr2101010 = 0x30334241, // "AB30"
    Xbgr2101010 = 0x30334258, // "XB30"
};

std::optional<ShmFormat> shm_format_from(uint32_t value);

// wl_output.transform: how the compositor turns what the user sees before it lays it into
// the output's buffer.
enum class Transform : uint32_t {
    Normal = 0,
    Rotate90 = 1,
    Rotate180 = 2,
    Rotate270 = 3,
    Flipped = 4,
    Flipped90 = 5,
    Flipped180 = 6,
    Flipped270 = 7,
};

std::optional<Transform> transform_from(int32_t value);
// Whether the transform swaps width and height.
bool turns_sideways(Transform);

// A buffer as the compositor filled it: `width` × `height` pixels of `format`, `stride`
// bytes a row; rows bottom first when `y_invert`; laid out under `transform`.
struct SourceLayout {
    ShmFormat format = ShmFormat::Xrgb8888;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    bool y_invert = false;
    Transform transform = Transform::Normal;

    // The picture's size as the output shows it.
    uint32_t shown_width() const { return turns_sideways(transform) ? height : width; }
    uint32_t shown_height() const { return turns_sideways(transform) ? width : height; }
    // Whether the picture can take the place of the buffer, byte for byte.
    bool converts_in_place() const { return transform == Transform::Normal && stride == width * 4u; }
    // The buffer transform (wl_surface.set_buffer_transform) under which a compositor
    // shows this buffer the way the user sees the output: the output's transform, with
    // the rows turned over too where they are bottom first.
    Transform buffer_transform() const;
};

// Writes the picture as the output shows it to `rgba`: shown_width() × shown_height() × 4
// bytes, alpha 255. `rgba` may be `source` itself when converts_in_place().
void convert_to_rgba(const uint8_t* source, const SourceLayout&, uint8_t* rgba);

} // namespace vm::wayland
