#pragma once

// The program's real command table, AppState and bridge, built as the executable builds
// them, with a page of the test's own beside the product's pages: a test calls the real
// commands from a page and looks at the shot store, the clipboard and the Pictures folder
// (HOME is a fresh folder) afterwards. Calls that reach each command are counted.

#include "app/commands.h"
#include "app/identity.h"
#include "capture/app_state.h"
#include "capture/core/labels.h"
#include "platform/desktop.h"
#include "shell/app.h"
#include "shell/core/json.h"
#include "shell/window.h"
#include "web_harness.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <unistd.h>

extern const vm::shell::PageTable reliability_pages;

namespace vm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the shot store holds before every call, so that a change is seen.
constexpr const char* seed = "data:image/png;base64,c2VlZA==";

// The page's view of one call: resolved with a JSON value, or rejected with a text.
struct Outcome {
    bool resolved = false;
    std::string text; // the result as JSON text, or the rejection's text
};

class ProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        s_home = fs::path(::testing::TempDir()) / ("vm-bad-input-" + std::to_string(::getpid()));
        fs::create_directories(s_home);
        ::setenv("HOME", s_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (s_home / ".config").c_str(), 1);

        auto context = make_context();
        ASSERT_FALSE(context.is_error()) << context.error().text;
        context.value().pages = &reliability_pages;
        auto commands = command_table();
        for (auto& [name, command] : commands) {
            command.handler = [name, handler = command.handler](shell::App& app, shell::Args& args) {
                ++s_calls[name];
                return handler(app, args);
            };
        }
        auto built = shell::Builder()
                         .manage(std::make_shared<AppState>(open_desktop()))
                         .commands(std::move(commands))
                         .windows(shell::web_windows())
                         .build(context.release_value());
        ASSERT_FALSE(built.is_error()) << built.error().text;
        s_app = built.release_value().release();
    }

    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
        fs::remove_all(s_home);
    }

    void SetUp() override
    {
        for (auto& label : app().window_labels())
            (void)app().close_window(label);
        pump_for(50ms);
        state().shot.store(seed);
        s_calls.clear();
    }

    static shell::App& app() { return *s_app; }
    static AppState& state() { return app().state<AppState>(); }
    static fs::path pictures() { return s_home / "Pictures"; }

    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        return pump_until(done, limit);
    }

    void pump_for(std::chrono::milliseconds span)
    {
        auto until = std::chrono::steady_clock::now() + span;
        wait_until([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
    }

    // Opens the test's own page (or a product page) in a window with that label, unless
    // one is open already.
    void open(const std::string& label, const std::string& page = "intruder.html")
    {
        if (app().has_window(label))
            return;
        shell::WindowOptions options;
        options.label = label;
        options.page = page;
        options.inner_size = {{320, 200}};
        ASSERT_FALSE(app().create_window(options).is_error());
        auto* view = app().window(label)->web_view();
        ASSERT_TRUE(wait_until([&] {
            const char* uri = webkit_web_view_get_uri(view);
            return !webkit_web_view_is_loading(view) && uri && std::string_view(uri).ends_with(page);
        })) << page
            << " did not load";
    }

    // Runs the body of an async function in the window's page; its result as JSON text.
    std::string js(const std::string& label, const std::string& body)
    {
        auto* window = app().window(label);
        if (!window)
            return "no window " + label;
        auto value = run_page_script(window->web_view(), body, 60s);
        return value.is_error() ? "script error: " + value.error().text : value.release_value();
    }

    // Awaits `call` (a script expression that gives a promise) in the window's page.
    Outcome call(const std::string& label, const std::string& expression)
    {
        auto json =
            js(label, "try { return ['resolved', JSON.stringify(await " + expression +
                          ")]; } catch (e) { return ['rejected', (e && typeof e.message === 'string') "
                          "? e.message : String(e)]; }");
        auto parsed = json::parse(json);
        if (parsed.is_error() || parsed.value().kind() != json::Kind::Array ||
            parsed.value().as_array().size() != 2)
            return {false, "unexpected answer: " + json.substr(0, 300)};
        auto& pair = parsed.value().as_array();
        return {pair[0].as_string() == "resolved", pair[1].as_string()};
    }

    // The program still answers: take_shot from a fresh window gives what the store holds.
    void expect_answering()
    {
        state().shot.store("data:image/png;base64,YWxpdmU=");
        open("probe");
        auto taken = call("probe", "shell.invoke('take_shot')");
        EXPECT_TRUE(taken.resolved) << taken.text;
        EXPECT_EQ(taken.text, "\"data:image/png;base64,YWxpdmU=\"");
        (void)app().close_window("probe");
    }

    static bool pictures_untouched() { return !fs::exists(pictures()); }

    static bool clipboard_untouched()
    {
        std::lock_guard guard(state().clipboard_lock);
        return !state().clipboard && !gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
    }

    // A short text for failure messages: some answers carry 100 MB.
    static std::string shortened(const std::string& text)
    {
        return text.size() > 200 ? text.substr(0, 200) + "... (" + std::to_string(text.size()) + " bytes)"
                                 : text;
    }

    // How many calls reached each command since the test began.
    static inline std::map<std::string, int> s_calls;

  private:
    static inline shell::App* s_app = nullptr;
    static inline fs::path s_home;
};

} // namespace vm::test
