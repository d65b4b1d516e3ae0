#include "shell/app.h"

#include "shell/core/trace.h"
#include "shell/web_engine.h"
#include "shell/window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vm::shell {

// A call bigger than this is refused before it is read; the largest legitimate call is
// a picture of a few tens of megabytes.
static constexpr size_t max_call_bytes = 512u << 20;

// The engine shared by all open windows; created with the first window and let go with
// the last.
static std::weak_ptr<WebEngine> s_engine;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::commands(CommandTable table)
{
    m_commands = std::move(table);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context)
{
    // Screen capture, global keys and window placement here all speak X11.
    gdk_set_allowed_backends("x11");
    // The pages render without GL (see Window), so nothing here needs GL either: without
    // these, opening the display alone loads the GL driver (tens of megabytes resident
    // for a program that idles in the tray), and the web engine probes for a GPU
    // renderer it will not use. Set only where the user has not chosen otherwise.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Error::from(std::string("cannot open an X11 display (DISPLAY is ") +
                           (display && *display ? "\"" + std::string(display) + "\"" : std::string("not set")) +
                           "); Vellumark runs in an X11 session");
    }
    std::unique_ptr<App> app(new App());
    app->m_context = std::move(context);
    app->m_state = std::move(m_state);
    app->m_commands = std::move(m_commands);
    app->m_setup = std::move(m_setup);
    app->m_plugins = std::move(m_plugins);
    for (auto& plugin : app->m_plugins) {
        auto initialized = plugin->initialize(*app);
        if (initialized.is_error())
            return Error::from("plugin `" + std::string(plugin->name()) +
                               "` failed to initialize: " + initialized.error().text);
    }
    return app;
}

// Runs `work` on a later turn of the loop if the application still exists then.
static void queue(std::weak_ptr<App*> app, std::function<void(App&)> work)
{
    struct Queued {
        std::weak_ptr<App*> app;
        std::function<void(App&)> work;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            auto* queued = static_cast<Queued*>(data);
            if (auto app = queued->app.lock())
                queued->work(**app);
            return G_SOURCE_REMOVE;
        },
        new Queued{std::move(app), std::move(work)}, [](gpointer data) { delete static_cast<Queued*>(data); });
}

App::~App()
{
    m_alive.reset();
    m_closing.clear();
    m_windows.clear();
}

Result<int> App::run(RunCallback callback)
{
    m_run_callback = std::move(callback);
    std::optional<Error> setup_error;
    struct ReadyData {
        App* app;
        std::optional<Error>* error;
    } ready{this, &setup_error};
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) noexcept -> gboolean {
            auto* ready = static_cast<ReadyData*>(data);
            RunEvent event(RunEventKind::Ready);
            if (ready->app->m_run_callback)
                ready->app->m_run_callback(*ready->app, event);
            if (ready->app->m_setup) {
                auto done = ready->app->m_setup(*ready->app);
                if (done.is_error()) {
                    *ready->error = Error::from("error encountered during setup hook: " + done.error().text);
                    gtk_main_quit();
                }
            }
            return G_SOURCE_REMOVE;
        },
        &ready, nullptr);
    m_running = true;
    gtk_main();
    m_running = false;
    if (setup_error)
        return *setup_error;

    RunEvent exit(RunEventKind::Exit, m_exit_code);
    if (m_run_callback)
        m_run_callback(*this, exit);
    for (auto& cleanup : m_cleanup)
        cleanup();
    return m_exit_code.value_or(0);
}

void App::request_exit(std::optional<int> code)
{
    queue(m_alive, [code](App& app) { app.handle_exit_request(code); });
}

void App::handle_exit_request(std::optional<int> code)
{
    RunEvent event(RunEventKind::ExitRequested, code);
    if (m_run_callback)
        m_run_callback(*this, event);
    if (event.exit_prevented() || !m_running)
        return;
    m_exit_code = code.value_or(0);
    gtk_main_quit();
}

void App::on_exit_cleanup(std::function<void()> cleanup) { m_cleanup.push_back(std::move(cleanup)); }

void App::keep(std::shared_ptr<void> object) { m_kept.push_back(std::move(object)); }

Display* App::x11_display() const { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

Result<void> App::create_window(const WindowOptions& options)
{
    if (options.label.empty())
        return Error::from("a window needs a label");
    if (m_windows.contains(options.label))
        return Error::from("a window with the label `" + options.label + "` already exists");
    auto engine = s_engine.lock();
    if (!engine) {
        engine = std::make_shared<WebEngine>(m_context.identity.package_name, m_context.pages);
        s_engine = engine;
    }
    m_windows.emplace(options.label, std::make_unique<Window>(*this, options, std::move(engine)));
    return {};
}

bool App::has_window(std::string_view label) const { return m_windows.find(label) != m_windows.end(); }

Window* App::window(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::window_labels() const
{
    std::vector<std::string> labels;
    for (auto& [label, window] : m_windows)
        labels.push_back(label);
    return labels;
}

Result<void> App::close_window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return Error::from("no window labelled `" + std::string(label) + "`");
    // The label is free from now on; the window itself goes on the loop's next turn.
    m_closing.push_back(std::move(it->second));
    m_windows.erase(it);
    Window* closing = m_closing.back().get();
    queue(m_alive, [closing](App& app) { app.window_destroyed(closing); });
    return {};
}

void App::window_destroyed(Window* window)
{
    std::erase_if(m_closing, [&](auto& w) { return w.get() == window; });
    // The last window is gone: raise an exit request without a code.
    if (m_windows.empty() && m_closing.empty())
        request_exit(std::nullopt);
}

Result<void> App::set_outer_position(std::string_view label, int x, int y)
{
    auto* w = window(label);
    if (!w)
        return Error::from("no window labelled `" + std::string(label) + "`");
    return w->move_to(x, y);
}

Result<void> App::set_inner_size(std::string_view label, unsigned width, unsigned height)
{
    auto* w = window(label);
    if (!w)
        return Error::from("no window labelled `" + std::string(label) + "`");
    return w->resize_to(width, height);
}

void App::dispatch_call(Window& from, std::string message, std::function<void(Result<json::Value>)> reply)
{
    if (message.size() > max_call_bytes) {
        reply(Error::from("the call is too large (" + std::to_string(message.size()) + " bytes)"));
        return;
    }
    auto parsed = json::parse(message);
    message = {};
    if (parsed.is_error()) {
        reply(Error::from("malformed call: " + parsed.error().text));
        return;
    }
    auto call = parsed.release_value();
    if (auto* mark = call.find("trace"); mark && mark->is_string()) {
        // Stage marks of the page, timed by the page itself; only sent while tracing.
        auto* at = call.find("at");
        if (tracing() && at && at->is_number())
            trace_at(monotonic_ns_from_wall_ms(at->as_number()), mark->as_string() + " " + from.label());
        reply(json::Value());
        return;
    }
    json::Value arguments = json::Object{};
    if (auto* args = call.find("args"))
        arguments = std::move(*args);

    if (auto* command_name = call.find("cmd"); command_name && command_name->is_string()) {
        // The application's commands are open to every window.
        const auto& name = command_name->as_string();
        auto it = m_commands.find(name);
        if (it == m_commands.end()) {
            reply(Error::from("command " + name + " not found"));
            return;
        }
        auto args = check_args(name, it->second.args, std::move(arguments));
        if (args.is_error()) {
            reply(args.release_error());
            return;
        }
        trace("call " + name);
        auto result = it->second.handler(*this, args.value());
        trace("handled " + name);
        reply(std::move(result));
        trace("answered " + name);
        return;
    }
    if (auto* operation = call.find("op"); operation && operation->is_string()) {
        const auto& name = operation->as_string();
        if (!m_context.permissions.allows(name, from.label())) {
            reply(Error::from(name + " not allowed on window " + from.label()));
            return;
        }
        reply(run_operation(from, name, arguments));
        return;
    }
    reply(Error::from("malformed call: neither a command nor an operation"));
}

static json::Value size_value(int width, int height)
{
    return json::Object{{"width", double(width)}, {"height", double(height)}};
}

Result<json::Value> App::run_operation(Window& from, std::string_view operation, const json::Value& args)
{
    GtkWindow* gtk = from.gtk_window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    int scale = from.scale();
    if (operation == "window:show") {
        // The bridge first asks a hidden window's page to be painted offscreen, then,
        // once it has painted, for the window itself.
        if (auto* step = args.find("step"); step && step->is_string() && step->as_string() == "paint")
            from.paint_offscreen();
        else
            from.show();
        return json::Value();
    }
    if (operation == "window:focus") {
        from.focus();
        return json::Value();
    }
    if (operation == "window:close") {
        TRY(close_window(from.label()));
        return json::Value();
    }
    if (operation == "window:start-dragging") {
        from.start_dragging();
        return json::Value();
    }
    if (operation == "window:toggle-maximize") {
        from.toggle_maximized();
        return json::Value();
    }
    if (operation == "window:title")
        return json::Value(std::string(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""));
    if (operation == "window:scale-factor")
        return json::Value(double(scale));
    if (operation == "window:inner-size" || operation == "window:outer-size") {
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(from.web_view()), &allocation);
        if (operation == "window:outer-size" && gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            return size_value(frame.width * scale, frame.height * scale);
        }
        return size_value(allocation.width * scale, allocation.height * scale);
    }
    if (operation == "window:outer-position") {
        int x = 0, y = 0;
        if (gdk)
            gdk_window_get_root_origin(gdk, &x, &y);
        return json::Value(json::Object{{"x", double(x * scale)}, {"y", double(y * scale)}});
    }
    if (operation == "window:is-visible")
        return json::Value(bool(gtk_widget_get_visible(GTK_WIDGET(gtk))));
    if (operation == "window:is-focused")
        return json::Value(bool(gtk_window_is_active(gtk)));
    if (operation == "window:is-maximized")
        return json::Value(bool(gtk_window_is_maximized(gtk)));
    if (operation == "window:is-decorated")
        return json::Value(bool(gtk_window_get_decorated(gtk)));
    if (operation == "window:is-resizable")
        return json::Value(bool(gtk_window_get_resizable(gtk)));
    if (operation == "window:is-always-on-top")
        return json::Value(bool(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE)));
    if (operation == "window:cursor-position") {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return json::Value(json::Object{{"x", double(x * scale)}, {"y", double(y * scale)}});
    }
    if (operation == "window:get-all-windows") {
        json::Array labels;
        for (auto& label : window_labels())
            labels.emplace_back(label);
        return json::Value(std::move(labels));
    }
    if (operation == "app:name")
        return json::Value(m_context.identity.product_name);
    if (operation == "app:identifier")
        return json::Value(m_context.identity.identifier);
    if (operation == "app:version") {
        auto& v = m_context.identity.version;
        return json::Value(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
    }
    return Error::from("unknown operation " + std::string(operation));
}

} // namespace vm::shell
