// The window host that ships: a real ChildWindows in a real application, which starts a
// real process for its windows. That process (fake_window_process.cpp) hands its socket
// to the test, which then speaks for the window process: it reads the application's
// requests and sends the calls, events and broken frames a window process could send.
// No web engine is loaded.

#include "pump.h"
#include "shell/app.h"
#include "shell/child_windows.h"
#include "shell/core/window_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace vm;
using namespace std::chrono_literals;
using shell::Frame;
using shell::WindowEvent;

namespace {

constexpr auto patience = 20s;

std::string text_at(const json::Value& header, std::string_view key)
{
    auto* value = header.find(key);
    return value && value->is_string() ? value->as_string() : std::string();
}

double number_at(const json::Value& header, std::string_view key)
{
    auto* value = header.find(key);
    return value && value->is_number() ? value->as_number() : -1;
}

// The window process's end of the socket, as the test holds it.
class Peer {
  public:
    Peer(int fd, std::string arguments) : m_fd(fd), m_arguments(std::move(arguments)), m_ended(fd < 0)
    {
        if (m_fd >= 0)
            fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& arguments() const { return m_arguments; }

    // The application's next frame, pumping its loop meanwhile; an empty header (and a
    // failed test) when none comes.
    Frame next()
    {
        std::optional<Frame> frame;
        bool arrived = vm::test::pump_until(
            [&] {
                read_available();
                auto whole = m_reader.next();
                if (whole.is_error()) {
                    ADD_FAILURE() << "the application sent no frame: " << whole.error().text;
                    return true;
                }
                frame = std::move(whole.value());
                return frame.has_value() || m_ended;
            },
            patience);
        if (!frame) {
            ADD_FAILURE() << (arrived ? "the application closed the socket"
                                      : "no frame from the application");
            return {json::Object{}, {}};
        }
        return std::move(*frame);
    }

    Frame next_request(std::string_view request)
    {
        Frame frame = next();
        EXPECT_EQ(text_at(frame.header, "do"), request) << json::serialize(frame.header);
        return frame;
    }

    // Whether the application closes its end, once any frames still on the way are read.
    bool ended_by_application()
    {
        return vm::test::pump_until(
            [&] {
                read_available();
                while (true) {
                    auto frame = m_reader.next();
                    if (frame.is_error() || !frame.value())
                        break;
                }
                return m_ended;
            },
            patience);
    }

    void send(json::Object header, std::string_view payload = {})
    {
        send_bytes(shell::encode_frame(json::Value(std::move(header)), payload));
    }

    void send_bytes(std::string_view bytes)
    {
        while (!bytes.empty() && m_fd >= 0) {
            ssize_t wrote = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd ready{m_fd, POLLOUT, 0};
                poll(&ready, 1, 1000);
                continue;
            }
            ASSERT_GT(wrote, 0) << "the socket to the application is gone: " << std::strerror(errno);
            bytes.remove_prefix(size_t(wrote));
        }
    }

    // As the window process ending, whatever the reason.
    void close()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

  private:
    void read_available()
    {
        char buffer[64 << 10];
        while (m_fd >= 0 && !m_ended) {
            ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0)
                m_reader.feed(buffer, size_t(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                m_ended = true;
            else if (errno == EAGAIN)
                break;
        }
    }

    int m_fd;
    std::string m_arguments;
    bool m_ended;
    shell::FrameReader m_reader;
};

// Where each window process that the application starts hands its socket over.
class Processes {
  public:
    Processes()
    {
        GError* error = nullptr;
        char* folder = g_dir_make_tmp("vm-child-windows-XXXXXX", &error);
        if (!folder) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        m_folder = folder;
        g_free(folder);
        std::string path = m_folder + "/socket";
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        EXPECT_EQ(listen(m_listener, 4), 0);
        g_setenv("VM_FAKE_WINDOWS_SOCKET", path.c_str(), TRUE);
    }
    ~Processes()
    {
        ::close(m_listener);
        unlink((m_folder + "/socket").c_str());
        rmdir(m_folder.c_str());
    }

    // The next window process the application started; none (and a failed test) when
    // none was started.
    std::unique_ptr<Peer> accept()
    {
        pollfd ready{m_listener, POLLIN, 0};
        if (poll(&ready, 1, int(std::chrono::milliseconds(patience).count())) != 1) {
            ADD_FAILURE() << "the application started no window process";
            return nullptr;
        }
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        char arguments[4096];
        iovec data{arguments, sizeof arguments};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
        ::close(connection);
        cmsghdr* passed = CMSG_FIRSTHDR(&message);
        if (got < 0 || !passed || passed->cmsg_type != SCM_RIGHTS) {
            ADD_FAILURE() << "the window process handed no socket over";
            return nullptr;
        }
        int fd;
        std::memcpy(&fd, CMSG_DATA(passed), sizeof fd);
        return std::make_unique<Peer>(fd, std::string(arguments, size_t(got)));
    }

  private:
    std::string m_folder;
    int m_listener = -1;
};

shell::WindowOptions window(std::string label, bool visible = true)
{
    shell::WindowOptions options;
    options.label = std::move(label);
    options.page = options.label + ".html";
    options.visible = visible;
    return options;
}

std::string echo(std::string_view text)
{
    return R"({"cmd":"echo","args":{"text":")" + std::string(text) + "\"}}";
}

class ChildWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        shell::CommandTable commands;
        commands["echo"] = {{{"text", shell::ArgKind::String}},
                            [this](shell::App&, shell::Args& args) -> Result<json::Value> {
                                ++m_echoed;
                                return json::Value(args.string("text"));
                            }};
        commands["nothing"] = {
            {}, [](shell::App&, shell::Args&) -> Result<json::Value> { return json::Value(); }};
        commands["fail"] = {{}, [](shell::App&, shell::Args&) -> Result<json::Value> {
                                return Error::from("the disk is full");
                            }};
        shell::Context context;
        context.identity = {"Host Test", "host-test", {1, 2, 3, {}, {}}, "org.vellumark.HostTest"};
        auto built = shell::Builder()
                         .commands(std::move(commands))
                         .windows([](shell::App& app) -> std::unique_ptr<shell::WindowHost> {
                             return std::make_unique<shell::ChildWindows>(app, VM_FAKE_WINDOW_PROCESS);
                         })
                         .build(std::move(context));
        ASSERT_FALSE(built.is_error()) << built.error().text;
        m_app = built.release_value();
    }

    shell::App& app() { return *m_app; }

    // The window process, once the application has started one; it greets it first.
    Peer& process()
    {
        if (!m_process) {
            m_process = m_processes.accept();
            if (!m_process) {
                static Peer none(-1, {});
                return none;
            }
            auto hello = m_process->next_request("hello");
            EXPECT_EQ(text_at(hello.header.find("identity") ? *hello.header.find("identity") : json::Value(),
                              "package_name"),
                      "host-test");
        }
        return *m_process;
    }

    // The window process has gone, or is to be found anew.
    void forget_process() { m_process.reset(); }

    // Creates or prepares a window and answers the serial the window process is told.
    uint64_t create(std::string label)
    {
        auto created = app().create_window(window(label));
        EXPECT_FALSE(created.is_error()) << created.error().text;
        auto frame = process().next_request("create");
        auto* options = frame.header.find("options");
        EXPECT_EQ(options ? text_at(*options, "label") : "", label);
        return shell::id_at(frame.header, "serial").value_or(0);
    }
    uint64_t prepare(std::string label)
    {
        app().prepare_window(window(label, false));
        return shell::id_at(process().next_request("prepare").header, "serial").value_or(0);
    }

    // Sends a page's call and reads its answer.
    Frame call(json::Object header, std::string_view payload)
    {
        double id = ++m_calls;
        header.emplace_back("call", id);
        process().send(std::move(header), payload);
        auto answer = process().next();
        EXPECT_EQ(number_at(answer.header, "answer"), id) << json::serialize(answer.header);
        return answer;
    }

    // Once a call's answer is back, everything sent before it has been handled. (A call
    // from no window is answered too, with a refusal.)
    void round_trip() { call({{"label", "none"}}, echo("x")); }

    std::vector<WindowEvent>& watch(uint64_t serial)
    {
        auto& seen = m_seen[serial];
        app().watch_window(serial, [&seen](WindowEvent event) { seen.push_back(event); });
        return seen;
    }

    int m_echoed = 0;

  private:
    Processes m_processes;
    std::unique_ptr<shell::App> m_app;
    std::unique_ptr<Peer> m_process;
    std::map<uint64_t, std::vector<WindowEvent>> m_seen;
    int m_calls = 0;
};

// A page's call as the window process sends it: from the window with this label and serial.
json::Object from(std::string label, json::Value serial)
{
    return {{"label", std::move(label)}, {"serial", std::move(serial)}};
}
json::Object from(std::string label, uint64_t serial)
{
    return from(std::move(label), json::Value(double(serial)));
}

std::string refusal(std::string_view label)
{
    return "no window labelled `" + std::string(label) + "`";
}

} // namespace

TEST_F(ChildWindowsTest, CallsAreAnsweredOnlyForWindowsTheApplicationHolds)
{
    uint64_t select = create("select");
    EXPECT_EQ(process().arguments(), "--fd\n3\n--name\nhost-test\n") << "started without its socket or name";
    uint64_t card = prepare("card");
    enum Outcome { Refused, Json, Text };
    struct Case {
        const char* what;
        json::Object header;
        std::string payload;
        Outcome outcome;
        std::string expected; // the error's beginning, or the answer
    } cases[] = {
        {"a text answer", from("select", select), echo("hello"), Text, "hello"},
        {"a JSON answer", from("select", select), R"({"cmd":"nothing"})", Json, "null"},
        {"a command's error", from("select", select), R"({"cmd":"fail"})", Refused, "the disk is full"},
        {"a call that is no JSON", from("select", select), "{\"cmd\":", Refused, "malformed call:"},
        {"a window never created", from("other", select), echo("x"), Refused, refusal("other")},
        {"a prepared window", from("card", card), echo("x"), Refused, refusal("card")},
        {"another window's serial", from("select", card), echo("x"), Refused, refusal("select")},
        {"no serial", {{"label", "select"}}, echo("x"), Refused, refusal("select")},
        {"a serial that is no whole number", from("select", json::Value(double(select) + 0.5)), echo("x"),
         Refused, refusal("select")},
        {"a serial that is a text", from("select", std::to_string(select)), echo("x"), Refused,
         refusal("select")},
        {"no label", {{"serial", double(select)}}, echo("x"), Refused, refusal("")},
    };
    for (auto& c : cases) {
        auto answer = call(c.header, c.payload);
        if (c.outcome == Refused) {
            EXPECT_TRUE(text_at(answer.header, "error").starts_with(c.expected))
                << c.what << ": " << json::serialize(answer.header);
            continue;
        }
        EXPECT_EQ(answer.header.find("error"), nullptr) << c.what;
        EXPECT_EQ(answer.header.find("text") != nullptr, c.outcome == Text) << c.what;
        EXPECT_EQ(answer.payload, c.expected) << c.what;
    }
    EXPECT_EQ(m_echoed, 1) << "a refused call reached the command";

    // A window the application closed is gone at once; a new one under its label is
    // another window, and the old one's calls stay refused.
    ASSERT_FALSE(app().close_window("select").is_error());
    EXPECT_EQ(text_at(process().next_request("close").header, "label"), "select");
    EXPECT_EQ(text_at(call(from("select", select), echo("x")).header, "error"), refusal("select"));
    uint64_t again = create("select");
    EXPECT_NE(again, select);
    EXPECT_EQ(text_at(call(from("select", select), echo("x")).header, "error"), refusal("select"));
    EXPECT_EQ(call(from("select", again), echo("back")).payload, "back");
}

TEST_F(ChildWindowsTest, WindowEventsReachTheWatchAndClosedFreesTheLabel)
{
    uint64_t select = create("select");
    auto& seen = watch(select);
    EXPECT_FALSE(app().window_state("select")->shown);
    // Events of windows the application does not hold change nothing.
    for (auto event : {"shown", "painted", "replayed", "closed"})
        process().send({{"event", event}, {"serial", double(select + 100)}});
    for (auto event : {"shown", "painted", "replayed"})
        process().send({{"event", event}, {"serial", double(select)}});
    ASSERT_TRUE(vm::test::pump_until([&] { return seen.size() == 3; }, patience)) << seen.size() << " events";
    EXPECT_EQ(seen, (std::vector{WindowEvent::Shown, WindowEvent::Painted, WindowEvent::Replayed}));
    EXPECT_TRUE(app().window_state("select")->shown);

    // Closed by its page or the user: the label is free, and the watch ends.
    process().send({{"event", "closed"}, {"serial", double(select)}});
    ASSERT_TRUE(vm::test::pump_until([&] { return !app().has_window("select"); }, patience));
    EXPECT_EQ(seen.back(), WindowEvent::Closed);
    EXPECT_TRUE(app().window_labels().empty());
    uint64_t reopened = create("select");
    EXPECT_NE(reopened, select);

    // A prepared window is taken over by its create, unless the window process has
    // closed it meanwhile.
    uint64_t card = prepare("card");
    EXPECT_EQ(create("card"), card);
    ASSERT_FALSE(app().close_window("card").is_error());
    process().next_request("close");
    uint64_t lost = prepare("card");
    process().send({{"event", "closed"}, {"serial", double(lost)}});
    round_trip();
    uint64_t fresh = create("card");
    EXPECT_NE(fresh, lost);

    // The window process is told to end, by its socket closing, only once every window
    // it held is destroyed.
    ASSERT_FALSE(app().close_window("select").is_error());
    process().next_request("close");
    ASSERT_FALSE(app().close_window("card").is_error());
    process().next_request("close");
    std::vector<uint64_t> held{select, reopened, card, lost, fresh};
    for (auto serial : held) {
        round_trip();
        process().send({{"event", "destroyed"}, {"serial", double(serial)}});
    }
    EXPECT_TRUE(process().ended_by_application()) << "the window process was not told to end";
}

TEST_F(ChildWindowsTest, ReplayRequestsCarryThePointerEvents)
{
    create("select");
    std::vector<PointerEvent> events{{PointerEvent::Type::Down, 10, 20, 1},
                                     {PointerEvent::Type::Move, -5, 3000, 1},
                                     {PointerEvent::Type::Up, 7, 8, 1}};
    app().replay_pointer("select", events);
    auto replay = process().next_request("replay");
    EXPECT_EQ(text_at(replay.header, "label"), "select");
    auto* sent = replay.header.find("events");
    ASSERT_NE(sent, nullptr);
    auto back = shell::decode_pointer_events(*sent);
    ASSERT_FALSE(back.is_error()) << back.error().text;
    EXPECT_EQ(back.value(), events);
}

TEST_F(ChildWindowsTest, WhenTheWindowProcessDiesItsWindowsCloseAndTheNextCreateStartsAnother)
{
    uint64_t select = create("select");
    auto& seen = watch(select);
    prepare("card");
    process().close();
    ASSERT_TRUE(vm::test::pump_until([&] { return !app().has_window("select"); }, patience))
        << "the window of a dead window process is still held";
    EXPECT_EQ(seen, std::vector{WindowEvent::Closed});
    EXPECT_TRUE(app().window_labels().empty());
    forget_process();

    // The prepared card went with it: the next card is a new window in a new process.
    uint64_t card = create("card");
    EXPECT_EQ(call(from("card", card), echo("alive")).payload, "alive");
}

TEST_F(ChildWindowsTest, MalformedFramesNeverEndTheTrayProcess)
{
    uint64_t select = create("select");
    auto& seen = watch(select);
    // Whole frames with fields that make no sense are passed over; a call that names no
    // number cannot be answered.
    json::Object ignored[] = {
        {},
        {{"event", 5}, {"serial", double(select)}},
        {{"event", "closed"}},
        {{"event", "closed"}, {"serial", "1"}},
        {{"event", "closed"}, {"serial", -double(select)}},
        {{"event", "closed"}, {"serial", double(select) + 0.5}},
        {{"event", "closed"}, {"serial", 1e300}},
        {{"event", "closed"}, {"serial", 18446744073709551616.0 + double(select)}},
        {{"event", "hidden"}, {"serial", double(select)}},
        {{"call", "1"}, {"label", "select"}, {"serial", double(select)}},
        {{"call", -1}, {"label", "select"}, {"serial", double(select)}},
        {{"call", 0.5}, {"label", "select"}, {"serial", double(select)}},
        {{"call", 1e300}, {"label", "select"}, {"serial", double(select)}},
        {{"answer", 1}},
        {{"do", "create"}, {"serial", 9}},
    };
    for (auto& header : ignored)
        process().send(header, echo("ignored"));
    // The next frame back is this call's answer: none of the above was answered.
    EXPECT_EQ(call(from("select", select), echo("still here")).payload, "still here");
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(app().has_window("select"));
    EXPECT_EQ(m_echoed, 1);

    // A frame that arrives in pieces is read whole.
    std::string frame = shell::encode_frame(
        json::Value(json::Object{{"call", 1000}, {"label", "select"}, {"serial", double(select)}}),
        echo("pieces"));
    for (size_t at = 0; at < frame.size(); at += 7) {
        process().send_bytes(std::string_view(frame).substr(at, 7));
        vm::test::pump_until([] { return !g_main_context_pending(nullptr); }, patience);
    }
    EXPECT_EQ(process().next().payload, "pieces");

    // Bytes that are no frame, or a frame cut short by the end of the stream, end the
    // socket: the application treats the window process as gone, and lives on.
    auto sized = [](uint32_t header, uint32_t payload, std::string_view rest) {
        std::string bytes;
        for (uint32_t value : {header, payload}) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(char(value >> (8 * i)));
        }
        return bytes + std::string(rest);
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool then_close = false;
    } cases[] = {
        {"a header that is no JSON", sized(5, 0, "nope}")},
        {"a header that is no object", sized(5, 0, "[1,2]")},
        {"a header too large to take", sized(0xffffffff, 0, "{}")},
        {"a payload too large to take", sized(2, 0xffffffff, "{}")},
        {"a frame cut short", sized(100, 0, R"({"event":"clo)"), true},
        {"a length cut short", "\x05\x00", true},
    };
    process().close();
    ASSERT_TRUE(vm::test::pump_until([&] { return !app().has_window("select"); }, patience));
    for (auto& c : cases) {
        forget_process();
        uint64_t serial = create("select");
        auto& events = watch(serial);
        process().send_bytes(c.bytes);
        if (c.then_close)
            process().close();
        EXPECT_TRUE(vm::test::pump_until([&] { return !app().has_window("select"); }, patience)) << c.what;
        EXPECT_EQ(events, std::vector{WindowEvent::Closed}) << c.what;
        if (!c.then_close) {
            EXPECT_TRUE(process().ended_by_application()) << c.what << ": the socket stayed open";
        }
    }
}
