#pragma once

// Stage marks for measuring where the time of an action goes. When the environment
// variable VELLUMARK_TRACE names a file, each mark appends one line to it: the time on
// the monotonic clock in nanoseconds, a space and the mark's name. Without it a mark
// costs one test of a flag. Benchmarks read the file; nothing in the program does.

#include <cstdint>
#include <string_view>

namespace vm {

bool tracing();
void trace(std::string_view mark);
// A mark that happened at another time, given on the monotonic clock in nanoseconds.
void trace_at(int64_t monotonic_ns, std::string_view mark);
// Converts a wall-clock time in milliseconds since 1970 (what pages measure with
// performance.timeOrigin + performance.now()) to the monotonic clock in nanoseconds.
int64_t monotonic_ns_from_wall_ms(double wall_ms);

} // namespace vm
