/*
 * Puts a picture on the seat's clipboard through a data-control source and hands its bytes to
 * whichever programs ask. The listener tables turn the C callbacks into calls on the clipboard
 * object, which is their user data. Setting a picture replaces the current source and its shared
 * content; each later request for a known type starts a transfer that holds that content and feeds
 * the reader's pipe from the GLib main loop. Losing the selection drops the source and the
 * content, while transfers already started run on. Offers from other programs are tracked only so
 * that they can be destroyed.
 */
#include "platform/wayland/data_control.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/seat.h"
#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <string_view>
#include <unistd.h>

namespace vm::wayland {

// Held through shared pointers to const once it is set, so it lives until both the clipboard and
// the last transfer using it have let go.
struct DataControlClipboard::Content {
    std::vector<uint8_t> png;
    BitmapMaker bmp;
};

// One reader's copy, written into its pipe as the pipe takes it. It keeps the content
// alive, so that a reader still gets the whole picture after the clipboard has changed.
struct DataControlClipboard::Transfer {
    DataControlClipboard* owner = nullptr;
    std::shared_ptr<const Content> content;
    std::vector<uint8_t> made; // a bitmap made for this reader alone
    // Points at content->png or at `made`. Both stay put while the transfer lives, because the
    // transfer itself is on the heap and only its unique_ptr moves.
    const std::vector<uint8_t>* bytes = nullptr;
    size_t written = 0;
    // Stays -1 until send() hands the descriptor over; from then on the destructor closes it.
    int fd = -1;
    guint watch = 0;

    // The watch goes before the descriptor, so that the main loop never polls a closed or reused
    // number. writable() zeroes `watch` first when it ends the transfer itself.
    ~Transfer()
    {
        if (watch)
            g_source_remove(watch);
        if (fd >= 0)
            close(fd);
    }

    static gboolean writable(gint, GIOCondition, gpointer data) noexcept;
};

namespace {

DataControlClipboard* clipboard_of(void* data)
{
    return static_cast<DataControlClipboard*>(data);
}

constexpr std::string_view png_type = "image/png";
constexpr std::string_view bmp_type = "image/bmp";

// Writes without the process-wide SIGPIPE that a pipe whose reader has gone would raise:
// the signal is held back on this thread, and one this write caused is taken off again.
ssize_t write_quietly(int fd, const uint8_t* data, size_t size)
{
    // A SIGPIPE already pending before the write is not this function's to take off, so its
    // presence is noted before blocking.
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool const was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    ssize_t const result = write(fd, data, size);
    int const saved = errno;
    // The zero timeout makes this a poll: it takes the signal the failed write left pending and
    // never waits. It has to happen before the old mask returns, or the signal would be delivered
    // then.
    if (result < 0 && saved == EPIPE && !was_pending) {
        timespec const now{0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The calls since the write may have changed errno, and writable() decides by it whether to
    // retry, wait or give up.
    errno = saved;
    return result;
}

// These callbacks are entered from C code, which an exception must not unwind through; noexcept
// ends the program instead.
void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type, int32_t fd) noexcept
{
    clipboard_of(data)->send(source, mime_type, fd);
}

void on_cancelled(void* data, zwlr_data_control_source_v1* source) noexcept
{
    clipboard_of(data)->cancelled(source);
}

const zwlr_data_control_source_v1_listener source_listener = {
    .send = on_send,
    .cancelled = on_cancelled,
};

// The types of other programs' offers are of no use here, but libwayland aborts on an event whose
// listener entry is null, so the slot is filled.
void on_offer_type(void*, zwlr_data_control_offer_v1*, const char*) noexcept {}

const zwlr_data_control_offer_v1_listener offer_listener = {
    .offer = on_offer_type,
};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept
{
    clipboard_of(data)->offered(offer);
}

void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept
{
    clipboard_of(data)->selection(offer, false);
}

void on_finished(void* data, zwlr_data_control_device_v1*) noexcept
{
    clipboard_of(data)->finished();
}

void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) noexcept
{
    clipboard_of(data)->selection(offer, true);
}

const zwlr_data_control_device_v1_listener device_listener = {
    .data_offer = on_data_offer,
    .selection = on_selection,
    .finished = on_finished,
    .primary_selection = on_primary_selection,
};

} // namespace

// Writes until the pipe is full, then returns to the main loop and goes on from `written` at the
// next call. With 100000 bytes and a pipe that takes 65536, the first call leaves 34464 for later
// ones.
gboolean DataControlClipboard::Transfer::writable(gint, GIOCondition, gpointer data) noexcept
{
    auto* transfer = static_cast<Transfer*>(data);
    while (transfer->written < transfer->bytes->size()) {
        ssize_t const n = write_quietly(transfer->fd, transfer->bytes->data() + transfer->written,
                                        transfer->bytes->size() - transfer->written);
        if (n > 0) {
            transfer->written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is full, not broken: keeping the source brings the next call once there is
        // room.
        if (n < 0 && errno == EAGAIN)
            return G_SOURCE_CONTINUE;
        break; // the reader has gone: nothing more to do for it
    }
    // Done or given up: the transfer ends here, and closing the pipe tells the reader so.
    transfer->watch = 0;
    // This destroys `transfer`, so nothing may touch it afterwards. `watch` was zeroed above
    // because returning G_SOURCE_REMOVE already removes the source; the destructor would otherwise
    // remove it a second time.
    std::erase_if(transfer->owner->m_transfers, [&](auto& t) { return t.get() == transfer; });
    return G_SOURCE_REMOVE;
}

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::open(Connection& connection)
{
    // Each of these is checked before any request is made, since the manager and the seat are null
    // where the compositor offers none.
    if (connection.is_lost())
        return Error::from("the connection to the compositor is lost");
    if (!connection.data_control())
        return Error::from("the compositor offers no data control (zwlr_data_control_manager_v1)");
    if (!connection.seat())
        return Error::from("the compositor has no seat");
    std::unique_ptr<DataControlClipboard> self(new DataControlClipboard(connection));
    self->m_device =
        zwlr_data_control_manager_v1_get_data_device(connection.data_control(), connection.seat()->handle());
    // The listener keeps the raw address of the object. Returning the unique_ptr moves only the
    // pointer, so that address stays valid until the destructor destroys the device.
    zwlr_data_control_device_v1_add_listener(self->m_device, &device_listener, self.get());
    connection.flush();
    return self;
}

DataControlClipboard::DataControlClipboard(Connection& connection) : m_connection(connection) {}

DataControlClipboard::~DataControlClipboard()
{
    // Transfers go first: each removes its watch and closes its pipe, so a reader still waiting
    // sees the data end early.
    m_transfers.clear();
    for (auto* offer : m_new_offers)
        zwlr_data_control_offer_v1_destroy(offer);
    if (m_selection_offer)
        zwlr_data_control_offer_v1_destroy(m_selection_offer);
    if (m_primary_offer)
        zwlr_data_control_offer_v1_destroy(m_primary_offer);
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    m_connection.flush();
}

Result<void> DataControlClipboard::set_image(std::vector<uint8_t> png, BitmapMaker bmp)
{
    if (m_connection.is_lost())
        return Error::from("the connection to the compositor is lost");
    // finished() leaves the device null when the seat's clipboard ends, and nothing here makes a
    // new one.
    if (!m_device)
        return Error::from("the seat's clipboard is gone");
    auto content = std::make_shared<Content>();
    content->png = std::move(png);
    content->bmp = std::move(bmp);

    auto* source = zwlr_data_control_manager_v1_create_data_source(m_connection.data_control());
    zwlr_data_control_source_v1_add_listener(source, &source_listener, this);
    // The types must be offered before the source becomes the selection; the protocol allows no
    // offers after that.
    zwlr_data_control_source_v1_offer(source, png_type.data());
    zwlr_data_control_source_v1_offer(source, bmp_type.data());
    zwlr_data_control_device_v1_set_selection(m_device, source);
    // The compositor cancels the previous source itself; it is let go of here.
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    m_source = source;
    m_content = std::move(content);
    m_connection.flush();
    return {};
}

// Owns `fd` from the moment it is called: every path either closes it or gives it to a transfer. A
// request for a replaced source or an unoffered type gets an empty, closed pipe.
void DataControlClipboard::send(zwlr_data_control_source_v1* source, const char* mime_type, int fd)
{
    std::string_view const type = mime_type;
    if (source != m_source || !m_content || (type != png_type && type != bmp_type)) {
        close(fd);
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->owner = this;
    transfer->content = m_content;
    if (type == png_type) {
        transfer->bytes = &m_content->png;
    } else {
        // The bitmap is made afresh for each request, on the main loop's thread, and kept in the
        // transfer. An empty result, or no maker at all, ends the request.
        transfer->made = m_content->bmp ? m_content->bmp(m_content->png) : std::vector<uint8_t>();
        if (transfer->made.empty()) {
            // The transfer does not own the descriptor yet, so it is closed by hand here, and only
            // once.
            close(fd);
            return;
        }
        transfer->bytes = &transfer->made;
    }
    transfer->fd = fd;
    // Without O_NONBLOCK a slow reader's full pipe would block the whole main loop inside write().
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    transfer->watch = g_unix_fd_add(fd, G_IO_OUT, Transfer::writable, transfer.get());
    m_transfers.push_back(std::move(transfer));
}

void DataControlClipboard::cancelled(zwlr_data_control_source_v1* source)
{
    // Another program has set the clipboard. Transfers already started still finish.
    if (source != m_source)
        return;
    zwlr_data_control_source_v1_destroy(m_source);
    m_source = nullptr;
    m_content.reset();
}

// A new offer is announced before the event that says which selection it belongs to. Until
// selection() claims it, m_new_offers keeps it so that the destructor can destroy it.
void DataControlClipboard::offered(zwlr_data_control_offer_v1* offer)
{
    zwlr_data_control_offer_v1_add_listener(offer, &offer_listener, this);
    m_new_offers.push_back(offer);
}

// `offer` is null when the selection is empty; the held offer is then destroyed and nothing takes
// its place. Otherwise ownership moves from m_new_offers to the held slot, so that it is destroyed
// once.
void DataControlClipboard::selection(zwlr_data_control_offer_v1* offer, bool primary)
{
    auto& held = primary ? m_primary_offer : m_selection_offer;
    if (held)
        zwlr_data_control_offer_v1_destroy(held);
    held = offer;
    std::erase(m_new_offers, offer);
}

void DataControlClipboard::finished()
{
    // The seat is gone: so is its clipboard.
    if (m_source) {
        zwlr_data_control_source_v1_destroy(m_source);
        m_source = nullptr;
    }
    // A null device makes later calls to set_image() fail and tells the destructor there is
    // nothing left to destroy. A null source makes holds_image() false.
    zwlr_data_control_device_v1_destroy(m_device);
    m_device = nullptr;
}

} // namespace vm::wayland
