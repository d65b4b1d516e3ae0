#pragma once

// Memory shared with the compositor: a sealed-off memory file, mapped here and offered
// to the compositor as one wl_buffer.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct wl_buffer;
struct wl_shm;

namespace vm::wayland {

// Bytes mapped into this process; unmapped when the owner goes.
class MappedBytes {
  public:
    MappedBytes() = default;
    // Private, zeroed memory of its own.
    static Result<MappedBytes> anonymous(size_t size);
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes();

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

  private:
    friend class ShmBuffer;
    MappedBytes(uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

class ShmBuffer {
  public:
    // A buffer of `height` rows of `stride` bytes in the wl_shm `format`.
    static Result<std::unique_ptr<ShmBuffer>> create(wl_shm*, uint32_t width, uint32_t height,
                                                     uint32_t stride, uint32_t format);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    wl_buffer* buffer() const { return m_buffer; }
    uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t stride() const { return m_stride; }

    // Gives every page its memory now, so that writing the pixels later takes no page
    // faults: for a buffer made while waiting for something else. Where the system cannot,
    // the pages come as they are first written, as always.
    void prefault();

    // Lets go of the compositor's buffer and keeps the bytes, once the compositor is done
    // with them.
    static MappedBytes take_bytes(std::unique_ptr<ShmBuffer>);

  private:
    ShmBuffer(MappedBytes, wl_buffer*, uint32_t width, uint32_t height, uint32_t stride);

    MappedBytes m_bytes;
    wl_buffer* m_buffer = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_stride = 0;
};

} // namespace vm::wayland
