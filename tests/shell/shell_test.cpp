// The shell in the real web engine: the bridge, the permission check, navigation
// hardening and the exit rules of the event loop.

#include "web_harness.h"

#include <gtest/gtest.h>

// Pages are looked up in this table by key; a key it lacks ends the load with "no page
// /nope.html", as the missing-page test checks.
extern const vm::shell::PageTable shell_test_pages;

using namespace vm;
using namespace std::chrono_literals;

namespace {

// Operations are granted by window label, so a window labelled "intruder" is refused even those in
// the list. The operations test also needs `window:hide` and `hotkey:register` to stay out of the
// set, as it expects both to be refused for "select".
shell::PermissionSet test_permissions()
{
    shell::PermissionSet set;
    set.windows = {"select", "card"};
    // "window:set-size" is granted here although the shell has no such operation.
    set.operations = {"window:show",  "window:focus",      "window:close",
                      "window:title", "window:is-visible", "window:set-size"};
    return set;
}

// Lets a test tell a call that was turned down before its handler from one that reached it: only
// the `size` handler raises the count.
struct Calls {
    int sized = 0;
};

// The `size` handler keeps a reference to `calls`, so the counter must outlive the application
// that is built with this table.
shell::CommandTable test_commands(Calls& calls)
{
    shell::CommandTable table;
    table["echo"] = {{{"text", shell::ArgKind::String}},
                     [](shell::App&, shell::Args& args) -> Result<json::Value> {
                         return json::Value(args.string("text"));
                     }};
    // The count goes up before the answer is made, so it can be seen before the page has its
    // reply. For w 500.5 and h 3 the answer is 503.5.
    table["size"] = {{{"w", shell::ArgKind::Number}, {"h", shell::ArgKind::Number}},
                     [&calls](shell::App&, shell::Args& args) -> Result<json::Value> {
                         ++calls.sized;
                         return json::Value(args.number("w") + args.number("h"));
                     }};
    table["nothing"] = {{}, [](shell::App&, shell::Args&) -> Result<json::Value> { return json::Value(); }};
    // The quotes and angle brackets are there to be carried through: the rejection test expects
    // them back unchanged in the script's error.
    table["fail"] = {{}, [](shell::App&, shell::Args&) -> Result<json::Value> {
                         return Error::from("Copy went wrong: \"disk\" <full>");
                     }};
    return table;
}

shell::WindowOptions window_on(std::string label, std::string page = "bridge.html")
{
    shell::WindowOptions options;
    options.label = std::move(label);
    options.page = std::move(page);
    options.inner_size = {{320, 200}};
    return options;
}

// `calls` must stay declared above `harness`: members are built in declaration order and destroyed
// in reverse, and the command table in the harness refers to the counter. GoogleTest makes a new
// fixture for each test, so the count starts at zero every time.
class ShellTest : public ::testing::Test {
  protected:
    Calls calls;
    test::WebHarness harness{test_commands(calls), &shell_test_pages, test_permissions()};
};

} // namespace

TEST_F(ShellTest, CommandsAnswerThroughThePromise)
{
    harness.open(window_on("select"));
    struct Case {
        const char* script;
        const char* json;
    } cases[] = {
        {"return await shell.invoke('echo', {text: 'hello'});", "\"hello\""},
        // A reply is data, never script, whatever characters it holds.
        {"return await shell.invoke('echo', {text: '\"); throw 1; "
         "(\"\\u2028</script>\\u00e9\\ud83d\\ude00'});",
         "\"\\\"); throw 1; (\\\"\u2028</script>\u00e9\U0001F600\""},
        {"return await shell.invoke('size', {w: 500.5, h: 3});", "503.5"},
        {"return await shell.invoke('size', {w: 2, h: 1e3, extra: 'ignored'});", "1002"},
        {"return await shell.invoke('nothing');", "null"},
        // A picture-sized answer arrives whole and unchanged.
        {"const big = 'data:image/png;base64,' + 'iVBORw0K'.repeat(40000) + '\\u00e9\\u20ac\\ud83d\\ude00';"
         "const back = await shell.invoke('echo', {text: big}); return [back.length, back === big];",
         "[320026,true]"},
    };
    // Answers are compared as JSON text, which is why an expected string carries its own quotes.
    // The length in the large case is 22 characters of prefix, 8 * 40000 of payload and 4 UTF-16
    // units for the last three characters, 320026 in total.
    for (auto& c : cases) {
        auto result = harness.run_js("select", c.script);
        ASSERT_FALSE(result.is_error()) << c.script << ": " << result.error().text;
        EXPECT_EQ(result.value(), c.json) << c.script;
    }
}

TEST_F(ShellTest, FailuresRejectWithTheirTextAndBadArgumentsNeverReachTheCommand)
{
    harness.open(window_on("card"));
    // The script catches the rejection itself, so `run_js` succeeds and hands back the type and
    // the value of what was thrown. A call that wrongly resolves gives "resolved" and fails the
    // comparison.
    auto rejection = [&](const std::string& call) {
        return harness.run_js("card", "try { await " + call +
                                          "; return 'resolved'; } catch (e) { return [typeof e, e]; }");
    };
    // The texts are spliced into a JSON string below, so their quotes are written already escaped.
    // NaN has no JSON form and is expected to be reported as null.
    struct Case {
        std::string call;
        std::string text;
    } cases[] = {
        {"shell.invoke('fail')", "Copy went wrong: \\\"disk\\\" <full>"},
        {"shell.invoke('size', {w: '12', h: 1})",
         "invalid args `w` for command `size`: invalid type: string \\\"12\\\", expected a number"},
        {"shell.invoke('size', {h: 1})",
         "invalid args `w` for command `size`: command size missing required key w"},
        {"shell.invoke('size', {w: 1, h: NaN})",
         "invalid args `h` for command `size`: invalid type: null, expected a number"},
        {"shell.invoke('size', [1, 2])",
         "invalid args `w` for command `size`: invalid type: sequence, expected a map"},
        {"shell.invoke('no_such_thing')", "command no_such_thing not found"},
    };
    for (auto& c : cases) {
        auto result = rejection(c.call);
        ASSERT_FALSE(result.is_error()) << result.error().text;
        EXPECT_EQ(result.value(), "[\"string\",\"" + c.text + "\"]") << c.call;
    }
    // The four bad `size` calls above must have been stopped before the handler, or the count
    // would have moved.
    EXPECT_EQ(calls.sized, 0);
}

TEST_F(ShellTest, OperationsAreCheckedAgainstTheWindowLabel)
{
    harness.open(window_on("select"));
    harness.open(window_on("intruder"));
    // Success comes back as an array starting with "ok" and a rejection as the bare string, so a
    // returned value cannot be mistaken for an error text. A failure of the script run itself gets
    // its own prefix.
    auto outcome = [&](const char* label, const std::string& call) {
        auto result =
            harness.run_js(label, "try { return ['ok', await " + call + "]; } catch (e) { return e; }");
        return result.is_error() ? "script error: " + result.error().text : result.value();
    };
    // `window_on` sets no title; the expected one equals the name in the harness's identity.
    EXPECT_EQ(outcome("select", "shell.window.title()"), "[\"ok\",\"Harness\"]");
    EXPECT_EQ(outcome("intruder", "shell.window.title()"), "\"window:title not allowed on window intruder\"");
    // Granted windows still cannot use what the set leaves out.
    EXPECT_EQ(outcome("select", "shell.__op('window:hide')"), "\"window:hide not allowed on window select\"");
    // The bridge offers no operation that the shell lacks; one asked for by name fails
    // plainly, granted or not.
    EXPECT_EQ(
        outcome("select",
                "[typeof shell.window.hide, typeof shell.window.setPosition, typeof shell.window.setSize]"),
        "[\"ok\",[\"undefined\",\"undefined\",\"undefined\"]]");
    // The text tells which check stopped the call: this operation is granted, so it gets past the
    // permission check and fails as unknown, while the ungranted `hotkey:register` below is
    // refused by permission.
    EXPECT_EQ(outcome("select", "shell.__op('window:set-size', {width: 10, height: 10})"),
              "\"unknown operation window:set-size\"");
    EXPECT_EQ(outcome("select", "shell.__op('hotkey:register', {shortcut: 'ctrl+q'})"),
              "\"hotkey:register not allowed on window select\"");
    EXPECT_EQ(outcome("intruder", "shell.window.close()"), "\"window:close not allowed on window intruder\"");
    // The refusal must also have had no effect: the window is still registered after its page
    // asked to close it.
    EXPECT_TRUE(harness.app().has_window("intruder"));
    // Commands are open to any window.
    EXPECT_EQ(outcome("intruder", "shell.invoke('echo', {text: 'x'})"), "[\"ok\",\"x\"]");
}

TEST_F(ShellTest, PagesCannotNavigateAwayOrOpenWindows)
{
    auto& window = harness.open(window_on("select"));
    // Copied into a string because the returned pointer belongs to the view and could not serve as
    // a fixed reference across navigations.
    std::string own = webkit_web_view_get_uri(window.web_view());
    for (const char* target :
         {"https://example.com/", "file:///etc/passwd", "data:text/html,<p>x</p>", "about:blank"}) {
        // Assigning `location.href` only starts a navigation, so the script can still return a
        // value, which shows that the assignment itself did not throw.
        auto moved = harness.run_js("select", std::string("location.href = ") + test::js_string(target) +
                                                  "; return 1;");
        ASSERT_FALSE(moved.is_error()) << moved.error().text;
        // A navigation needs the main loop to make progress. Without this pause the address could
        // compare equal merely because nothing had happened yet.
        harness.pump_for(150ms);
        EXPECT_EQ(webkit_web_view_get_uri(window.web_view()), own) << target;
        // The address alone would not prove that the document survived, so the page is asked for
        // its title as well.
        auto still = harness.run_js("select", "return document.title;");
        EXPECT_EQ(still.value(), "\"bridge\"") << target;
    }
    auto opened = harness.run_js("select", "return window.open('https://example.com/') === null;");
    EXPECT_EQ(opened.value(), "true");
    // Gives a window that was wrongly opened time to appear before the windows are counted.
    harness.pump_for(100ms);
    EXPECT_EQ(harness.app().window_labels().size(), 1u);
}

TEST_F(ShellTest, PagesAreServedByKeyAndMissingOnesAreNot)
{
    harness.open(window_on("select", "other.html"));
    EXPECT_EQ(harness.run_js("select", "return document.body.textContent.trim();").value(), "\"other page\"");
    // A page that is not in the table fails to load, with the lookup's own error.
    ASSERT_FALSE(harness.app().create_window(window_on("card", "nope.html")).is_error());
    std::string failure;
    // The window above is created directly because `harness.open` aborts the program when a page
    // does not load. The handler is connected before the test pumps the loop again, so that it is
    // in place when the failure is reported.
    g_signal_connect(harness.app().window("card")->web_view(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) {
                         *static_cast<std::string*>(data) = error->message;
                         // TRUE marks the failure as handled, so WebKit does not go on to show its
                         // own error page.
                         return gboolean(TRUE);
                     }),
                     &failure);
    ASSERT_TRUE(harness.wait_until([&] { return !failure.empty(); })) << "the missing page never failed";
    EXPECT_EQ(failure, "no page /nope.html");
}

// Nothing pumps the loop between closing and creating in this test, so the label has to be free by
// the time `close_window` returns, not after some later event.
TEST_F(ShellTest, ClosingFreesTheLabelAtOnce)
{
    harness.open(window_on("card"));
    ASSERT_FALSE(harness.app().close_window("card").is_error());
    EXPECT_FALSE(harness.app().has_window("card"));
    // A replacement never fails on a window that is still closing.
    ASSERT_FALSE(harness.app().create_window(window_on("card")).is_error());
    EXPECT_TRUE(harness.app().has_window("card"));
}

TEST_F(ShellTest, AHiddenWindowAppearsWithItsPageAlreadyPainted)
{
    auto options = window_on("select", "painted.html");
    options.visible = false;
    auto& window = harness.open(options);
    // What the view holds when its window is mapped is what the screen shows first: it
    // must be the page's own background, not an empty view waiting for its first paint.
    struct Seen {
        // The signal handler is a plain function pointer and cannot capture, so it gets the view
        // and its results through this struct.
        WebKitWebView* view;
        bool mapped = false;
        uint32_t pixel = 0;
    } seen{window.web_view()};
    // The handler draws the view into a small offscreen image at the moment of mapping; sampling
    // after the wait would also accept a view that was painted late.
    g_signal_connect(window.gtk_window(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         auto* seen = static_cast<Seen*>(data);
                         auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
                         auto* cr = cairo_create(surface);
                         gtk_widget_draw(GTK_WIDGET(seen->view), cr);
                         cairo_destroy(cr);
                         // Cairo must finish pending drawing before the pixel memory is read
                         // directly.
                         cairo_surface_flush(surface);
                         // Row 10, column 10 of the 20 by 20 image. A row is 20 pixels of 4 bytes
                         // with no padding, so the index is 10 * 20 + 10 = 210.
                         seen->pixel =
                             reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface))[10 * 20 + 10];
                         cairo_surface_destroy(surface);
                         seen->mapped = true;
                         return FALSE;
                     }),
                     &seen);
    // `open` has already waited for the page, so it loaded while its window was still hidden.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));
    auto shown = harness.run_js("select", "await shell.window.show(); return true;");
    ASSERT_FALSE(shown.is_error()) << shown.error().text;
    ASSERT_TRUE(harness.wait_until([&] { return seen.mapped; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));
    // ARGB32 holds alpha in the top byte, so this is opaque with red 0xc8, green 0x1e and blue
    // 0x5a.
    EXPECT_EQ(seen.pixel, 0xffc81e5au);
}

TEST_F(ShellTest, APreparedWindowLoadsAheadAndItsCallsWaitForTheWindow)
{
    auto options = window_on("select", "calls.html");
    options.visible = false;
    harness.app().prepare_window(options);
    // Until it is created it is no window, and whatever its page asks waits.
    EXPECT_FALSE(harness.app().has_window("select"));
    // Gives the prepared page time to load and make its call, so that the zero below means the
    // call was held back and not just late.
    harness.pump_for(2s);
    EXPECT_EQ(calls.sized, 0);

    ASSERT_FALSE(harness.app().create_window(options).is_error());
    // The held call must now run, and the wait ends only on a count of exactly one.
    ASSERT_TRUE(harness.wait_until([&] { return calls.sized == 1; }));
    // The count rises before the reply reaches the page, so the title is polled separately. Each
    // poll runs a script and so pumps the loop itself.
    EXPECT_TRUE(harness.wait_until(
        [&] { return harness.run_js("select", "return document.title;").value() == "\"answered 3\""; }));

    // One that is dropped never becomes a window.
    auto card = window_on("card", "calls.html");
    card.visible = false;
    harness.app().prepare_window(card);
    harness.app().discard_prepared_window("card");
    harness.pump_for(1s);
    EXPECT_EQ(harness.app().window_labels(), std::vector<std::string>{"select"});
    EXPECT_EQ(calls.sized, 1);
}

TEST(EventLoop, LastWindowClosingIsVetoedAndAnExitCodeEndsTheLoop)
{
    shell::Context context;
    context.identity = {"Loop", "loop", {0, 1, 0, {}, {}}, "org.vellumark.Loop"};
    context.pages = &shell_test_pages;
    context.permissions = test_permissions();
    Calls calls;
    auto built =
        shell::Builder()
            .commands(test_commands(calls))
            .windows(shell::web_windows())
            .setup([](shell::App& app) -> Result<void> {
                TRY(app.create_window(window_on("select")));
                // The page closes its own window once it runs.
                g_timeout_add(
                    300,
                    [](gpointer data) -> gboolean {
                        // The pointer is to the application that `run` is called on below, which
                        // the test owns until its end, so it stays valid for as long as the timer
                        // can fire.
                        auto* app = static_cast<shell::App*>(data);
                        auto* w = app->window("select");
                        if (w)
                            webkit_web_view_evaluate_javascript(w->web_view(), "shell.window.close()", -1,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
                        // Repeats every 300 ms while the page is still loading, as a script sent
                        // that early may find no bridge to call. The timer ends once the window is
                        // gone or the page has loaded.
                        return w && webkit_web_view_is_loading(w->web_view());
                    },
                    &app);
                return {};
            })
            .build(std::move(context));
    ASSERT_FALSE(built.is_error()) << built.error().text;
    auto app = built.release_value();

    std::vector<std::string> log;
    bool cleaned = false;
    app->on_exit_cleanup([&] { cleaned = true; });
    // The expected course is: ready; the last window closes and raises an exit request without a
    // code, which is vetoed; the handler asks for exit with 0; that request passes; the loop ends
    // with 0.
    auto code = app->run([&](shell::App& app, shell::RunEvent& event) {
        // Must come before the switch, because the log entry below reads `exit_prevented`, which
        // this call sets for a request without a code.
        shell::keep_running_without_windows(event);
        switch (event.kind()) {
        case shell::RunEventKind::Ready:
            log.push_back("ready");
            break;
        case shell::RunEventKind::ExitRequested:
            log.push_back(event.code() ? "exit " + std::to_string(*event.code()) : "exit");
            log.back() += event.exit_prevented() ? " vetoed" : "";
            // Still alive after the veto: now ask to end with a code.
            if (!event.code())
                app.request_exit(0);
            break;
        case shell::RunEventKind::Exit:
            // A missing code would be logged as -1, which cannot pass for the expected 0.
            log.push_back("end " + std::to_string(event.code().value_or(-1)));
            break;
        }
    });
    ASSERT_FALSE(code.is_error()) << code.error().text;
    EXPECT_EQ(code.value(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "exit vetoed", "exit 0", "end 0"}));
    EXPECT_TRUE(cleaned);
}

// Building succeeds even though the hook fails: the hook's error comes out of `run`, with a prefix
// that says where it arose.
TEST(EventLoop, SetupFailureEndsTheRunWithItsText)
{
    shell::Context context;
    context.identity = {"Loop", "loop", {0, 1, 0, {}, {}}, "org.vellumark.Loop"};
    auto built = shell::Builder()
                     .setup([](shell::App&) -> Result<void> { return Error::from("no tray"); })
                     .build(std::move(context));
    ASSERT_FALSE(built.is_error());
    auto code =
        built.value()->run([](shell::App&, shell::RunEvent& e) { shell::keep_running_without_windows(e); });
    ASSERT_TRUE(code.is_error());
    EXPECT_EQ(code.error().text, "error encountered during setup hook: no tray");
}

// Must not be passed to `manage` by the test below, and its name is part of the message expected
// there.
struct NeverGiven {};

TEST(AppDeathTest, StateThatWasNeverGivenEndsTheProgramWithItsType)
{
    // This style runs the death statement in a freshly started copy of the test program instead of
    // a bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    shell::Context context;
    context.identity = {"Loop", "loop", {0, 1, 0, {}, {}}, "org.vellumark.Loop"};
    auto built = shell::Builder()
                     .manage(std::make_shared<int>(7))
                     .windows(shell::web_windows())
                     .build(std::move(context));
    ASSERT_FALSE(built.is_error()) << built.error().text;
    // State is given as a shared pointer but looked up by the type it points to.
    EXPECT_EQ(built.value()->state<int>(), 7);
    EXPECT_DEATH(built.value()->state<NeverGiven>(),
                 "no state of type NeverGiven was given to the application builder");
}
