#include "shell/window.h"

#include "base/trace.h"
#include "shell/bridge.h"
#include "shell/core/window_protocol.h"
#include "shell/web_engine.h"
#include "shell/web_windows.h"

#include <X11/Xatom.h>
#include <algorithm>
#include <cmath>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

namespace vm::shell {

// Turns one of the engine's features, by its identifier, on or off.
static void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled)
{
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature))
            webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
    webkit_feature_list_unref(features);
}

// Under GDK_SCALE the window system's pixels are physical and GTK's are scaled; a
// fractional device-independent size is rounded up, so that the content area is never
// smaller than what the page was promised.
static int to_gtk_units(double dip)
{
    return int(std::clamp(std::ceil(dip - 1e-9), 1.0, 32767.0));
}

// Whether the window system is X11; GDK's Wayland backend otherwise. Every use of Xlib or
// of GDK's X11 calls below is behind it.
static bool on_x11(GtkWidget* widget)
{
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

// On Wayland a window's place is given in desktop pixels: each output at its logical
// position times the largest scale of all outputs, as large as its device pixels (so that
// no two overlap). The monitor whose desktop rectangle holds the point, or none.
static GdkMonitor* wayland_monitor_at(GdkDisplay* display, long x, long y)
{
    long largest = 1;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        largest = std::max(largest, long(gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, i))));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        long s = gdk_monitor_get_scale_factor(monitor);
        long left = g.x * largest, top = g.y * largest;
        if (x >= left && x < left + long(g.width) * s && y >= top && y < top + long(g.height) * s)
            return monitor;
    }
    return nullptr;
}

// The product's icon, which task bars and window switchers show for the window.
static void set_icon(GtkWindow* window, const Icon& icon)
{
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    auto pixbuf = GObjectPtr<GdkPixbuf>::take(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width) * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf.get());
}

Window::Window(WebWindows& host, const WindowOptions& options, std::shared_ptr<WebEngine> engine,
               uint64_t serial, CallsHeld held, WebKitWebView* related)
    : m_host(host), m_label(options.label), m_page(options.page), m_engine(std::move(engine)),
      m_resizable(options.resizable), m_focus_on_show(options.focus), m_shadow(options.shadow),
      m_managed(options.managed), m_serial(serial), m_calls_held(held == CallsHeld::Yes)
{
    m_content = GObjectPtr<WebKitUserContentManager>::take(webkit_user_content_manager_new());
    auto add_script = [&](std::string_view source) {
        std::string text(source);
        auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        webkit_user_script_unref(script);
    };
    add_script(bridge_script());
    if (tracing())
        add_script(trace_script());
    for (auto& script : host.scripts())
        add_script(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), bridge_channel,
                                                                           nullptr);
    g_signal_connect(m_content.get(), "script-message-with-reply-received::shell", G_CALLBACK(on_message),
                     this);

    auto* settings = webkit_settings_new_with_settings(
        "enable-developer-extras",
#ifdef VM_DEVTOOLS
        TRUE,
#else
        FALSE,
#endif
        "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-html5-database", FALSE, "enable-html5-local-storage", FALSE, "enable-page-cache", FALSE,
        // Two small static pages need no GL compositing, which
        // costs a GL context per view and paints seconds late
        // where GL is software only.
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // A large picture is decoded as it is first painted, not on a thread after a first
    // frame without it: a window shown once its page has painted shows the picture.
    set_feature(settings, "LargeImageAsyncDecoding", false);
    // A related view brings its web context along.
    m_web_view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                               m_content.get(), "settings", settings, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_engine->context(),
                               "user-content-manager", m_content.get(), "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // The engine's own menu (Back, Reload, ...) has no place in these pages: Reload would
    // empty a page that cannot be loaded again, and the menu's grab would swallow a drag
    // made with the right button. The bridge cancels the page event that asks for it;
    // this refuses whatever still gets through.
    g_signal_connect(m_web_view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) noexcept { return gboolean(TRUE); }),
                     nullptr);
    if (tracing())
        trace_view_stages();
    // The page starts loading (and the engine its processes) while the window is built.
    webkit_web_view_load_uri(m_web_view, m_engine->address_of(options.page).c_str());

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    m_x11 = on_x11(GTK_WIDGET(m_window));
    // Before the window is realized: its surface's role is given once.
    if (!m_x11 && !m_managed)
        become_overlay();
    // The label doubles as the window role, by which window managers and tests tell
    // the program's windows apart.
    gtk_window_set_role(m_window, m_label.c_str());
    gtk_window_set_title(m_window, host.context().identity.product_name.c_str());
    set_icon(m_window, host.context().default_window_icon);
    gtk_window_set_decorated(m_window, options.decorations);
    gtk_window_set_accept_focus(m_window, TRUE);
    apply_hints(options);
    if (options.visible) {
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view));
    } else {
        // The engine paints only views that are on screen. A hidden window's view lives in
        // an offscreen window, which is shown when the page asks for its window: the page
        // then paints at its final size unseen, and the window shows that frame at once.
        // Until then the page loads without painting at all.
        m_stage = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(m_stage), GTK_WIDGET(m_web_view));
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    if (tracing())
        trace_window_stages();
    // A prepared window gets its X window when it is taken over: until then it is no
    // window at all to the window system.
    if (!m_calls_held)
        realize();

    apply_size_and_place(options);

    if (options.visible)
        show();
    else
        gtk_widget_show(GTK_WIDGET(m_web_view));
}

void Window::become_overlay()
{
    // On Wayland no client places, stacks or grabs for itself. An unmanaged window becomes
    // a layer-shell surface on the overlay layer, above every window and panel, over the
    // whole output that holds its place (move_to), ignoring what panels reserve; while it
    // is mapped the compositor gives it the keyboard, and the pointer whenever it is under
    // it. Where the compositor has no layer shell (GNOME) it stays an ordinary window, made
    // fullscreen on its output as it is shown.
    if (!gtk_layer_is_supported())
        return;
    gtk_layer_init_for_window(m_window);
    gtk_layer_set_namespace(m_window, m_label.c_str());
    gtk_layer_set_layer(m_window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                      GTK_LAYER_SHELL_EDGE_BOTTOM})
        gtk_layer_set_anchor(m_window, edge, TRUE);
    gtk_layer_set_exclusive_zone(m_window, -1);
    gtk_layer_set_keyboard_mode(m_window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
    m_layer = true;
}

void Window::realize()
{
    if (gtk_widget_get_realized(GTK_WIDGET(m_window)))
        return;
    gtk_widget_realize(GTK_WIDGET(m_window));
    // The rest is X11's: a Wayland surface has no override-redirect, background pixmap or
    // compositor hints.
    if (!m_x11)
        return;
    // No window manager places, stacks, tiles or focuses an unmanaged window: it is where it
    // is put, above every ordinary window, and leaves theirs (a fullscreen one, say) alone.
    if (!m_managed)
        gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(m_window)), TRUE);
    {
        // Where the window is uncovered before it has painted, the screen keeps what it
        // showed (the frozen picture, when a freeze frame stood over it) instead of
        // flashing a cleared background.
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), None);
    }

    if (!m_shadow) {
        // Compositors that draw shadows around undecorated windows skip those that carry
        // this hint.
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        long none = 0;
        Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
        XChangeProperty(display, GDK_WINDOW_XID(gdk_window), XInternAtom(display, "_COMPTON_SHADOW", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&none), 1);
    }
}

void Window::apply_hints(const WindowOptions& options)
{
    if (options.title)
        gtk_window_set_title(m_window, options.title->c_str());
    gtk_window_set_resizable(m_window, options.resizable);
    gtk_window_set_keep_above(m_window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(m_window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(m_window, options.skip_taskbar);
    gtk_window_set_focus_on_map(m_window, options.focus);
}

void Window::apply_size_and_place(const WindowOptions& options)
{
    if (options.inner_size) {
        int width = to_gtk_units(options.inner_size->first);
        int height = to_gtk_units(options.inner_size->second);
        // A window that cannot be resized takes the size its content asks for.
        gtk_widget_set_size_request(GTK_WIDGET(m_web_view), width, height);
        gtk_window_set_default_size(m_window, width, height);
        gtk_window_resize(m_window, width, height);
    }
    if (options.centered) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        // The primary monitor is the one that holds the desktop origin.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, 0, 0);
        if (!monitor)
            monitor = gdk_display_get_primary_monitor(display);
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            int scale = gdk_monitor_get_scale_factor(monitor);
            int width = 0, height = 0;
            gtk_widget_get_size_request(GTK_WIDGET(m_web_view), &width, &height);
            if (width <= 0 || height <= 0)
                gtk_window_get_default_size(m_window, &width, &height);
            // Whole physical pixels, as the window system counts them.
            long left = long(area.x) * scale + (long(area.width) * scale - long(width) * scale) / 2;
            long top = long(area.y) * scale + (long(area.height) * scale - long(height) * scale) / 2;
            gtk_window_move(m_window, int(left / scale), int(top / scale));
        }
    }
}

void Window::paint_offscreen()
{
    trace("paint offscreen " + m_label);
    if (m_stage && gtk_widget_get_parent(GTK_WIDGET(m_web_view)) == m_stage)
        gtk_widget_show_all(m_stage);
}

Window::~Window()
{
    destroy();
}

void Window::trace_view_stages()
{
    trace("window " + m_label);
    g_signal_connect(m_web_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
                         auto* self = static_cast<Window*>(data);
                         if (event == WEBKIT_LOAD_COMMITTED)
                             trace("load committed " + self->m_label);
                         else if (event == WEBKIT_LOAD_FINISHED)
                             trace("load finished " + self->m_label);
                     }),
                     this);
    g_signal_connect_after(m_web_view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) noexcept {
                               trace("drawn " + static_cast<Window*>(data)->m_label);
                               return FALSE;
                           }),
                           this);
}

void Window::trace_window_stages()
{
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept {
                         trace("mapped " + static_cast<Window*>(data)->m_label);
                         return FALSE;
                     }),
                     this);
}

void Window::destroy()
{
    if (!m_window)
        return;
    if (m_hold_retry)
        g_source_remove(std::exchange(m_hold_retry, 0u));
    stop_hold_filter();
    give_focus_back();
    if (std::exchange(m_holds_input, false))
        gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(m_window))));
    if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        !m_managed && gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
        // Moved away first, it leaves the screen at once: a compositor fades an unmapped or
        // destroyed window out, but one that is off the screen fades out unseen.
        XMoveResizeWindow(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), -64, -64, 1, 1);
        XFlush(GDK_WINDOW_XDISPLAY(gdk_window));
    }
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    g_signal_handlers_disconnect_by_data(m_web_view, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    webkit_user_content_manager_unregister_script_message_handler(m_content.get(), bridge_channel);
    gtk_widget_destroy(GTK_WIDGET(std::exchange(m_window, nullptr)));
    if (m_stage)
        gtk_widget_destroy(std::exchange(m_stage, nullptr));
    m_web_view = nullptr;
}

int Window::scale() const
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
}

void Window::show()
{
    trace("show " + m_label);
    if (m_stage && gtk_widget_get_parent(GTK_WIDGET(m_web_view)) == m_stage) {
        // The view keeps what it has painted when it moves into its window. The stage
        // stays until the window goes: the engine's accessibility objects may still
        // refer to the view's first parent.
        auto view = GObjectPtr<WebKitWebView>::ref(m_web_view);
        gtk_container_remove(GTK_CONTAINER(m_stage), GTK_WIDGET(m_web_view));
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view));
        gtk_widget_hide(m_stage);
    }
    if (!m_shown) {
        // Once the window system has mapped it, the next paint puts the page on screen.
        g_signal_connect(m_window, "map-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept {
                             auto* self = static_cast<Window*>(data);
                             if (std::exchange(self->m_painted_once, true))
                                 return FALSE;
                             // A window manager may pass over a request made before the map.
                             if (self->m_focus_on_show)
                                 self->focus();
                             self->m_mapped_at = g_get_monotonic_time();
                             auto on_screen = [self] {
                                 self->when_focused([self] {
                                     self->when_faded_in([self] {
                                         trace("painted " + self->m_label);
                                         self->m_host.window_painted(*self);
                                     });
                                 });
                             };
                             if (self->m_x11) {
                                 self->after_next_paint(on_screen);
                             } else {
                                 // The page painted at the scale of the window it was in (its
                                 // offscreen stage, or GDK's guess before the surface entered
                                 // its output): once the window has its output's scale, the
                                 // page paints again at that scale, and that frame is the one.
                                 self->when_scaled([self, on_screen] { self->after_page_paints(on_screen); });
                             }
                             return FALSE;
                         }),
                         this);
    }
    if (!m_shown)
        watch_user_input();
    if (!m_shown) {
        // Seen before the page gets it; the page's own handling is untouched.
        g_signal_connect(m_web_view, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept {
                             auto* self = static_cast<Window*>(data);
                             if (!std::exchange(self->m_pressed_once, true))
                                 self->m_host.window_pressed(*self);
                             return FALSE;
                         }),
                         this);
    }
    gtk_widget_show_all(GTK_WIDGET(m_window));
    if (!m_x11 && !m_managed && !m_layer && m_place) {
        // No layer shell: the next best cover of the output.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            if (gdk_display_get_monitor(display, i) == m_place.get())
                gtk_window_fullscreen_on_monitor(m_window, gtk_widget_get_screen(GTK_WIDGET(m_window)), i);
        }
    }
    // A window that takes the focus when it appears asks for it together with the map,
    // so that a key pressed as soon as it can be seen already reaches it.
    if (m_focus_on_show)
        focus();
    if (!std::exchange(m_shown, true))
        m_host.window_shown(*this);
}

void Window::after_next_paint(std::function<void()> done)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(m_window));
    if (!clock) {
        done();
        return;
    }
    struct Wait {
        std::weak_ptr<Window*> alive;
        std::function<void()> done;
        GdkDisplay* display;
        bool x11;
        gulong handler = 0;
    };
    auto* wait = new Wait{m_alive, std::move(done), gtk_widget_get_display(GTK_WIDGET(m_window)), m_x11};
    wait->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) noexcept {
            auto* wait = static_cast<Wait*>(data);
            auto alive = wait->alive.lock();
            auto done = std::move(wait->done);
            GdkDisplay* display = wait->display;
            bool x11 = wait->x11;
            // Frees `wait`.
            g_signal_handler_disconnect(clock, wait->handler);
            if (!alive)
                return;
            if (!x11) {
                (*alive)->when_presented(clock, std::move(done));
                return;
            }
            // What this frame drew has reached the server before anyone is told.
            gdk_display_sync(display);
            done();
        }),
        wait, [](gpointer data, GClosure*) { delete static_cast<Wait*>(data); }, GConnectFlags(0));
    gtk_widget_queue_draw(GTK_WIDGET(m_window));
}

void Window::when_presented(GdkFrameClock* clock, std::function<void()> done)
{
    // GDK has committed the frame in its own after-paint handler (connected before the
    // caller's) and holds the frame clock until the compositor's frame callback says the
    // frame has been shown: the clock's next frame is the sign that it is on screen. A
    // surface the compositor does not show (a window behind a fullscreen one on sway) gets
    // no frame callback: after a second it counts as painted all the same.
    struct Presented {
        std::weak_ptr<Window*> alive;
        std::function<void()> done;
        GObjectPtr<GdkFrameClock> clock;
        gulong handler = 0;
        guint timer = 0;

        // Called once, by whichever comes first; frees this.
        static void finish(Presented* self)
        {
            g_signal_handler_disconnect(self->clock.get(), self->handler);
            if (self->timer)
                g_source_remove(self->timer);
            auto alive = self->alive.lock();
            auto done = std::move(self->done);
            delete self;
            if (alive)
                done();
        }
    };
    auto* presented = new Presented{m_alive, std::move(done), GObjectPtr<GdkFrameClock>::ref(clock)};
    presented->handler =
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) noexcept {
                             Presented::finish(static_cast<Presented*>(data));
                         }),
                         presented);
    presented->timer = g_timeout_add(
        1000,
        [](gpointer data) noexcept -> gboolean {
            auto* presented = static_cast<Presented*>(data);
            presented->timer = 0; // removed as this returns
            Presented::finish(presented);
            return G_SOURCE_REMOVE;
        },
        presented);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

bool Window::has_place_scale() const
{
    return !m_place || scale() == gdk_monitor_get_scale_factor(m_place.get());
}

void Window::when_scaled(std::function<void()> done)
{
    // GDK learns the scale when the compositor says the surface has entered its output, a
    // moment after it is mapped; a compositor that never says so keeps the page waiting a
    // second at most.
    poll_until(&Window::has_place_scale, 5, 200, std::move(done));
}

void Window::poll_until(bool (Window::*ready)() const, guint interval_ms, int attempts,
                        std::function<void()> done)
{
    if ((this->*ready)()) {
        done();
        return;
    }
    struct Wait {
        std::weak_ptr<Window*> alive;
        bool (Window::*ready)() const;
        int attempts;
        std::function<void()> done;
        int tries = 0;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval_ms,
        [](gpointer data) noexcept -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            auto alive = wait->alive.lock();
            if (!alive)
                return G_SOURCE_REMOVE;
            if (!((*alive)->*(wait->ready))() && ++wait->tries < wait->attempts)
                return G_SOURCE_CONTINUE;
            auto done = std::move(wait->done);
            done();
            return G_SOURCE_REMOVE;
        },
        new Wait{m_alive, ready, attempts, std::move(done)},
        [](gpointer data) { delete static_cast<Wait*>(data); });
}

void Window::after_page_paints(std::function<void()> done)
{
    // The page's next frame is painted after its animation-frame callbacks and before a
    // task they queue; its update reaches this process before the answer does, and the
    // window paints it next.
    static constexpr std::string_view body =
        "await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));";
    run_then_after_next_paint(body, std::move(done));
}

void Window::run_then_after_next_paint(std::string_view body, std::function<void()> done)
{
    struct Paint {
        std::weak_ptr<Window*> alive;
        std::function<void()> done;
    };
    webkit_web_view_call_async_javascript_function(
        m_web_view, body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<Paint> paint(static_cast<Paint*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value)
                g_object_unref(value);
            if (error)
                g_error_free(error);
            auto alive = paint->alive.lock();
            if (!alive)
                return;
            (*alive)->after_next_paint(std::move(paint->done));
        },
        new Paint{m_alive, std::move(done)});
}

bool Window::has_focus() const
{
    if (!m_focus_on_show || !m_managed)
        return true;
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!gdk_window)
        return true;
    // On Wayland: the compositor has activated the toplevel, and its keys come here.
    if (!m_x11)
        return gtk_window_is_active(m_window);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(GDK_WINDOW_XDISPLAY(gdk_window), &focus, &revert);
    return focus == GDK_WINDOW_XID(gdk_window);
}

void Window::when_focused(std::function<void()> done)
{
    // Keys pressed from now on must reach the page: whoever waits on this (a freeze frame
    // holding the keyboard) lets go of it only once the window manager has given this
    // window the focus, or after half a second without it.
    poll_until(&Window::has_focus, 10, 50, std::move(done));
}

void Window::when_faded_in(std::function<void()> done)
{
    // A compositor may fade a window in as it is mapped, whatever its type or hints
    // (picom's default fade takes about a third of a second). A window that another stands
    // in front of until it is on screen (the freeze frame before the selection page) is on
    // screen in full only once that is over. On Wayland the window is a layer surface,
    // which wlroots compositors show as it is committed, with no fade: GDK calls every
    // Wayland screen composited, and the wait would only hold the page back.
    constexpr gint64 fade_in_us = 400'000;
    gint64 left = m_mapped_at + fade_in_us - g_get_monotonic_time();
    if (m_managed || !m_x11 || left <= 0 ||
        !gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(m_window)))) {
        done();
        return;
    }
    struct Wait {
        std::weak_ptr<Window*> alive;
        std::function<void()> done;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(left / 1000 + 1),
        [](gpointer data) noexcept -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            if (wait->alive.lock()) {
                auto done = std::move(wait->done);
                done();
            }
            return G_SOURCE_REMOVE;
        },
        new Wait{m_alive, std::move(done)}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void Window::replay_pointer(const std::vector<PointerEvent>& events, std::function<void()> done)
{
    for (auto& event : events) {
        if (event.type != PointerEvent::Type::Move)
            m_host.saw_user_input(event.time);
    }
    // The page's own handlers get the events as the engine would have delivered them,
    // in page pixels, at the element under each point. A frame later their effect is
    // painted; the window then paints it too.
    std::string list = json::serialize(encode_pointer_events(events));
    std::string body = "const events = " + list + R"JS(;
const names = ['pointerdown', 'pointermove', 'pointerup'];
const ratio = devicePixelRatio || 1;
let held = 0;
for (const [type, x, y, button] of events) {
  const clientX = x / ratio, clientY = y / ratio;
  if (type === 0) held |= 1 << button;
  if (type === 2) held &= ~(1 << button);
  const target = document.elementFromPoint(clientX, clientY) || document;
  target.dispatchEvent(new PointerEvent(names[type], {
    bubbles: true, cancelable: true, composed: true, view: window,
    pointerId: 1, pointerType: 'mouse', isPrimary: true,
    clientX, clientY, screenX: clientX, screenY: clientY,
    button: type === 1 ? -1 : button, buttons: held,
  }));
}
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
)JS";
    run_then_after_next_paint(body, std::move(done));
}

void Window::take_over(const WindowOptions& options)
{
    m_resizable = options.resizable;
    m_focus_on_show = options.focus;
    apply_hints(options);
    realize();
    apply_size_and_place(options);
    if (options.visible)
        show();
    // The page sizes itself once, from its viewport, when its calls are answered (the card
    // fits its picture): they wait until the view has its new size.
    int width = 0, height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(m_web_view), &width, &height);
    GtkAllocation now;
    gtk_widget_get_allocation(GTK_WIDGET(m_web_view), &now);
    if (width <= 0 || height <= 0 || (now.width == width && now.height == height)) {
        release_calls();
        return;
    }
    m_calls_held = true;
    struct Sized {
        std::weak_ptr<Window*> alive;
        int width, height;
        gulong handler = 0;
    };
    auto* sized = new Sized{m_alive, width, height};
    sized->handler = g_signal_connect_data(
        m_web_view, "size-allocate",
        G_CALLBACK(+[](GtkWidget* view, GdkRectangle* allocation, gpointer data) noexcept {
            auto* sized = static_cast<Sized*>(data);
            if (allocation->width != sized->width || allocation->height != sized->height)
                return;
            auto alive = sized->alive.lock();
            g_signal_handler_disconnect(view, sized->handler); // frees `sized`
            if (alive)
                (*alive)->release_calls();
        }),
        sized, [](gpointer data, GClosure*) { delete static_cast<Sized*>(data); }, GConnectFlags(0));
    // A window manager that will not give the size must not keep the page waiting.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 500,
        [](gpointer data) noexcept -> gboolean {
            if (auto alive = static_cast<std::weak_ptr<Window*>*>(data)->lock();
                alive && (*alive)->m_calls_held)
                (*alive)->release_calls();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Window*>(m_alive),
        [](gpointer data) { delete static_cast<std::weak_ptr<Window*>*>(data); });
}

void Window::focus()
{
    if (!m_managed) {
        hold_input();
        return;
    }
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    bool x11 = gdk_window && GDK_IS_X11_WINDOW(gdk_window);
    // The window answers the user's latest press, release or key: window managers that
    // keep new windows from taking the focus give it to one that carries that time. Where
    // none was seen here (the capture began from the tray menu), a fresh server time.
    guint32 time = m_host.user_time();
    if (!time)
        time = x11 ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(m_window, time);
    if (x11 && gtk_widget_get_mapped(GTK_WIDGET(m_window)))
        activate(time);
}

void Window::activate(uint32_t time)
{
    // An activation on the user's behalf, as a task bar asks when the user clicks a
    // window's button. Under strict focus rules (KWin's "High") a window of another
    // program than the active one gets the focus no other way, and the card is opened by
    // the user's own release on the selection.
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(gdk_window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a user's request
    event.xclient.data.l[1] = long(time);
    event.xclient.data.l[2] = 0;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

void Window::watch_user_input()
{
    auto saw = +[](GtkWidget*, GdkEvent* event, gpointer data) noexcept {
        static_cast<Window*>(data)->m_host.saw_user_input(gdk_event_get_time(event));
        return FALSE;
    };
    g_signal_connect(m_web_view, "button-press-event", G_CALLBACK(saw), this);
    g_signal_connect(m_web_view, "button-release-event", G_CALLBACK(saw), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(saw), this);
}

// Whether a key other than a modifier is down. A key that is down when the keyboard is
// taken comes up in the taker's hands, out of sight of the global hotkey, which would
// then take its next press for the held key repeating.
static bool key_other_than_modifier_down(Display* display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            KeyCode code = modifiers->modifiermap[i];
            if (code)
                keys[code / 8] = char(keys[code / 8] & ~(1 << (code % 8)));
        }
        XFreeModifiermap(modifiers);
    }
    for (char byte : keys) {
        if (byte)
            return true;
    }
    return false;
}

// Tries to take the pointer and keyboard this often while another client holds them, for
// at most the time a stalled selection gets.
static constexpr guint hold_retry_ms = 2;
static constexpr unsigned hold_attempts = 15000 / hold_retry_ms;

void Window::hold_input()
{
    if (!m_x11) {
        // Nothing to take on Wayland: the compositor gives an overlay surface with
        // exclusive keyboard interactivity the keys while it is mapped, and the pointer
        // goes to the surface under it (and stays with it while a button is down). Keys
        // go to the view.
        gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
        return;
    }
    take_focus_ahead();
    if (m_holds_input || m_hold_retry || try_hold_input())
        return;
    // A freeze frame over the window lets go of the input as it leaves the screen: the
    // window, uncovered, hears of it at once and takes the input in the same moment, so
    // that no key reaches the window that had the focus before the capture.
    if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window))) {
        gdk_window_add_filter(gdk_window, on_uncovered, this);
        m_hold_filter = gdk_window;
    }
    m_hold_tries = 0;
    m_hold_retry = g_timeout_add(
        hold_retry_ms,
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<Window*>(data);
            self->take_focus_ahead();
            if (!self->m_holds_input && !self->try_hold_input() && ++self->m_hold_tries < hold_attempts)
                return G_SOURCE_CONTINUE;
            self->m_hold_retry = 0;
            self->stop_hold_filter();
            return G_SOURCE_REMOVE;
        },
        this);
}

GdkFilterReturn Window::on_uncovered(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
{
    auto* self = static_cast<Window*>(data);
    int type = static_cast<XEvent*>(native)->type;
    if (!self->m_holds_input && (type == Expose || type == EnterNotify || type == VisibilityNotify))
        self->try_hold_input();
    return GDK_FILTER_CONTINUE;
}

void Window::take_focus_ahead()
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (m_focus_taken_from || m_holds_input || !gdk_window || !GDK_IS_X11_WINDOW(gdk_window) ||
        !gdk_window_is_viewable(gdk_window))
        return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    ::Window own = GDK_WINDOW_XID(gdk_window);
    ::Window focused = None;
    int revert = RevertToParent;
    XGetInputFocus(display, &focused, &revert);
    if (focused == own)
        return;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
    XSetInputFocus(display, own, RevertToParent, CurrentTime);
    if (gdk_x11_display_error_trap_pop(gdk_window_get_display(gdk_window)) != 0)
        return;
    // None and PointerRoot are remembered as they are: they are given back as well.
    m_focus_taken_from = focused == None ? ~0ul : focused;
    m_focus_revert = revert;
    // Keys that come by the focus go to the view, as they do once the window holds them.
    gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
    trace("takes focus " + m_label);
}

void Window::give_focus_back()
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!m_focus_taken_from || !gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return;
    ::Window previous = m_focus_taken_from == ~0ul ? None : ::Window(m_focus_taken_from);
    m_focus_taken_from = 0;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    ::Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    // Only while the focus is still this window's: the window manager or the user may
    // have moved it since (to the card, say).
    if (focused != GDK_WINDOW_XID(gdk_window))
        return;
    // The window that had it may be gone by now: the focus then falls where this window's
    // would have, and the window manager picks the next one.
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
    XSetInputFocus(display, previous, m_focus_revert, CurrentTime);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk_window_get_display(gdk_window)) != 0)
        XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
}

void Window::stop_hold_filter()
{
    if (m_hold_filter)
        gdk_window_remove_filter(std::exchange(m_hold_filter, nullptr), on_uncovered, this);
}

bool Window::try_hold_input()
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!gdk_window || !gdk_window_is_viewable(gdk_window) || !GDK_IS_X11_WINDOW(gdk_window))
        return false;
    if (key_other_than_modifier_down(GDK_WINDOW_XDISPLAY(gdk_window)))
        return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    // Held for the view's own window: what the hand does off the window (a drag past the
    // monitor's edge, its release on another monitor) goes to the page, not to the frame
    // around it.
    GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(m_web_view));
    if (gdk_seat_grab(seat, view_window ? view_window : gdk_window, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr,
                      nullptr, nullptr, nullptr) != GDK_GRAB_SUCCESS)
        return false;
    m_holds_input = true;
    // The retries end on their next turn.
    stop_hold_filter();
    // Keys go to the view, as they would in a focused window.
    gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
    // Held, the keys come here whoever has the focus: the window that had it gets it back
    // at once, and the window manager's view of the desktop is as it was before the
    // capture (a card that follows is judged against that window, as always).
    give_focus_back();
    trace("holds input " + m_label);
    return true;
}

// The card on Wayland is an ordinary xdg toplevel of fixed size (min = max), not a
// layer-shell surface. Both were tried on sway 1.7: a TOP-layer surface with on-demand
// keyboard interactivity is placed exactly (margins on the chosen output) but sway does
// not give it the keyboard when it is mapped, and loses its focus when it is switched to
// on-demand after an exclusive start; an exclusive one would keep the keyboard from every
// other window for as long as the card stays open. A fixed-size toplevel is floated by
// sway (never tiled, above the tiled windows), gets the keyboard when it is mapped, and
// moves by the compositor's own interactive move (xdg_toplevel.move, below) for the
// grip. Its place is the compositor's: centred on the focused output. GNOME and KDE treat
// it as any other window. Over a fullscreen window on sway neither kind would do: sway
// shows only the overlay layer above one, and hides a floating window behind it and
// refuses it the focus.
void Window::start_dragging()
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // The page asks after the press has happened; if the button is already up again (a
    // quick click), a move started now would wait for a release that never comes.
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    GdkModifierType buttons = GdkModifierType(0);
    if (gdk_window)
        gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK))
        return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
    // Sent now, not at the main loop's next turn: the window manager or compositor starts
    // the move from where the pointer is when it hears of it, so whatever the hand travels
    // before then is lost between the pointer and the grip.
    gdk_display_flush(display);
}

void Window::toggle_maximized()
{
    // Only a resizable window changes its size this way.
    if (!m_resizable)
        return;
    if (gtk_window_is_maximized(m_window))
        gtk_window_unmaximize(m_window);
    else
        gtk_window_maximize(m_window);
}

Result<void> Window::move_to(int x, int y)
{
    if (!m_x11) {
        // Wayland: the place only chooses the output. A layer surface covers the output
        // that holds it; an ordinary toplevel is placed by the compositor (see
        // start_dragging for the card).
        GdkMonitor* monitor = wayland_monitor_at(gtk_widget_get_display(GTK_WIDGET(m_window)), x, y);
        if (!monitor) {
            if (!m_managed)
                return Error::from("no monitor holds the place " + std::to_string(x) + ", " +
                                   std::to_string(y));
            return {};
        }
        m_place = GObjectPtr<GdkMonitor>::ref(monitor);
        if (m_layer)
            gtk_layer_set_monitor(m_window, monitor);
        return {};
    }
    int s = scale();
    gtk_window_move(m_window, x / s, y / s);
    return {};
}

Result<void> Window::resize_to(unsigned width, unsigned height)
{
    if (width == 0 || height == 0)
        return Error::from("a window cannot have a size of zero");
    // On Wayland the window takes the scale of its output once it is on it; until then
    // GDK guesses. The output that holds its place knows.
    int s = !m_x11 && m_place ? gdk_monitor_get_scale_factor(m_place.get()) : scale();
    int w = int((width + s - 1) / s), h = int((height + s - 1) / s);
    gtk_widget_set_size_request(GTK_WIDGET(m_web_view), w, h);
    gtk_window_resize(m_window, w, h);
    return {};
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept
{
    static_cast<Window*>(data)->m_host.window_lost(*static_cast<Window*>(data));
    return TRUE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) noexcept
{
    auto* self = static_cast<Window*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Pages come from the executable only; nothing navigates anywhere else, in the
        // top frame or in a subframe.
        if (uri && self->m_engine->is_own_address(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) noexcept
{
    auto* self = static_cast<Window*>(data);
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    JSCContext* context = jsc_value_get_context(value);
    std::shared_ptr<WebKitScriptMessageReply> keep_reply(webkit_script_message_reply_ref(reply),
                                                         webkit_script_message_reply_unref);
    auto keep_context = GObjectPtr<JSCContext>::ref(context);
    Reply answer_page = [keep_reply, keep_context](Result<json::Value> result) {
        auto* reply = keep_reply.get();
        if (result.is_error()) {
            webkit_script_message_reply_return_error_message(reply, result.error().text.c_str());
            return;
        }
        auto& value = result.value();
        JSCValue* answer = nullptr;
        if (value.is_string())
            answer = jsc_value_new_string(keep_context.get(), value.as_string().c_str());
        else if (value.is_null())
            answer = jsc_value_new_null(keep_context.get());
        else
            answer = jsc_value_new_from_json(keep_context.get(), json::serialize(value).c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    };
    if (self->m_calls_held)
        self->m_held_calls.emplace_back(std::move(message), std::move(answer_page));
    else
        self->m_host.page_call(*self, std::move(message), std::move(answer_page));
    return TRUE;
}

void Window::release_calls()
{
    m_calls_held = false;
    // Answering may close this window; the calls are taken out first.
    auto held = std::exchange(m_held_calls, {});
    for (auto& [message, reply] : held)
        m_host.page_call(*this, std::move(message), std::move(reply));
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) noexcept
{
    // A window whose page is gone can never be used again: close it, so that its label
    // is free for the next one.
    auto* self = static_cast<Window*>(data);
    self->m_host.window_lost(*self);
}

} // namespace vm::shell
