#include "shell/channel.h"

#include <cerrno>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vm::shell {

Channel::Channel(int fd, OnFrame on_frame, OnClosed on_closed)
    : m_fd(fd), m_on_frame(std::move(on_frame)), m_on_closed(std::move(on_closed))
{
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // Pictures cross in one go where the kernel allows it.
    int size = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    watch();
}

Channel::~Channel()
{
    m_on_closed = nullptr;
    close_now();
}

void Channel::watch()
{
    if (m_source)
        g_source_remove(m_source);
    unsigned condition = G_IO_IN | G_IO_HUP | G_IO_ERR | (m_out.empty() ? 0 : G_IO_OUT);
    m_watching_output = !m_out.empty();
    m_source = g_unix_fd_add(
        m_fd, GIOCondition(condition),
        [](int fd, GIOCondition condition, gpointer self) noexcept -> gboolean {
            return on_ready(fd, condition, self);
        },
        this);
}

int Channel::on_ready(int, unsigned condition, void* data) noexcept
{
    auto* self = static_cast<Channel*>(data);
    if (condition & G_IO_OUT)
        self->write_queued();
    if (self->m_fd >= 0 && (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)))
        self->read_available();
    if (self->m_fd < 0) {
        // The source ends with this call; the callback below may destroy this channel.
        self->m_source = 0;
        if (auto closed = std::exchange(self->m_on_closed, nullptr))
            closed();
        return G_SOURCE_REMOVE;
    }
    if (self->m_watching_output != !self->m_out.empty()) {
        // Output started or finished: watch the socket for what is needed now.
        self->m_source = 0;
        self->watch();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void Channel::read_available()
{
    char buffer[64 << 10];
    for (;;) {
        ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            m_reader.feed(buffer, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of stream or an error: deliver what is whole, then close.
        close_now();
        break;
    }
    for (;;) {
        auto frame = m_reader.next();
        if (frame.is_error()) {
            close_now();
            return;
        }
        if (!frame.value())
            return;
        m_on_frame(std::move(*frame.value()));
    }
}

void Channel::write_queued()
{
    while (!m_out.empty() && m_fd >= 0) {
        const std::string& front = m_out.front();
        ssize_t wrote = ::send(m_fd, front.data() + m_out_offset, front.size() - m_out_offset, MSG_NOSIGNAL);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // The other end has gone; the watch hears of it and closes this end.
            m_out.clear();
            m_out_offset = 0;
            return;
        }
        m_out_offset += size_t(wrote);
        if (m_out_offset == front.size()) {
            m_out.pop_front();
            m_out_offset = 0;
        }
    }
}

void Channel::send(const json::Value& header, std::string_view payload)
{
    if (m_fd < 0)
        return;
    bool was_idle = m_out.empty();
    m_out.push_back(encode_frame(header, payload));
    // Most frames go out at once; a large one is finished as the socket drains.
    if (was_idle)
        write_queued();
    if (m_fd >= 0 && m_source && m_watching_output != !m_out.empty())
        watch();
}

void Channel::flush()
{
    while (!m_out.empty() && m_fd >= 0) {
        pollfd ready{m_fd, POLLOUT, 0};
        if (poll(&ready, 1, 5000) <= 0)
            return;
        write_queued();
    }
}

void Channel::close_now()
{
    if (m_fd < 0)
        return;
    if (m_source) {
        // Not from inside the source's own callback, which removes itself.
        GSource* source = g_main_context_find_source_by_id(nullptr, m_source);
        if (source && !g_source_is_destroyed(source) && g_main_current_source() != source) {
            g_source_remove(m_source);
            m_source = 0;
        }
    }
    ::close(std::exchange(m_fd, -1));
    m_out.clear();
    m_out_offset = 0;
}

} // namespace vm::shell
