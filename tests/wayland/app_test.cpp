// Vellumark itself on a headless sway with two outputs, the second at scale 2, each showing
// the known background: it starts without a global key and says once how to bind one;
// `vellumark --capture` freezes the output under the pointer, dimmed, at once; Esc on the
// frozen screen gives the screen back.
//
// The program runs from a folder of its own, beside a window process that takes the
// application's messages and never shows a page: what is seen is the frozen screen alone,
// which stays up until Esc, as it does while a page is slow to come.

#include "platform/wayland/freeze_surface.h"
#include "wayland_test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vm;
using namespace vm::wayland;
using namespace vm::wayland::test;

namespace {

constexpr const char* no_key_line =
    "vellumark: Wayland has no global shortcut for Vellumark; bind one in your compositor, for sway: "
    "bindsym Ctrl+Shift+s exec vellumark --capture\n";

Rgb plain(const std::string& output, uint32_t x, uint32_t y)
{
    return pattern_at(pattern_seed(output), x, y);
}

Rgb dimmed(const std::string& output, uint32_t x, uint32_t y)
{
    auto const c = plain(output, x, y);
    return {FreezeSurface::dim(c.r), FreezeSurface::dim(c.g), FreezeSurface::dim(c.b)};
}

// The pointer's spot on HEADLESS-2, device pixels, and the box around it where sway draws
// the pointer over whatever shows: the comparisons leave it out.
constexpr int32_t pointer_x = 160;
constexpr int32_t pointer_y = 200;

bool under_pointer(const std::string& output, uint32_t x, uint32_t y)
{
    return output == "HEADLESS-2" && int32_t(x) >= pointer_x - 48 && int32_t(x) < pointer_x + 64 &&
           int32_t(y) >= pointer_y - 48 && int32_t(y) < pointer_y + 64;
}

// Runs the main loop, and grim now and then, until the output shows what `expected` says
// (but under the pointer); the last difference found otherwise.
std::string wait_for_screen(const std::string& output,
                            Rgb (*expected)(const std::string&, uint32_t, uint32_t))
{
    std::string difference = "never read";
    run_until(
        [&] {
            auto const shown = grim(output);
            difference = first_difference(shown, [&](uint32_t x, uint32_t y) {
                return under_pointer(output, x, y) ? shown.at(x, y) : expected(output, x, y);
            });
            return difference.empty();
        },
        10s);
    return difference;
}

class VellumarkOnSway : public WaylandTest {
  protected:
    void SetUp() override
    {
        WaylandTest::SetUp();
        char folder[] = "/tmp/vm-app-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        m_folder = folder;
        m_errors = m_folder + "/stderr";
        std::string const program = m_folder + "/vellumark";
        std::string const windows = m_folder + "/vellumark-windows";
        // Copies, not links: the command finds the application beside its own file, and
        // the application its window process.
        for (auto [from, to] :
             {std::pair{VM_VELLUMARK, program}, std::pair{VM_VELLUMARK_TRAY, m_folder + "/vellumark-tray"}}) {
            auto const copied = run_process({"cp", from, to});
            ASSERT_EQ(copied.status, 0) << copied.err;
        }
        {
            std::ofstream stub(windows);
            stub << "#!/bin/sh\nexec cat <&3 >/dev/null\n";
        }
        ASSERT_EQ(chmod(windows.c_str(), 0755), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            int fd = open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            setenv("VELLUMARK_TRACE", (m_folder + "/trace").c_str(), 1);
            execl(program.c_str(), program.c_str(), nullptr);
            _exit(127);
        }
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                usleep(50'000);
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        if (!m_folder.empty())
            run_process({"rm", "-rf", m_folder});
    }

    std::string errors() const { return read(m_errors); }
    // The program's trace of what it did, one mark a line.
    std::string trace() const { return read(m_folder + "/trace"); }

    static std::string read(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // `vellumark --capture` until the instance answers: it fails, doing nothing, while no
    // instance is on the bus yet.
    void capture()
    {
        ProcessResult asked;
        ASSERT_TRUE(run_until(
            [&] {
                asked = run_process({VM_VELLUMARK, "--capture"});
                return asked.status == 0;
            },
            20s))
            << "vellumark --capture: " << asked.err << "\nvellumark said: " << errors();
    }

  private:
    std::string m_folder;
    std::string m_errors;
    pid_t m_pid = -1;
};

} // namespace

// Runs first: the seat has no pointer until a test adds one.
TEST_F(VellumarkOnSway, WithoutAPointerTheFirstOutputFreezes)
{
    capture();
    EXPECT_EQ(wait_for_screen("HEADLESS-1", dimmed), "") << "the first output never froze, dimmed";
    auto const escape = run_process({"wtype", "-s", "200", "-k", "Escape"});
    ASSERT_EQ(escape.status, 0) << escape.err;
    EXPECT_EQ(wait_for_screen("HEADLESS-1", plain), "") << "the screen was not given back";
    EXPECT_NE(trace().find("escape on the freeze frame"), std::string::npos) << trace();
}

TEST_F(VellumarkOnSway, CaptureFreezesTheOutputUnderThePointerAndEscGivesItBack)
{
    auto pointer = add_pointer(wayland());
    ASSERT_TRUE(pointer);
    // On HEADLESS-2, the scale-2 output at 1920,0.
    pointer->move_to(1920 + pointer_x / 2, pointer_y / 2);

    capture();
    EXPECT_EQ(wait_for_screen("HEADLESS-2", dimmed), "")
        << "the output under the pointer never froze, dimmed";
    EXPECT_EQ(wait_for_screen("HEADLESS-1", plain), "") << "the other output changed";

    auto const escape = run_process({"wtype", "-s", "200", "-k", "Escape"});
    ASSERT_EQ(escape.status, 0) << escape.err;
    EXPECT_EQ(wait_for_screen("HEADLESS-2", plain), "") << "the screen was not given back";
    EXPECT_NE(trace().find("escape on the freeze frame"), std::string::npos) << trace();

    // Started without a key, said so once.
    auto const said = errors();
    auto const first = said.find(no_key_line);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(no_key_line, first + 1), std::string::npos) << said;
}
