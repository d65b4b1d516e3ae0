#pragma once

// Helpers for the tests that run inside a headless Wayland desktop (with-wayland.sh):
// the main loop run until something happens, the reference tools run beside it, the
// known background checked, and a virtual pointer of the tests' own.

#include "pattern.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/screencopy.h"
#include "virtual_pointer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vm::wayland::test {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds; false if `limit` passes first. The limit only
// bounds a wait for something that never comes: nothing is timed.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// Runs the main loop until the compositor has handled every request made so far on the
// connection; false if it never answers.
bool sync(Connection&);

// A connection for the code under test, opened once per test.
class WaylandTest : public ::testing::Test {
  protected:
    void SetUp() override;
    Connection& wayland() { return *m_connection; }
    OutputInfo output(const std::string& name);

  private:
    std::unique_ptr<Connection> m_connection;
};

struct ProcessResult {
    int status = -1; // the exit status; -1 when it did not end in time or could not start
    std::string out;
    std::string err;
};

// Runs a program with `input` on its standard input while the main loop keeps running,
// so that it may talk to this process through the compositor.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::milliseconds limit = 20s);

// A picture in 8-bit red, green, blue.
struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// What `grim -t ppm -o OUTPUT -` reads; an empty picture, with a test failure, if it fails.
RgbPicture grim(const std::string& output);

// The first pixel where `expected` differs from the picture, as a text; empty when none.
std::string first_difference(const Picture&, const std::function<Rgb(uint32_t x, uint32_t y)>& expected);
std::string first_difference(const RgbPicture&, const std::function<Rgb(uint32_t x, uint32_t y)>& expected);

// A virtual pointer, once the connection's seat has it and the compositor knows of the
// connection's wl_pointer: a test failure and null if either never comes.
std::unique_ptr<VirtualPointer> add_pointer(Connection&);

} // namespace vm::wayland::test
