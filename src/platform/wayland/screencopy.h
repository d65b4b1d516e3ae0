#pragma once

// A copy of one whole output, as it shows, through the wlroots screencopy protocol.

#include "base/result.h"
#include "platform/wayland/pixel_layout.h"
#include "platform/wayland/shm.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct wl_buffer;
struct zwlr_screencopy_frame_v1;

namespace vm::wayland {

class Connection;

// Width × height × 4 bytes of red, green, blue, alpha (255), top row first, no gap between
// rows: the output at its full (physical) resolution, without the pointer, turned the way
// the user sees it.
class Picture {
  public:
    Picture(MappedBytes bytes, uint32_t width, uint32_t height)
        : m_bytes(std::move(bytes)), m_width(width), m_height(height)
    {
    }

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint8_t* pixels() { return m_bytes.data(); }
    const uint8_t* pixels() const { return m_bytes.data(); }
    size_t size_bytes() const { return size_t(m_width) * m_height * 4; }

  private:
    MappedBytes m_bytes;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

// The compositor's copy of an output, in the buffer it was copied into, laid out as the
// output's own buffer is. A surface on the same output can show the buffer as it is (the
// frozen screen does); the picture is made from it.
class OutputFrame {
  public:
    OutputFrame(std::string output, std::unique_ptr<ShmBuffer>, SourceLayout);
    ~OutputFrame();
    OutputFrame(const OutputFrame&) = delete;
    OutputFrame& operator=(const OutputFrame&) = delete;

    const std::string& output() const { return m_output; }
    const SourceLayout& layout() const { return m_layout; }
    wl_buffer* buffer() const;
    const uint8_t* data() const;

    // The picture, in memory of its own: the frame stays as it is.
    Result<Picture> to_picture() const;
    // The picture, in the frame's own memory where the layout allows (no copy), for a
    // frame that nothing shows.
    static Result<Picture> take_picture(std::unique_ptr<OutputFrame>);

  private:
    std::string m_output;
    std::unique_ptr<ShmBuffer> m_buffer;
    SourceLayout m_layout;
};

class ScreenGrab {
  public:
    using Done = std::function<void(Result<std::unique_ptr<OutputFrame>>)>;

    // Asks the compositor for the next frame of the named output. `done` runs once, from
    // the main loop, with the frame or the reason there is none; not at all once the grab
    // is destroyed. An error straight away where no grab can start.
    static Result<std::unique_ptr<ScreenGrab>> start(Connection&, std::string_view output, Done);
    ~ScreenGrab();
    ScreenGrab(const ScreenGrab&) = delete;
    ScreenGrab& operator=(const ScreenGrab&) = delete;

    // For the frame's listener.
    void offer(uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
    void offers_complete();
    void set_flags(uint32_t flags) { m_flags = flags; }
    void ready();
    void fail(std::string why);

  private:
    ScreenGrab(Connection&, std::string output, Done);
    void finish(Result<std::unique_ptr<OutputFrame>>);

    Connection& m_connection;
    std::string m_output;
    Done m_done;
    zwlr_screencopy_frame_v1* m_frame = nullptr;
    uint64_t m_lost_watch = 0;

    // The first buffer layout offered in a format this program reads.
    struct Offer {
        uint32_t format = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;
    };
    std::optional<Offer> m_offer;
    uint32_t m_flags = 0;
    std::unique_ptr<ShmBuffer> m_buffer;
    bool m_copying = false;
};

} // namespace vm::wayland
