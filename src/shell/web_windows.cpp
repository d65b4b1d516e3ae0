/*
 * Keeps windows in three sets: open ones by label, prepared ones by label, and closing ones whose
 * label is already free. A page's message enters through page_call(), which passes commands to the
 * owner and answers permitted operations through run_operation(). Closing or discarding a window
 * goes through retire(), so the window outlives the signal or call that ended it and is freed from
 * the main loop. Serials tell apart windows that reuse a label. The adapter at the end turns owner
 * reports into application events, and a host object ties it to the windows.
 */
#include "shell/web_windows.h"

#include "base/trace.h"
#include "shell/app.h"
#include "shell/core/call.h"
#include "shell/later.h"
#include "shell/web_engine.h"
#include "shell/window.h"

#include <gtk/gtk.h>

namespace vm::shell {

WebWindows::WebWindows(Context context, std::vector<std::string> scripts, Owner& owner)
    : m_context(std::move(context)), m_scripts(std::move(scripts)), m_owner(owner)
{
}

// The alive pointer goes first, so that work already queued on the loop finds nothing to lock and
// is dropped. The windows are then destroyed here directly, while the other members still exist.
WebWindows::~WebWindows()
{
    m_alive.reset();
    m_prepared.clear();
    m_closing.clear();
    m_windows.clear();
}

// The weak pointer lets the engine end with its last holder. While a window still holds it,
// closing ones included, a new window gets the same engine; after that a fresh one is made.
std::shared_ptr<WebEngine> WebWindows::engine()
{
    auto engine = m_engine.lock();
    if (!engine) {
        engine = std::make_shared<WebEngine>(m_context.identity.package_name, m_context.pages);
        m_engine = engine;
    }
    return engine;
}

Result<void> WebWindows::create(const WindowOptions& options)
{
    // The serial is used up even if creation fails, so serials rise but may skip numbers.
    return create(options, m_next_serial++);
}

Result<void> WebWindows::create(const WindowOptions& options, uint64_t serial)
{
    if (m_windows.contains(options.label))
        return Error::from("a window with the label `" + options.label + "` already exists");
    // A prepared window is used only if it was prepared for the same page. With another page it is
    // discarded and a new window is built under the label.
    if (auto prepared = m_prepared.find(options.label); prepared != m_prepared.end()) {
        if (prepared->second->page() == options.page) {
            // The window keeps the serial it was built with in prepare(); the `serial` passed to
            // this call is not handed to it. The raw pointer is taken first because the next line
            // moves the owning one away.
            auto* window = prepared->second.get();
            // Moved among the open windows before take_over(), so that calls the page makes from
            // then on find the window under its label.
            m_windows.emplace(options.label, std::move(prepared->second));
            m_prepared.erase(prepared);
            // Hands its page's held calls on once it has its size.
            window->take_over(options);
            return {};
        }
        discard_prepared(options.label);
    }
    m_windows.emplace(options.label, std::make_unique<Window>(*this, options, engine(), serial));
    return {};
}

void WebWindows::prepare(const WindowOptions& options)
{
    prepare(options, m_next_serial++);
}

void WebWindows::prepare(const WindowOptions& options, uint64_t serial)
{
    // A label has at most one prepared window. Without this, emplace() would keep the old entry
    // and drop the new window.
    discard_prepared(options.label);
    // A window prepared while another is open (the card while the user selects) shares
    // that one's web process: no second process starts, and none is added to the peak.
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.begin()->second->web_view();
    m_prepared.emplace(options.label, std::make_unique<Window>(*this, options, engine(), serial,
                                                               Window::CallsHeld::Yes, related));
}

void WebWindows::discard_prepared(std::string_view label)
{
    // An unknown label is ignored, so callers need not check first. Open windows are not touched,
    // even under the same label.
    auto it = m_prepared.find(label);
    if (it == m_prepared.end())
        return;
    // Like a closing window: this may run inside one of its own signals.
    retire(std::move(it->second));
    m_prepared.erase(it);
}

// This is the owner's own request, so Owner::closed() is not called; the owner still hears
// destroyed() once the window is freed.
Result<void> WebWindows::close(std::string_view label)
{
    if (!m_windows.contains(label))
        return Error::from("no window labelled `" + std::string(label) + "`");
    close_window(label);
    return {};
}

// Doesn't tell the owner. Callers acting for the page or the user report closed() first, while the
// window can still be found by its label.
void WebWindows::close_window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    // The label is free from now on.
    retire(std::move(it->second));
    // `label` may point into the window's own text, as when window_lost() passes it. It stays
    // valid because retire() has moved the window to m_closing rather than freed it.
    m_windows.erase(it);
}

void WebWindows::retire(std::unique_ptr<Window> window)
{
    // The window itself goes on the loop's next turn.
    Window* closing = window.get();
    // m_closing owns the window until destroyed() runs, which keeps the raw pointer in the queued
    // work valid. If this object goes first, the work is dropped along with m_alive.
    m_closing.push_back(std::move(window));
    run_later<WebWindows>(m_alive, [closing](WebWindows& windows) { windows.destroyed(closing); });
}

void WebWindows::destroyed(Window* window)
{
    // Read before the erase below, which frees the window.
    uint64_t serial = window->serial();
    std::erase_if(m_closing, [&](auto& w) { return w.get() == window; });
    m_owner.destroyed(serial);
    // Prepared and closing windows count too. If two windows close in one turn, the first
    // destroyed() still finds the second in m_closing, and gone() is reported once, after the
    // second. The check comes after the destroyed() report, so an owner that opens a window in
    // answer to it puts off gone().
    if (m_windows.empty() && m_closing.empty() && m_prepared.empty())
        m_owner.gone();
}

Result<void> WebWindows::move(std::string_view label, int x, int y)
{
    // Looks among open windows only, so a prepared or closing window gives the error.
    auto* window = local(label);
    if (!window)
        return Error::from("no window labelled `" + std::string(label) + "`");
    return window->move_to(x, y);
}

Result<void> WebWindows::resize(std::string_view label, unsigned width, unsigned height)
{
    auto* window = local(label);
    if (!window)
        return Error::from("no window labelled `" + std::string(label) + "`");
    return window->resize_to(width, height);
}

namespace {

// What one set_clipboard() offers, for as long as GTK holds it.
struct Offered {
    // Owns the type names and bytes. The targets point into these strings, so the content must not
    // change after they are built.
    ClipboardContent content;
    // Each entry's info number is its index in `content`, which GTK passes back when a program
    // asks for that type.
    std::vector<GtkTargetEntry> targets;
    // Weak because GTK may hold the offer longer than the windows live; once they have gone,
    // losing the clipboard is reported to nobody.
    std::weak_ptr<WebWindows::ClipboardSlot> slot;
};

} // namespace

Result<void> WebWindows::set_clipboard(std::string_view label, ClipboardContent content)
{
    auto* window = local(label);
    if (!window)
        return Error::from("no window labelled `" + std::string(label) + "`");
    if (content.empty())
        return Error::from("nothing to put on the clipboard");
    // On the heap because GTK asks for the data long after this call returns. From a successful
    // set on, the clear callback below frees it.
    auto* offered = new Offered{std::move(content), {}, m_clipboard};
    // The newest offer first, so that GTK's clearing of the one it replaces is not taken
    // for the loss of the clipboard.
    m_clipboard->current = offered;
    // With image/png and text/plain as content, the entries get info 0 and 1, and a request for
    // text/plain arrives below with index 1. The cast is there because GtkTargetEntry has a
    // non-const name.
    for (size_t i = 0; i < offered->content.size(); ++i)
        offered->targets.push_back(
            GtkTargetEntry{const_cast<gchar*>(offered->content[i].first.c_str()), 0, guint(i)});
    GtkClipboard* clipboard =
        gtk_widget_get_clipboard(GTK_WIDGET(window->gtk_window()), GDK_SELECTION_CLIPBOARD);
    bool const set = gtk_clipboard_set_with_data(
        clipboard, offered->targets.data(), guint(offered->targets.size()),
        [](GtkClipboard*, GtkSelectionData* data, guint index, gpointer user) noexcept {
            auto* offered = static_cast<Offered*>(user);
            if (index >= offered->content.size())
                return;
            auto const& [type, bytes] = offered->content[index];
            // The 8 is the unit size in bits: the data goes out as plain bytes, with no byte
            // swapping.
            gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), 8,
                                   reinterpret_cast<const guchar*>(bytes.data()), gint(bytes.size()));
        },
        [](GtkClipboard*, gpointer user) noexcept {
            std::unique_ptr<Offered> offered(static_cast<Offered*>(user));
            auto slot = offered->slot.lock();
            // Suppose offer B replaces offer A. `current` is already B when GTK clears A, so A is
            // freed quietly. When another program then takes the clipboard, B is cleared while
            // still current, and the owner is told.
            if (slot && slot->current == offered.get()) {
                slot->current = nullptr;
                slot->owner.clipboard_lost();
            }
        },
        offered);
    // When GTK refuses, it ignores both callbacks, so the offer has to be freed here.
    if (!set) {
        m_clipboard->current = nullptr;
        delete offered;
        return Error::from("the window system refused the clipboard");
    }
    return {};
}

// A label with no open window is ignored without an error, and replayed() is not reported for it.
void WebWindows::replay_pointer(std::string_view label, std::vector<PointerEvent> events)
{
    auto* window = local(label);
    if (!window)
        return;
    std::weak_ptr<WebWindows*> alive = m_alive;
    uint64_t serial = window->serial();
    // The callback may run after the window or this whole object has gone, so it holds a weak
    // pointer, a copy of the label and the serial, and no pointer to the window. If window 4
    // closes and window 7 takes its label meanwhile, the serials differ and nothing is reported.
    window->replay_pointer(events, [alive, serial, label = std::string(label)] {
        auto windows = alive.lock();
        if (!windows)
            return;
        // Only if it is still the same window.
        if (auto* window = (*windows)->local(label); window && window->serial() == serial)
            (*windows)->m_owner.replayed(*window);
    });
}

std::optional<WindowState> WebWindows::state(std::string_view label) const
{
    auto* window = local(label);
    if (!window)
        return std::nullopt;
    return WindowState{window->serial(), window->shown()};
}

std::vector<std::string> WebWindows::labels() const
{
    // The labels come out sorted, as the map keeps them. Prepared and closing windows are left
    // out.
    std::vector<std::string> labels;
    for (auto& [label, window] : m_windows)
        labels.push_back(label);
    return labels;
}

Window* WebWindows::local(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void WebWindows::window_shown(Window& window)
{
    m_owner.shown(window);
}

void WebWindows::window_pressed(Window& window)
{
    // The label must still lead to this very window. Late signals from a closing window, or from
    // one whose label has been taken over, are dropped; window_painted() does the same.
    if (local(window.label()) == &window)
        m_owner.pressed(window);
}

void WebWindows::window_painted(Window& window)
{
    if (local(window.label()) == &window)
        m_owner.painted(window);
}

void WebWindows::window_lost(Window& window)
{
    auto it = m_prepared.find(window.label());
    // A prepared window was not yet opened for the owner, so its loss is not reported as closed().
    // Its destroyed() report still follows.
    if (it != m_prepared.end() && it->second.get() == &window) {
        discard_prepared(window.label());
        return;
    }
    // Already closing: the owner has been told or asked for it itself, and a second closed() would
    // be wrong.
    if (local(window.label()) != &window)
        return;
    // Reported before closing, while the owner can still look the window up by its label.
    m_owner.closed(window);
    close_window(window.label());
}

// A time of 0 carries no timestamp and is skipped. With 4294967290 stored, a new time of 10
// differs by 16 after wrapping, so it counts as later; with 1000 stored, 900 gives -100 and is
// ignored.
void WebWindows::saw_user_input(uint32_t time)
{
    // Server times wrap after 49 days; the later one is the one less than half a turn ahead.
    if (time && (m_user_time == 0 || int32_t(time - m_user_time) > 0))
        m_user_time = time;
}

void WebWindows::page_call(Window& from, std::string message, Reply reply)
{
    // A command's call may carry a picture; whoever runs the command reads it.
    if (is_command_call(message) && message.size() <= max_call_bytes) {
        // The text is passed on unparsed, which saves reading a large call twice.
        m_owner.command(from, std::move(message), std::move(reply));
        return;
    }
    auto parsed = read_call(std::move(message));
    if (parsed.is_error()) {
        reply(parsed.release_error());
        return;
    }
    auto call = parsed.release_value();
    if (auto* mark = call.find("trace"); mark && mark->is_string()) {
        // Stage marks of the page, timed by the page itself; only sent while tracing.
        auto* at = call.find("at");
        // The page stamps marks in wall-clock milliseconds, which are converted to the monotonic
        // clock of the trace. The page gets an empty reply whether or not the mark is recorded.
        if (tracing() && at && at->is_number())
            trace_at(monotonic_ns_from_wall_ms(at->as_number()), mark->as_string() + " " + from.label());
        reply(json::Value());
        return;
    }
    if (auto* command = call.find("cmd"); command && command->is_string()) {
        m_owner.command(from, std::move(call), std::move(reply));
        return;
    }
    if (auto* operation = call.find("op"); operation && operation->is_string()) {
        const auto& name = operation->as_string();
        // The permission depends on both the operation's name and the calling window's label, and
        // is checked before any argument is looked at.
        if (!m_context.permissions.allows(name, from.label())) {
            reply(Error::from(name + " not allowed on window " + from.label()));
            return;
        }
        // A call without arguments gets an empty object, so that operations can look up optional
        // ones without a special case.
        json::Value arguments = json::Object{};
        if (auto* args = call.find("args"))
            arguments = std::move(*args);
        // The operation may close `from` itself. The window then waits in m_closing, so it still
        // exists when the reply is given.
        reply(run_operation(from, name, arguments));
        return;
    }
    reply(Error::from("malformed call: neither a command nor an operation"));
}

static json::Value size_value(int width, int height)
{
    return json::Object{{"width", double(width)}, {"height", double(height)}};
}

Result<json::Value> WebWindows::run_operation(Window& from, std::string_view operation,
                                              const json::Value& args)
{
    GtkWindow* gtk = from.gtk_window();
    // Null until the window is realized. The operations that use it then fall back: position 0,0,
    // the web view's size for the outer size, and false for always-on-top.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    // GTK measures in logical units, and pages are answered in device pixels. A web view of
    // 800x600 at scale 2 is reported as 1600x1200.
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
        // The owner did not ask for this close, so it is told first, in the same order as in
        // window_lost().
        m_owner.closed(from);
        close_window(from.label());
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
    // GTK gives null for a window without a title; the page gets an empty string.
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
    // GTK 3 has no getter for this, so it is read from the state the window manager reported to
    // GDK.
    if (operation == "window:is-always-on-top")
        return json::Value(bool(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE)));
    if (operation == "window:cursor-position") {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
        int x = 0, y = 0;
        // Relative to the root window, not the calling window, though scaled by the calling
        // window's factor.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return json::Value(json::Object{{"x", double(x * scale)}, {"y", double(y * scale)}});
    }
    if (operation == "window:get-all-windows") {
        json::Array labels;
        for (auto& label : this->labels())
            labels.emplace_back(label);
        return json::Value(std::move(labels));
    }
    if (operation == "app:name")
        return json::Value(m_context.identity.product_name);
    if (operation == "app:identifier")
        return json::Value(m_context.identity.identifier);
    if (operation == "app:version") {
        auto& v = m_context.identity.version;
        return json::Value(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                           std::to_string(v.patch));
    }
    return Error::from("unknown operation " + std::string(operation));
}

namespace {

// Windows in the application's own process report straight to it.
class InProcess final : public WebWindows::Owner {
  public:
    // The application is held by reference and must outlive the windows. destroyed() and
    // clipboard_lost() keep their empty defaults, so those reports end here.
    explicit InProcess(App& app) : m_app(app) {}

    void command(const Window&, std::string call, Reply reply) override
    {
        m_app.call_command(std::move(call), std::move(reply));
    }
    void command(const Window&, json::Value call, Reply reply) override
    {
        m_app.call_command(std::move(call), std::move(reply));
    }
    void shown(const Window& window) override { m_app.window_event(window.serial(), WindowEvent::Shown); }
    void painted(const Window& window) override { m_app.window_event(window.serial(), WindowEvent::Painted); }
    void pressed(const Window& window) override { m_app.window_event(window.serial(), WindowEvent::Pressed); }
    void replayed(const Window& window) override
    {
        m_app.window_event(window.serial(), WindowEvent::Replayed);
    }
    void closed(const Window& window) override { m_app.window_event(window.serial(), WindowEvent::Closed); }
    void gone() override { m_app.windows_gone(); }

  private:
    App& m_app;
};

// The windows together with the owner they report to.
class InProcessWindows final : public WindowHost {
  public:
    explicit InProcessWindows(App& app)
        : m_owner(app), m_windows(app.context(), app.plugin_scripts(), m_owner)
    {
    }

    Result<void> create(const WindowOptions& options) override { return m_windows.create(options); }
    void prepare(const WindowOptions& options) override { m_windows.prepare(options); }
    void discard_prepared(std::string_view label) override { m_windows.discard_prepared(label); }
    Result<void> close(std::string_view label) override { return m_windows.close(label); }
    Result<void> move(std::string_view label, int x, int y) override { return m_windows.move(label, x, y); }
    Result<void> resize(std::string_view label, unsigned width, unsigned height) override
    {
        return m_windows.resize(label, width, height);
    }
    void replay_pointer(std::string_view label, std::vector<PointerEvent> events) override
    {
        m_windows.replay_pointer(label, std::move(events));
    }
    Result<void> set_clipboard(std::string_view label, ClipboardContent content) override
    {
        return m_windows.set_clipboard(label, std::move(content));
    }
    std::optional<WindowState> state(std::string_view label) const override { return m_windows.state(label); }
    std::vector<std::string> labels() const override { return m_windows.labels(); }
    Window* local(std::string_view label) const override { return m_windows.local(label); }

  private:
    // Must stay declared before m_windows, which takes a reference to it: members are built in
    // this order and destroyed in reverse, so the owner is there for the windows' whole life.
    InProcess m_owner;
    WebWindows m_windows;
};

} // namespace

// No window or engine is made when the factory runs; the engine starts with the first window
// created or prepared.
WindowHostFactory web_windows()
{
    return [](App& app) -> std::unique_ptr<WindowHost> { return std::make_unique<InProcessWindows>(app); };
}

} // namespace vm::shell
