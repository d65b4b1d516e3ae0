/*
 * Builds a shell application for a test and turns the web engine's asynchronous work into calls
 * that return when it is finished. Opening a window, running a script and waiting all come down to
 * `pump_until`, which keeps the main loop turning on the calling thread. Script results travel as
 * JSON text and script failures as error results. A failure to build the application or open a
 * page aborts the test program instead.
 */
#include "web_harness.h"

#include "shell/core/json.h"

#include <cstdio>
#include <cstdlib>

namespace vm::test {

WebHarness::WebHarness(shell::CommandTable commands, const shell::PageTable* pages,
                       shell::PermissionSet permissions)
{
    shell::Context context;
    context.identity = {"Harness", "harness", {0, 1, 0, {}, {}}, "org.vellumark.Harness"};
    context.pages = pages;
    context.permissions = std::move(permissions);
    auto built = shell::Builder()
                     .commands(std::move(commands))
                     .windows(shell::web_windows())
                     .build(std::move(context));
    if (built.is_error()) {
        std::fprintf(stderr, "harness: %s\n", built.error().text.c_str());
        std::abort();
    }
    m_app = built.release_value();
}

WebHarness::~WebHarness() = default;

shell::Window& WebHarness::open(const shell::WindowOptions& options)
{
    auto created = m_app->create_window(options);
    if (created.is_error()) {
        std::fprintf(stderr, "harness: %s\n", created.error().text.c_str());
        std::abort();
    }
    auto* window = m_app->window(options.label);
    auto* view = window->web_view();
    // Not loading is not enough by itself, since a view may also be idle before its load begins.
    // The address must be set and contain "://app/" too.
    bool loaded = wait_until([&] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
               std::string_view(webkit_web_view_get_uri(view)).find("://app/") != std::string_view::npos;
    });
    if (!loaded) {
        std::fprintf(stderr, "harness: page %s did not load\n", options.page.c_str());
        std::abort();
    }
    return *window;
}

Result<std::string> run_page_script(WebKitWebView* view, std::string_view body,
                                    std::chrono::milliseconds limit)
{
    struct Outcome {
        bool done = false;
        Result<std::string> value = Error::from("no answer");
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            GError* error = nullptr;
            // Finishing gives either a value that must be released here or null with the error
            // set; a thrown or rejected value takes the second way.
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (!value) {
                outcome->value = Error::from(error ? error->message : "unknown script error");
                g_clear_error(&error);
            } else {
                // An undefined result has no JSON form, so a body that returns nothing answers
                // "null".
                char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
                outcome->value = std::string(json ? json : "null");
                g_free(json);
                g_object_unref(value);
            }
            outcome->done = true;
        },
        &outcome);
    if (!pump_until([&] { return outcome.done; }, limit))
        return Error::from("script did not finish");
    return outcome.value;
}

Result<std::string> WebHarness::run_js(std::string_view label, std::string_view body)
{
    auto* window = m_app->window(label);
    if (!window)
        return Error::from("no window " + std::string(label));
    auto value = run_page_script(window->web_view(), body, std::chrono::seconds(20));
    // The timeout is recognised by its text, so this must match the wording in `run_page_script`.
    // The script is added to show which one hung.
    if (value.is_error() && value.error().text == "script did not finish")
        return Error::from("script did not finish: " + std::string(body));
    return value;
}

bool WebHarness::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return pump_until(done, limit);
}

void WebHarness::pump_for(std::chrono::milliseconds span)
{
    auto deadline = std::chrono::steady_clock::now() + span;
    // The extra second keeps the wait's own limit behind the deadline, so a normal pause ends
    // through the condition.
    wait_until([&] { return std::chrono::steady_clock::now() >= deadline; }, span + std::chrono::seconds(1));
}

std::string js_string(std::string_view text)
{
    // JSON quoting also makes a valid script literal, so the result can be pasted into a snippet
    // as it is.
    std::string out;
    json::append_quoted(out, text);
    return out;
}

} // namespace vm::test
