/*
 * Copies one output into shared memory through wlr-screencopy and turns the copy into an RGBA
 * picture. The listener functions hand each protocol event to the ScreenGrab: offer() picks a
 * buffer layout, offers_complete() makes the buffer and asks for the copy, and ready() wraps the
 * filled buffer in an OutputFrame. Success and failure both leave through finish(), which calls
 * back once. The OutputFrame then converts its pixels, into new memory or in place.
 */
#include "platform/wayland/screencopy.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/pixel_layout.h"
#include "wayland/wlr-screencopy-unstable-v1-client-protocol.h"

#include <wayland-client.h>

namespace vm::wayland {

namespace {

// `data` is the grab that start() registered with the listener.
ScreenGrab* grab_of(void* data)
{
    return static_cast<ScreenGrab*>(data);
}

void on_buffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
               uint32_t stride) noexcept
{
    grab_of(data)->offer(format, width, height, stride);
}

void on_flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) noexcept
{
    grab_of(data)->set_flags(flags);
}

void on_ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) noexcept
{
    grab_of(data)->ready();
}

void on_failed(void* data, zwlr_screencopy_frame_v1*) noexcept
{
    grab_of(data)->fail("the compositor could not copy the output");
}

// Events that are not needed still get a function, because libwayland aborts when an event arrives
// for a null listener entry.
void on_damage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) noexcept {}

// Offers of GPU buffers are passed over; the copy goes into shared memory only.
void on_linux_dmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) noexcept {}

void on_buffer_done(void* data, zwlr_screencopy_frame_v1*) noexcept
{
    grab_of(data)->offers_complete();
}

const zwlr_screencopy_frame_v1_listener frame_listener = {
    .buffer = on_buffer,
    .flags = on_flags,
    .ready = on_ready,
    .failed = on_failed,
    .damage = on_damage,
    .linux_dmabuf = on_linux_dmabuf,
    .buffer_done = on_buffer_done,
};

} // namespace

OutputFrame::OutputFrame(std::string output, std::unique_ptr<ShmBuffer> buffer, SourceLayout layout)
    : m_output(std::move(output)), m_buffer(std::move(buffer)), m_layout(layout)
{
}

OutputFrame::~OutputFrame() = default;

wl_buffer* OutputFrame::buffer() const
{
    return m_buffer->buffer();
}

const uint8_t* OutputFrame::data() const
{
    return m_buffer->data();
}

// Sizes are the shown ones: a 1920 × 1080 buffer under Rotate90 gives a picture 1080 wide and 1920
// high. The size_t cast comes first so that the product is not worked out in 32 bits, where 32768
// × 32768 × 4 would wrap to 0.
Result<Picture> OutputFrame::to_picture() const
{
    auto bytes = TRY(MappedBytes::anonymous(size_t(m_layout.shown_width()) * m_layout.shown_height() * 4));
    convert_to_rgba(m_buffer->data(), m_layout, bytes.data());
    return Picture(std::move(bytes), m_layout.shown_width(), m_layout.shown_height());
}

Result<Picture> OutputFrame::take_picture(std::unique_ptr<OutputFrame> frame)
{
    auto const layout = frame->m_layout;
    // In place needs an unturned picture and rows without gaps, such as 1920 pixels in a stride of
    // 7680. Otherwise the pixels are converted into new memory, and the frame is freed on return.
    if (!layout.converts_in_place())
        return frame->to_picture();
    uint8_t* pixels = frame->m_buffer->data();
    convert_to_rgba(pixels, layout, pixels);
    // The buffer gives up its memory to the picture. The plain width and height are right here,
    // since an unturned layout shows them as they are.
    return Picture(ShmBuffer::take_bytes(std::move(frame->m_buffer)), layout.width, layout.height);
}

// Errors returned from here do not go through `done`; that is called only once a grab exists.
Result<std::unique_ptr<ScreenGrab>> ScreenGrab::start(Connection& connection, std::string_view output,
                                                      Done done)
{
    if (connection.is_lost())
        return Error::from("the connection to the compositor is lost");
    if (!connection.screencopy())
        return Error::from("the compositor offers no screen copy (zwlr_screencopy_manager_v1)");
    wl_output* handle = connection.outputs().handle(output);
    if (!handle)
        return Error::from("no output is named " + std::string(output));

    std::unique_ptr<ScreenGrab> grab(new ScreenGrab(connection, std::string(output), std::move(done)));
    // The pointer stays out of the picture: the user points at what to capture, not at
    // the pointer.
    grab->m_frame = zwlr_screencopy_manager_v1_capture_output(connection.screencopy(), 0, handle);
    // The listener keeps the grab's bare address. It stays the same as the unique_ptr is handed
    // on, and the grab destroys the frame in its own destructor.
    zwlr_screencopy_frame_v1_add_listener(grab->m_frame, &frame_listener, grab.get());
    grab->m_lost_watch = connection.watch_lost([grab = grab.get()](const Error& error) {
        // The watch is marked as gone before fail(), because the callback may destroy the grab,
        // whose destructor would otherwise unwatch it.
        grab->m_lost_watch = 0;
        grab->fail(error.text);
    });
    connection.flush();
    return grab;
}

ScreenGrab::ScreenGrab(Connection& connection, std::string output, Done done)
    : m_connection(connection), m_output(std::move(output)), m_done(std::move(done))
{
}

ScreenGrab::~ScreenGrab()
{
    if (m_lost_watch)
        m_connection.unwatch_lost(m_lost_watch);
    if (m_frame)
        zwlr_screencopy_frame_v1_destroy(m_frame);
}

void ScreenGrab::offer(uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    // The first usable offer wins and later ones are ignored. Each format read here takes 4 bytes
    // a pixel, so a row of 1920 pixels needs a stride of at least 7680.
    if (m_offer || !shm_format_from(format) || stride < width * 4u)
        return;
    m_offer = Offer{format, width, height, stride};
    // Before version 3 the one buffer event is all there is.
    if (zwlr_screencopy_frame_v1_get_version(m_frame) < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION)
        offers_complete();
}

void ScreenGrab::offers_complete()
{
    // A frame accepts one copy request only, so a second call must not send another.
    if (m_copying)
        return;
    if (!m_offer)
        return fail("the compositor offers the picture of " + m_output + " in no format this program reads");
    // The buffer repeats the offered size, stride and format exactly, as the protocol refuses a
    // copy into one that differs.
    auto buffer = ShmBuffer::create(m_connection.shm(), m_offer->width, m_offer->height, m_offer->stride,
                                    m_offer->format);
    if (buffer.is_error())
        return fail(buffer.error().text);
    m_buffer = buffer.release_value();
    m_copying = true;
    zwlr_screencopy_frame_v1_copy(m_frame, m_buffer->buffer());
}

void ScreenGrab::ready()
{
    // m_buffer is set only when a copy is requested, so a null one means that nothing was asked
    // for.
    if (!m_buffer)
        return fail("the compositor sent a frame that was never asked for");
    SourceLayout layout;
    // offer() stores only formats that shm_format_from() knows, so this optional holds a value.
    layout.format = *shm_format_from(m_offer->format);
    layout.width = m_offer->width;
    layout.height = m_offer->height;
    layout.stride = m_offer->stride;
    layout.y_invert = (m_flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    // The frame is laid out as the output's buffer is: turned by the output's transform.
    if (auto info = m_connection.outputs().find(m_output))
        layout.transform = info->transform;
    finish(std::make_unique<OutputFrame>(m_output, std::move(m_buffer), layout));
}

void ScreenGrab::fail(std::string why)
{
    finish(Error::from(std::move(why)));
}

void ScreenGrab::finish(Result<std::unique_ptr<OutputFrame>> result)
{
    // An empty m_done means the result has been given, so later events and a later loss of the
    // connection are ignored.
    if (!m_done)
        return;
    // The frame has said all it will; the callback may destroy this grab.
    auto done = std::move(m_done);
    // A moved-from std::function may still hold something, so it is emptied explicitly for the
    // check above.
    m_done = nullptr;
    done(std::move(result));
}

} // namespace vm::wayland
