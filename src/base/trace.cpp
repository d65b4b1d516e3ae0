/*
 * Appends timing marks to a file that is opened at the first use and then stays open. trace stamps
 * a mark with the current monotonic time and leaves the writing to trace_at.
 */
#include "base/trace.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace vm {

static int trace_file()
{
    // Initialized once, so later changes to the variable have no effect; unset, empty or a failed
    // open all give a negative descriptor.
    static const int fd = [] {
        const char* path = std::getenv("VELLUMARK_TRACE");
        return path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

static int64_t now_ns(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool tracing()
{
    return trace_file() >= 0;
}

void trace_at(int64_t monotonic_ns, std::string_view mark)
{
    int fd = trace_file();
    if (fd < 0)
        return;
    std::string line = std::to_string(monotonic_ns) + " " + std::string(mark) + "\n";
    // One write per line, so that lines of several processes never interleave.
    (void)!write(fd, line.data(), line.size());
}

void trace(std::string_view mark)
{
    if (tracing())
        trace_at(now_ns(CLOCK_MONOTONIC), mark);
}

int64_t monotonic_ns_from_wall_ms(double wall_ms)
{
    // With the wall clock at 6 s and the monotonic one at 2 s, the offset is 4 s, and 5000 ms
    // becomes 1 s.
    int64_t offset = now_ns(CLOCK_REALTIME) - now_ns(CLOCK_MONOTONIC);
    return int64_t(wall_ms * 1e6) - offset;
}

} // namespace vm
