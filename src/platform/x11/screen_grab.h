#pragma once

// Reading what the screen shows, without the pointer, as 8-bit RGBA.

#include "base/geometry.h"
#include "base/result.h"
#include "platform/x11/xlib_fwd.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vm::x11 {

class SharedSegment;

struct ImageDeleter {
    void operator()(XImage*) const;
};

enum class GrabMethod {
    Fastest,   // shared memory where the server offers it, a plain read otherwise
    PlainRead, // XGetImage, through the connection
};

class GrabbedPicture;
Result<GrabbedPicture> grab_from(Display*, XID drawable, Rect, GrabMethod);

// Grabs a rectangle of the root window; "Get RGBA data failed" when the pixels cannot be
// read back.
Result<GrabbedPicture> grab_rect(Display*, Rect, GrabMethod = GrabMethod::Fastest);
// The same for the whole of a pixmap of the root window's depth, width × height.
Result<GrabbedPicture> grab_pixmap(Display*, XID pixmap, uint32_t width, uint32_t height,
                                   GrabMethod = GrabMethod::Fastest);

// A grabbed picture: width × height × 4 bytes of red, green, blue, alpha (alpha 255),
// top row first, no gap between rows. The pixels stay where the server put them; for a
// grab through shared memory that is the segment, which the picture owns. It must not
// outlive its Display.
class GrabbedPicture {
  public:
    GrabbedPicture(GrabbedPicture&&) noexcept;
    GrabbedPicture& operator=(GrabbedPicture&&) noexcept;
    ~GrabbedPicture();

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint8_t* pixels();
    const uint8_t* pixels() const;
    size_t size_bytes() const { return size_t(m_width) * m_height * 4; }
    bool through_shared_memory() const { return m_segment != nullptr; }

  private:
    friend Result<GrabbedPicture> grab_from(Display*, XID, Rect, GrabMethod);
    GrabbedPicture(std::unique_ptr<SharedSegment>, std::unique_ptr<XImage, ImageDeleter>, uint32_t width,
                   uint32_t height);

    // Declared first so that it is released last: the image points into it.
    std::unique_ptr<SharedSegment> m_segment;
    std::unique_ptr<XImage, ImageDeleter> m_image;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

} // namespace vm::x11
