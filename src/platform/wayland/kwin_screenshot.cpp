/*
 * Asks KWin over the session bus to write one output's pixels into a pipe, and makes an
 * OutputFrame of them. After the pipe and the D-Bus call are set up, two main-loop callbacks work
 * on the same object: one takes the size and format from the reply, the other drains the pipe.
 * Whichever finishes second builds the frame, and only the first result, frame or error, is
 * delivered. Dropping the handle cancels the call and stops the reading. A separate call asks KWin
 * which output is active.
 */
#include "platform/wayland/kwin_screenshot.h"

#include "base/trace.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/shm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <wayland-client.h>

namespace vm::wayland {

namespace {

constexpr const char* kwin_name = "org.kde.KWin";
constexpr const char* refused_error = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";

// QImage's formats that KWin sends for an output: each pixel one native 32-bit word,
// 0xAARRGGBB or 0xffRRGGBB, which is wl_shm's XRGB8888 on a little-endian machine (alpha
// ignored: what an output shows is opaque).
bool reads_as_xrgb(uint32_t qimage_format)
{
    constexpr uint32_t rgb32 = 4, argb32 = 5, argb32_premultiplied = 6;
    return qimage_format == rgb32 || qimage_format == argb32 || qimage_format == argb32_premultiplied;
}

// Runs `callback` from the main loop, after the caller has returned.
void call_soon(std::function<void()> callback)
{
    // Default priority puts the callback level with ordinary events, where a plain idle source
    // would wait behind them. The function lives on the heap until GLib calls the destroy notify,
    // which deletes it after the one run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(callback)),
        [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

std::string own_executable()
{
    gchar* path = g_file_read_link("/proc/self/exe", nullptr);
    std::string text = path ? path : "vellumark";
    g_free(path);
    return text;
}

// One CaptureScreen call: the reply with the picture's size and the bytes from the pipe,
// which come in either order; the frame is made once both are in.
class KWinGrab : public std::enable_shared_from_this<KWinGrab> {
  public:
    KWinGrab(Connection& connection, std::string output, ScreenGrab::Done done)
        : m_connection(connection), m_output(std::move(output)), m_done(std::move(done))
    {
    }

    // The watch holds a bare pointer to this object, so it has to go before the object does, and
    // before the descriptor it polls is closed. The pending call need not be waited for: its
    // callback holds only a weak pointer and finds nothing.
    ~KWinGrab()
    {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
        if (m_watch)
            g_source_remove(m_watch);
        if (m_read_end >= 0)
            close(m_read_end);
    }

    KWinGrab(const KWinGrab&) = delete;
    KWinGrab& operator=(const KWinGrab&) = delete;

    // Must run on an object already owned by a shared_ptr, since the callbacks rely on
    // weak_from_this() and shared_from_this(). On an error nothing is left running, `done` is not
    // called, and the destructor closes what was opened.
    Result<void> start()
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            std::string text = error->message;
            g_error_free(error);
            return Error::from("no D-Bus session to reach KWin's screenshot: " + text);
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            g_object_unref(bus);
            return Error::from(std::string("cannot make a pipe for KWin's screenshot: ") +
                               std::strerror(errno));
        }
        m_read_end = ends[0];
        // on_readable() reads until the pipe is empty; on a blocking descriptor that last read
        // would hold up the main loop.
        g_unix_set_fd_nonblocking(m_read_end, TRUE, nullptr);
        // The list holds a copy of the write end, which goes with the message; ours goes now,
        // so that the pipe ends once KWin has written.
        GUnixFDList* fds = g_unix_fd_list_new();
        int const index = g_unix_fd_list_append(fds, ends[1], nullptr);
        close(ends[1]);

        // The pixels go straight into shared memory laid out as KWin lays out an output's
        // picture, so that the frozen screen can show them as they came: no copy, and no
        // second set of pages for the kernel to map. Anything else KWin sends is copied.
        if (auto const info = m_connection.outputs().find(m_output); info && info->physical_width > 0) {
            auto buffer = ShmBuffer::create(m_connection.shm(), info->physical_width, info->physical_height,
                                            info->physical_width * 4, WL_SHM_FORMAT_XRGB8888);
            if (!buffer.is_error())
                m_buffer = buffer.release_value();
        }

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        // The output's own pixels: otherwise KWin scales an output of scale 2 down to its
        // logical size.
        g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
        // The callback runs even for a cancelled call, perhaps after the grab has gone, so it gets
        // a weak pointer of its own on the heap, which on_reply() deletes.
        auto* weak = new std::weak_ptr<KWinGrab>(weak_from_this());
        // KWin copies a large output on the CPU where it has no GPU: no limit of our own
        // beyond D-Bus's default.
        g_dbus_connection_call_with_unix_fd_list(
            bus, kwin_name, "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen",
            g_variant_new("(sa{sv}h)", m_output.c_str(), &options, index), G_VARIANT_TYPE("(a{sv})"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, fds, m_cancellable, on_reply, weak);
        g_object_unref(fds);
        g_object_unref(bus);

        // G_IO_HUP matters when KWin closes the pipe without writing: there is then no input to
        // report, only the hang-up.
        m_watch = g_unix_fd_add(m_read_end, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
        return {};
    }

  private:
    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept
    {
        std::unique_ptr<std::weak_ptr<KWinGrab>> weak(static_cast<std::weak_ptr<KWinGrab>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr,
                                                                          result, &error);
        auto self = weak->lock();
        if (!self) {
            if (reply)
                g_variant_unref(reply);
            if (error)
                g_error_free(error);
            return;
        }
        if (!reply) {
            gchar* remote = g_dbus_error_get_remote_error(error);
            std::string text;
            if (g_strcmp0(remote, refused_error) == 0) {
                text = kwin_refusal_text(own_executable());
            } else {
                g_dbus_error_strip_remote_error(error);
                text = "KWin could not grab the output " + self->m_output + ": " + error->message;
            }
            g_free(remote);
            g_error_free(error);
            // After a failed pipe read finish() has already cancelled this call; the error that
            // arrives here is then dropped, as `done` has been used.
            return self->finish(Error::from(text));
        }
        GVariant* results = g_variant_get_child_value(reply, 0);
        GVariantDict dict;
        g_variant_dict_init(&dict, results);
        uint32_t width = 0, height = 0, stride = 0, format = 0;
        bool const complete = g_variant_dict_lookup(&dict, "width", "u", &width) &&
                              g_variant_dict_lookup(&dict, "height", "u", &height) &&
                              g_variant_dict_lookup(&dict, "stride", "u", &stride) &&
                              g_variant_dict_lookup(&dict, "format", "u", &format);
        g_variant_dict_clear(&dict);
        g_variant_unref(results);
        g_variant_unref(reply);
        if (!complete)
            return self->finish(Error::from("KWin's screenshot came without its size and format"));
        if (!reads_as_xrgb(format))
            return self->finish(
                Error::from("KWin sent the screenshot in a pixel format Vellumark does not read "
                            "(QImage format " +
                            std::to_string(format) + ")"));
        if (width == 0 || height == 0 || stride < width * 4)
            return self->finish(Error::from("KWin's screenshot has an impossible size"));
        // The layout goes in before m_replied is set, as complete_if_whole() reads it on the
        // strength of that flag.
        self->m_layout =
            SourceLayout{.format = ShmFormat::Xrgb8888, .width = width, .height = height, .stride = stride};
        self->m_replied = true;
        self->complete_if_whole();
    }

    static gboolean on_readable(int fd, GIOCondition, gpointer data) noexcept
    {
        auto* self = static_cast<KWinGrab*>(data);
        // Reads what is there; the pipe's end is the end of the picture.
        for (;;) {
            ssize_t const got = self->read_some(fd);
            if (got > 0)
                continue;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                return G_SOURCE_CONTINUE;
            // Both ways out from here end the source, so its id is forgotten: a destructor running
            // later would otherwise remove an id GLib no longer knows.
            self->m_watch = 0;
            if (got < 0) {
                self->finish(
                    Error::from(std::string("cannot read KWin's screenshot: ") + std::strerror(errno)));
                return G_SOURCE_REMOVE;
            }
            self->m_ended = true;
            // The call may have failed and the grab be over: the reply says what happened.
            auto keep = self->shared_from_this();
            // `done` may drop the last handle while this call is still inside the object; `keep`
            // puts off its destruction until the return.
            self->complete_if_whole();
            return G_SOURCE_REMOVE;
        }
    }

    // Reads once and passes on what read() returned, with errno, so that the caller can tell data,
    // end, empty and failure apart. Bytes go into m_buffer while it has room and, once it
    // overflows or if it was never made, into m_bytes.
    ssize_t read_some(int fd)
    {
        if (m_buffer && m_filled < m_buffer->size()) {
            ssize_t const got = read(fd, m_buffer->data() + m_filled, m_buffer->size() - m_filled);
            if (got > 0)
                m_filled += size_t(got);
            return got;
        }
        if (m_buffer) {
            // Full: the pipe should end here. Where KWin sends more than the output's size,
            // all of it is kept.
            uint8_t more = 0;
            // A one-byte probe tells the end from an overflow. For a picture of 1920 by 1080 the
            // rows take 7680 times 1080 = 8294400 bytes: at the end this read gives 0 and the
            // buffer stays; a byte 8294401 moves everything into m_bytes, where later reads go
            // too.
            ssize_t const got = read(fd, &more, 1);
            if (got <= 0)
                return got;
            m_bytes.reserve(m_filled * 2);
            m_bytes.assign(m_buffer->data(), m_buffer->data() + m_filled);
            m_bytes.push_back(more);
            m_buffer.reset();
            return got;
        }
        size_t const at = m_bytes.size();
        m_bytes.resize(at + (1 << 20));
        ssize_t const got = read(fd, m_bytes.data() + at, 1 << 20);
        // Trims the 1 MiB of room to what came. A result of -1 counts as 0, as adding it would cut
        // off a byte read earlier.
        m_bytes.resize(at + size_t(std::max<ssize_t>(got, 0)));
        return got;
    }

    // Called from both callbacks: the first finds the other's flag unset and leaves, the second
    // makes the frame. After a failed call m_replied stays false, so the end of the pipe adds
    // nothing.
    void complete_if_whole()
    {
        if (!m_replied || !m_ended)
            return;
        size_t const needed = size_t(m_layout.stride) * m_layout.height;
        // The shared buffer can be handed over only if KWin's layout is the one it was made for. A
        // reply with a stride of 7744 for a width of 1920 does not match 7680, and the picture is
        // copied into a buffer with KWin's stride.
        if (m_buffer && m_buffer->width() == m_layout.width && m_buffer->height() == m_layout.height &&
            m_buffer->stride() == m_layout.stride && m_filled == needed) {
            trace("kwin grabbed " + m_output);
            return finish(std::make_unique<OutputFrame>(m_output, std::move(m_buffer), m_layout));
        }
        const uint8_t* bytes = m_buffer ? m_buffer->data() : m_bytes.data();
        size_t const size = m_buffer ? m_filled : m_bytes.size();
        if (size < needed)
            return finish(Error::from("KWin's screenshot of " + m_output + " ended early"));
        auto buffer = ShmBuffer::create(m_connection.shm(), m_layout.width, m_layout.height, m_layout.stride,
                                        WL_SHM_FORMAT_XRGB8888);
        if (buffer.is_error())
            return finish(buffer.release_error());
        std::memcpy(buffer.value()->data(), bytes, needed);
        m_buffer.reset();
        m_bytes = {};
        trace("kwin grabbed " + m_output + " (copied)");
        finish(std::make_unique<OutputFrame>(m_output, buffer.release_value(), m_layout));
    }

    // An empty m_done marks the grab as over, so a second result is ignored. It is emptied before
    // the call because `done` may let go of the grab; the local copy keeps the function alive
    // while it runs. The cancel ends a D-Bus call still waiting after a failed read.
    void finish(Result<std::unique_ptr<OutputFrame>> frame)
    {
        if (!m_done)
            return;
        g_cancellable_cancel(m_cancellable);
        auto done = std::exchange(m_done, nullptr);
        done(std::move(frame));
    }

    Connection& m_connection;
    std::string m_output;
    ScreenGrab::Done m_done;
    GCancellable* m_cancellable = g_cancellable_new();
    int m_read_end = -1;
    guint m_watch = 0;                   // GLib source id
    std::unique_ptr<ShmBuffer> m_buffer; // the output's size, while it holds what came
    size_t m_filled = 0;
    std::vector<uint8_t> m_bytes; // otherwise
    SourceLayout m_layout;
    bool m_replied = false;
    bool m_ended = false;
};

} // namespace

std::string kwin_refusal_text(const std::string& executable)
{
    return "KWin refused the screenshot: it allows org.kde.KWin.ScreenShot2 only to a program whose "
           "installed desktop entry declares X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2 "
           "with the program's full path in Exec, and no entry names " +
           executable + "; install Vellumark (make install, or its Debian package) and run the installed one";
}

StartGrab kwin_grabs()
{
    return [](Connection& connection, std::string_view output, ScreenGrab::Done done) -> Result<GrabHandle> {
        auto grab = std::make_shared<KWinGrab>(connection, std::string(output), std::move(done));
        TRY(grab->start());
        // The void pointer keeps KWinGrab's own deleter, so releasing the last handle runs its
        // destructor. The callbacks own nothing lasting, so the grab goes when the caller lets go.
        return GrabHandle(std::move(grab));
    };
}

// `reply` runs once, from the main loop and not before this returns, with the name or an error.
// There is no handle to cancel with, so what it captures must stay valid until then.
void kwin_active_output(std::function<void(Result<std::string>)> reply)
{
    using Reply = std::function<void(Result<std::string>)>;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text =
            std::string("no D-Bus session to ask KWin for its active output: ") + error->message;
        g_error_free(error);
        // Deferred so that this failure reaches the caller the same way as an answer from the bus.
        return call_soon([reply = std::move(reply), text] { reply(Error::from(text)); });
    }
    g_dbus_connection_call(
        bus, kwin_name, "/KWin", "org.kde.KWin", "activeOutputName", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!answer) {
                g_dbus_error_strip_remote_error(error);
                std::string text = std::string("KWin did not tell its active output: ") + error->message;
                g_error_free(error);
                return (*reply)(Error::from(text));
            }
            const gchar* name = nullptr;
            // The & format borrows the text from `answer`, so it is copied before the unref.
            g_variant_get(answer, "(&s)", &name);
            std::string output = name ? name : "";
            g_variant_unref(answer);
            (*reply)(std::move(output));
        },
        new Reply(std::move(reply)));
    g_object_unref(bus);
}

} // namespace vm::wayland
