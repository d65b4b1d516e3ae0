#pragma once

// Pumps the GLib main loop for tests that wait for something to happen on it.

#include <chrono>
#include <functional>

namespace vm::test {

// Pumps the main loop until `done` holds; false when the time runs out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace vm::test
