// The window process (vellumark-windows) on GDK's Wayland backend, driven through its
// protocol as the application drives it, without the application: a selection window
// (unmanaged: a layer-shell overlay) on the second output and a card (managed: a
// fixed-size toplevel), each with a stand-in page (pages/). Pictures come from grim, keys
// from wtype, pointer input from the tests' virtual pointer: real protocol input.
//
// Runs inside with-wayland.sh with two outputs and the known background; CMakeLists.txt
// registers it once for each output case (the second output at scale 1 and at scale 2).

#include "shell/core/context.h"
#include "shell/core/window_protocol.h"
#include "shell/window_host.h"
#include "wayland_test_support.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern const vm::shell::PageTable wayland_window_test_pages;

using namespace vm;
using namespace vm::wayland;
using namespace vm::wayland::test;

namespace {

// What a page reported with the "report" command, or the window process told.
struct Heard {
    std::string event; // "shown", "painted", ...; "report" for a page's report
    uint64_t serial = 0;
    json::Value args; // a report's arguments
};

double number(const json::Value* value)
{
    return value && value->is_number() ? value->as_number() : std::nan("");
}

std::string text(const json::Value* value)
{
    return value && value->is_string() ? value->as_string() : std::string();
}

// The window process, started with its end of a socket pair as the application starts
// it, and the application's end held by the test.
class WindowProcess {
  public:
    WindowProcess()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            ADD_FAILURE() << "socketpair: " << std::strerror(errno);
            return;
        }
        m_fd = pair[0];
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_take_fd(launcher, pair[1], 3);
        GError* error = nullptr;
        m_process = g_subprocess_launcher_spawn(launcher, &error, VM_WINDOW_PROGRAM, "--fd", "3", "--name",
                                                "vellumark-test", nullptr);
        g_object_unref(launcher);
        if (!m_process) {
            ADD_FAILURE() << "cannot start the window process: " << error->message;
            g_error_free(error);
            return;
        }
        shell::Context context;
        context.identity = {"Window Test", "window-test", {0, 1, 0, {}, {}}, "org.vellumark.WindowTest"};
        context.pages = &wayland_window_test_pages;
        context.permissions.windows = {"select", "card"};
        context.permissions.operations = {"window:show", "window:focus", "window:close",
                                          "window:start-dragging", "window:scale-factor"};
        auto wire = shell::encode_context(context, {});
        json::Object hello = std::move(wire.header.as_object());
        hello.emplace_back("do", "hello");
        send(std::move(hello), wire.payload);
    }

    ~WindowProcess()
    {
        // Closing the socket ends it, as the application ends it.
        if (m_fd >= 0)
            close(m_fd);
        if (m_process) {
            bool ended = false;
            g_subprocess_wait_async(
                m_process, nullptr,
                [](GObject*, GAsyncResult*, gpointer ended) noexcept { *static_cast<bool*>(ended) = true; },
                &ended);
            if (!run_until([&] { return ended; }, 10s)) {
                ADD_FAILURE() << "the window process did not end with its socket";
                g_subprocess_force_exit(m_process);
                run_until([&] { return ended; }, 5s);
            }
            g_object_unref(m_process);
        }
    }

    void send(json::Object header, std::string_view payload = {})
    {
        std::string bytes = shell::encode_frame(json::Value(std::move(header)), payload);
        std::string_view left = bytes;
        while (!left.empty() && m_fd >= 0) {
            ssize_t wrote = ::send(m_fd, left.data(), left.size(), MSG_NOSIGNAL);
            if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd ready{m_fd, POLLOUT, 0};
                poll(&ready, 1, 1000);
                continue;
            }
            ASSERT_GT(wrote, 0) << "the window process's socket: " << std::strerror(errno);
            left.remove_prefix(size_t(wrote));
        }
    }

    void create(const shell::WindowOptions& options, uint64_t serial)
    {
        send({{"do", "create"}, {"serial", double(serial)}, {"options", shell::encode_options(options)}});
    }

    // Waits (running the main loop) for what matches; everything heard is kept.
    std::optional<Heard> wait_for(const std::function<bool(const Heard&)>& match,
                                  std::chrono::milliseconds limit = 20s)
    {
        std::optional<Heard> found;
        run_until(
            [&] {
                read_available();
                for (size_t i = m_seen; i < m_heard.size() && !found; ++i) {
                    if (match(m_heard[i])) {
                        found = m_heard[i];
                        // What came before it stays to be found by later waits.
                        m_heard.erase(m_heard.begin() + long(i));
                    }
                }
                return found.has_value();
            },
            limit);
        return found;
    }

    std::optional<Heard> wait_event(const std::string& event, uint64_t serial)
    {
        auto heard = wait_for([&](const Heard& h) { return h.event == event && h.serial == serial; });
        EXPECT_TRUE(heard) << "the window process never said \"" << event << "\" for window " << serial;
        return heard;
    }

    // The next report of `page` that carries `key`.
    std::optional<Heard> wait_report(const std::string& page, const std::string& key,
                                     std::chrono::milliseconds limit = 10s)
    {
        return wait_for(
            [&](const Heard& h) {
                return h.event == "report" && text(h.args.find("page")) == page && h.args.find(key);
            },
            limit);
    }

    // Forgets what has been heard so far: later waits see only what comes next.
    void forget()
    {
        read_available();
        m_seen = m_heard.size();
    }

  private:
    void read_available()
    {
        char buffer[64 << 10];
        while (m_fd >= 0) {
            ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            m_reader.feed(buffer, size_t(got));
        }
        while (true) {
            auto frame = m_reader.next();
            if (frame.is_error()) {
                ADD_FAILURE() << "the window process sent no frame: " << frame.error().text;
                close(std::exchange(m_fd, -1));
                return;
            }
            if (!frame.value())
                return;
            heard(std::move(*frame.value()));
        }
    }

    void heard(shell::Frame&& frame)
    {
        auto& header = frame.header;
        if (auto id = shell::id_at(header, "call")) {
            // A page's command: only "report" is known here. Answered with null.
            auto call = json::parse(frame.payload);
            if (!call.is_error() && text(call.value().find("cmd")) == "report") {
                auto* args = call.value().find("args");
                m_heard.push_back(
                    {"report", uint64_t(number(header.find("serial"))), args ? *args : json::Value()});
            }
            send({{"answer", double(*id)}}, "null");
            return;
        }
        auto serial = shell::id_at(header, "serial");
        m_heard.push_back({text(header.find("event")), serial.value_or(0), {}});
    }

    int m_fd = -1;
    GSubprocess* m_process = nullptr;
    shell::FrameReader m_reader;
    std::vector<Heard> m_heard;
    size_t m_seen = 0;
};

// A key (or keys) typed with wtype: a keyboard of its own, made and gone per call; the
// pause lets the compositor hand its keymap to the focused client before the first key.
void type(std::vector<std::string> keys)
{
    std::vector<std::string> argv = {"wtype", "-s", "200"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto run = run_process(argv);
    ASSERT_EQ(run.status, 0) << "wtype failed: " << run.err;
}

// The device pattern the cover page draws (pages/cover.html).
Rgb cover_at(uint32_t x, uint32_t y)
{
    return {uint8_t(x), uint8_t(y), uint8_t((((x >> 8) & 15) | ((y >> 8) & 15) << 4) + 128)};
}

constexpr Rgb card_green{30, 160, 90};
constexpr Rgb grip_purple{200, 40, 120};

// A window in sway's tree, found by its title.
struct TreeWindow {
    std::string output;
    std::string type; // "floating_con" for a floating one
    Rect rect;        // logical pixels of the layout
    bool focused = false;
};

std::optional<TreeWindow> find_in_tree(const json::Value& node, const std::string& title, std::string output)
{
    if (text(node.find("type")) == "output")
        output = text(node.find("name"));
    if (text(node.find("name")) == title && text(node.find("type")).ends_with("con")) {
        // The container's place, and the window's own within it (sway draws a border).
        auto* rect = node.find("rect");
        auto* inner = node.find("window_rect");
        TreeWindow found{output, text(node.find("type")), {}, false};
        if (rect && inner)
            found.rect = {int32_t(number(rect->find("x")) + number(inner->find("x"))),
                          int32_t(number(rect->find("y")) + number(inner->find("y"))),
                          uint32_t(number(inner->find("width"))), uint32_t(number(inner->find("height")))};
        if (auto* focused = node.find("focused"); focused && focused->kind() == json::Kind::Bool)
            found.focused = focused->as_bool();
        return found;
    }
    for (auto key : {"nodes", "floating_nodes"}) {
        if (auto* children = node.find(key); children && children->kind() == json::Kind::Array) {
            for (auto& child : children->as_array()) {
                if (auto found = find_in_tree(child, title, output))
                    return found;
            }
        }
    }
    return std::nullopt;
}

std::optional<TreeWindow> sway_window(const std::string& title)
{
    auto run = run_process({"swaymsg", "-r", "-t", "get_tree"});
    if (run.status != 0) {
        ADD_FAILURE() << "swaymsg get_tree failed: " << run.err;
        return std::nullopt;
    }
    auto tree = json::parse(run.out);
    if (tree.is_error()) {
        ADD_FAILURE() << "swaymsg wrote no JSON: " << tree.error().text;
        return std::nullopt;
    }
    return find_in_tree(tree.value(), title, "");
}

shell::WindowOptions selection_options()
{
    // As the application's selection (capture/windows.cpp).
    shell::WindowOptions options;
    options.label = "select";
    options.page = "cover.html";
    options.visible = false;
    options.decorations = false;
    options.shadow = false;
    options.resizable = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.managed = false;
    return options;
}

shell::WindowOptions card_options()
{
    // As the application's card (capture/windows.cpp), at a fixed content size.
    shell::WindowOptions options;
    options.label = "card";
    options.page = "card.html";
    options.title = "Card Test";
    options.inner_size = std::pair{420.0, 300.0};
    options.resizable = false;
    options.decorations = false;
    options.always_on_top = true;
    options.visible = true;
    options.focus = true;
    options.centered = true;
    return options;
}

// Moves the pointer onto `page` at (x, y) (logical pixels of the layout) until the page has
// seen it come: the window process makes its wl_pointer only once the seat has the test's
// pointer, on its own connection, and hears of the pointer only at its next motion after that.
bool point_at(VirtualPointer& pointer, WindowProcess& process, const std::string& page, int32_t x, int32_t y)
{
    for (int i = 0; i < 40; ++i) {
        pointer.move_to(x + (i % 2), y);
        if (process.wait_report(page, "over", 250ms)) {
            pointer.move_to(x, y);
            return true;
        }
    }
    ADD_FAILURE() << "the pointer never reached the " << page << " page";
    return false;
}

class WindowProcessTest : public WaylandTest {
  protected:
    void SetUp() override
    {
        WaylandTest::SetUp();
        auto outputs = wayland().outputs().list();
        ASSERT_EQ(outputs.size(), 2u) << "run with with-wayland.sh --outputs 2";
        m_first = outputs[0];
        m_second = outputs[1];
    }

    // Opens the selection over the second output as the application does (a hidden
    // window, then its place and size in desktop pixels: the output's logical position
    // times its scale, its size in device pixels), and waits until its page is on screen.
    void open_selection(WindowProcess& process, uint64_t serial)
    {
        const int32_t s = m_second.scale;
        process.create(selection_options(), serial);
        process.send({{"do", "move"},
                      {"label", "select"},
                      {"x", double(m_second.logical.x * s)},
                      {"y", double(m_second.logical.y * s)}});
        process.send({{"do", "resize"},
                      {"label", "select"},
                      {"width", double(m_second.physical_width)},
                      {"height", double(m_second.physical_height)}});
        ASSERT_TRUE(process.wait_event("shown", serial));
        ASSERT_TRUE(process.wait_event("painted", serial));
    }

    OutputInfo m_first, m_second;
};

} // namespace

TEST_F(WindowProcessTest, SelectionCoversItsOutputExactlyTakesKeysAndPointer)
{
    WindowProcess process;
    const int32_t s = m_second.scale;
    open_selection(process, 1);
    if (HasFatalFailure())
        return;

    // Once painted, the page is on screen: the whole output, every device pixel, shows the
    // page's own pattern (none of the background, nothing scaled), and the other output
    // still shows the background.
    auto picture = grim(m_second.name);
    ASSERT_EQ(picture.width, m_second.physical_width);
    ASSERT_EQ(picture.height, m_second.physical_height);
    EXPECT_EQ(first_difference(picture, cover_at), "") << "the selection on " << m_second.name;
    auto const seed = pattern_seed(m_first.name);
    EXPECT_EQ(
        first_difference(grim(m_first.name), [&](uint32_t x, uint32_t y) { return pattern_at(seed, x, y); }),
        "")
        << "the other output";

    // The compositor gives the overlay the keyboard.
    process.forget();
    type({"-k", "Escape"});
    auto key = process.wait_report("cover", "key");
    ASSERT_TRUE(key) << "Escape never reached the selection page";
    EXPECT_EQ(text(key->args.find("key")), "Escape");

    // The pointer over it reaches the page, in page pixels of its output.
    auto pointer = add_pointer(wayland());
    ASSERT_TRUE(pointer);
    process.forget();
    ASSERT_TRUE(point_at(*pointer, process, "cover", m_second.logical.x + 100, m_second.logical.y + 60));
    pointer->press();
    pointer->release();
    auto down = process.wait_report("cover", "down");
    ASSERT_TRUE(down) << "the press never reached the selection page";
    auto& at = down->args.find("down")->as_array();
    EXPECT_EQ(number(&at[0]), 100);
    EXPECT_EQ(number(&at[1]), 60);
    EXPECT_TRUE(process.wait_event("pressed", 1));

    ASSERT_TRUE(process.wait_report("cover", "up")) << "the release never reached the selection page";

    // Replayed events (window pixels, device pixels) reach the page too.
    process.forget();
    process.send(
        {{"do", "replay"},
         {"label", "select"},
         {"events", shell::encode_pointer_events({{PointerEvent::Type::Down, 40 * s, 30 * s, 0, 0},
                                                  {PointerEvent::Type::Up, 50 * s, 36 * s, 0, 0}})}});
    auto replayed = process.wait_report("cover", "up");
    ASSERT_TRUE(replayed) << "the replayed events never reached the page";
    EXPECT_EQ(number(&replayed->args.find("up")->as_array()[0]), 50);
    EXPECT_EQ(number(&replayed->args.find("up")->as_array()[1]), 36);
    EXPECT_TRUE(process.wait_event("replayed", 1));

    // Closed, it leaves the output to the background (the pointer, which sway draws into
    // the picture, goes to the other output).
    pointer->move_to(m_first.logical.x + 10, m_first.logical.y + 10);
    process.send({{"do", "close"}, {"label", "select"}});
    ASSERT_TRUE(process.wait_event("destroyed", 1));
    auto const second_seed = pattern_seed(m_second.name);
    std::string difference;
    run_until(
        [&] {
            difference = first_difference(
                grim(m_second.name), [&](uint32_t x, uint32_t y) { return pattern_at(second_seed, x, y); });
            return difference.empty();
        },
        5s);
    EXPECT_EQ(difference, "") << "the selection stayed on " << m_second.name;
}

TEST_F(WindowProcessTest, CardFromTheSelectionFloatsCentredTakesKeysAndMovesByItsGrip)
{
    // As the application opens it: prepared while the selection is up, then opened in the
    // same moment as the selection closes.
    WindowProcess process;
    auto prepared = card_options();
    prepared.visible = false;
    process.send({{"do", "prepare"}, {"serial", 2.0}, {"options", shell::encode_options(prepared)}});
    open_selection(process, 1);
    if (HasFatalFailure())
        return;
    process.send({{"do", "close"}, {"label", "select"}});
    process.create(card_options(), 2);
    ASSERT_TRUE(process.wait_event("shown", 2));
    ASSERT_TRUE(process.wait_event("painted", 2));
    ASSERT_TRUE(process.wait_report("card", "ready")) << "the card's page never loaded";

    // Never tiled: sway floats it (fixed size), centred on the focused output, at its size.
    auto card = sway_window("Card Test");
    ASSERT_TRUE(card) << "sway's tree has no card";
    EXPECT_EQ(card->type, "floating_con");
    EXPECT_TRUE(card->focused);
    ASSERT_EQ(card->output, m_first.name);
    EXPECT_EQ(card->rect.width, 420u);
    EXPECT_EQ(card->rect.height, 300u);
    EXPECT_LE(std::abs(card->rect.x + int32_t(card->rect.width / 2) -
                       (m_first.logical.x + int32_t(m_first.logical.width / 2))),
              2);
    EXPECT_LE(std::abs(card->rect.y + int32_t(card->rect.height / 2) -
                       (m_first.logical.y + int32_t(m_first.logical.height / 2))),
              2);

    // Its grip and body show where sway put it.
    auto shows_card = [&](const TreeWindow& card) {
        auto picture = grim(m_first.name);
        return picture.width == m_first.physical_width &&
               picture.at(uint32_t(card.rect.x + 200), uint32_t(card.rect.y + 20)) == grip_purple &&
               picture.at(uint32_t(card.rect.x + 200), uint32_t(card.rect.y + 200)) == card_green;
    };
    EXPECT_TRUE(run_until([&] { return shows_card(*card); }, 5s)) << "the card is not on screen at its place";

    // The card's keys reach its page.
    process.forget();
    type({"-k", "Return", "-k", "Escape", "-k", "d",    "-k", "a", "-k", "b",
          "-k", "x",      "-k", "e",      "-M", "ctrl", "-k", "z", "-m", "ctrl"});
    std::vector<std::string> keys;
    while (keys.size() < 8) {
        auto key = process.wait_report("card", "key");
        if (!key)
            break;
        keys.push_back(text(key->args.find("key")) +
                       (key->args.find("ctrl") && key->args.find("ctrl")->as_bool() ? "+ctrl" : ""));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Enter", "Escape", "d", "a", "b", "x", "e", "z+ctrl"}));

    // Its grip moves it with the pointer.
    auto pointer = add_pointer(wayland());
    ASSERT_TRUE(pointer);
    ASSERT_TRUE(point_at(*pointer, process, "card", card->rect.x + 200, card->rect.y + 20));
    pointer->press();
    ASSERT_TRUE(process.wait_report("card", "down")) << "the press never reached the card's grip";
    pointer->glide_to(card->rect.x + 200 - 150, card->rect.y + 20 + 100, 10);
    pointer->release();
    std::optional<TreeWindow> moved;
    run_until(
        [&] {
            moved = sway_window("Card Test");
            return moved && moved->rect.x == card->rect.x - 150 && moved->rect.y == card->rect.y + 100;
        },
        5s);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->rect.x, card->rect.x - 150) << "the grip did not move the card";
    EXPECT_EQ(moved->rect.y, card->rect.y + 100) << "the grip did not move the card";
    EXPECT_EQ(moved->type, "floating_con");
    // Sway draws the pointer into the picture: it leaves the card first.
    pointer->move_to(m_first.logical.x + 10, m_first.logical.y + 10);
    EXPECT_TRUE(run_until([&] { return shows_card(*moved); }, 5s)) << "the moved card is not on screen";

    process.send({{"do", "close"}, {"label", "card"}});
    ASSERT_TRUE(process.wait_event("destroyed", 2));
}
