#pragma once

// Drives pages in the real web engine for tests: builds the shell with the test's own
// commands, opens windows on embedded pages, runs script in them and waits for things
// to happen, pumping the GTK main loop meanwhile.

#include "pump.h"
#include "shell/app.h"
#include "shell/window.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vm::test {

class WebHarness {
  public:
    WebHarness(shell::CommandTable commands, const shell::PageTable* pages, shell::PermissionSet permissions);
    ~WebHarness();

    shell::App& app() { return *m_app; }

    // Opens a window and waits until its page has loaded.
    shell::Window& open(const shell::WindowOptions&);

    // Runs the body of an async script function in the window's page and waits for it.
    // The value is the result as JSON text; a thrown or rejected value gives its text.
    Result<std::string> run_js(std::string_view label, std::string_view body);

    // Pumps the loop until `done` holds; false when the time runs out.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
    void pump_for(std::chrono::milliseconds);

  private:
    std::unique_ptr<shell::App> m_app;
};

// Runs the body of an async script function in the view's page and pumps the loop until
// it has finished. The value is the result as JSON text; a thrown or rejected value gives
// its text as the error, and so does running out of time.
Result<std::string> run_page_script(WebKitWebView*, std::string_view body, std::chrono::milliseconds limit);

// The JSON text of a string, for building script snippets.
std::string js_string(std::string_view);

} // namespace vm::test
