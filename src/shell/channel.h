#pragma once

// One end of the socket between the application and its window process, on the GLib
// main loop: frames out (queued, written as the socket takes them, never blocking the
// loop) and frames in, handed to a callback as they complete.

#include "shell/core/window_protocol.h"

#include <deque>
#include <functional>
#include <string>

namespace vm::shell {

class Channel {
  public:
    using OnFrame = std::function<void(Frame&&)>;
    // Called once, when the other end has gone or sent bytes that are no frame. It is the
    // channel's last call: the channel may be destroyed from it.
    using OnClosed = std::function<void()>;

    // Takes over the socket.
    Channel(int fd, OnFrame, OnClosed);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void send(const json::Value& header, std::string_view payload = {});
    bool open() const { return m_fd >= 0; }
    // Writes whatever is queued, waiting for the socket if it must (at the end of a
    // process, when no loop will run again).
    void flush();

  private:
    static int on_ready(int fd, unsigned condition, void* self) noexcept;
    void read_available();
    void write_queued();
    void watch();
    void close_now();

    int m_fd = -1;
    unsigned m_source = 0;
    bool m_watching_output = false;
    OnFrame m_on_frame;
    OnClosed m_on_closed;
    FrameReader m_reader;
    std::deque<std::string> m_out;
    size_t m_out_offset = 0; // of the first queued frame
};

} // namespace vm::shell
