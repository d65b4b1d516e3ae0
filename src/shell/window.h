#pragma once

// One top-level window hosting one web view. The App owns it and finds it by label.

#include "platform/gtk/gobject_ptr.h"
#include "shell/app.h"

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace vm::shell {

class WebEngine;

class Window {
public:
    Window(App&, const WindowOptions&, std::shared_ptr<WebEngine>);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    // Unique for the life of the process, unlike the label or the address.
    uint64_t serial() const { return m_serial; }
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }
    int scale() const;

    // Lets the page of a hidden window paint, offscreen, before it is shown.
    void paint_offscreen();
    void show();
    void focus();
    void start_dragging();
    void toggle_maximized();
    Result<void> move_to(int x, int y);        // physical pixels
    Result<void> resize_to(unsigned w, unsigned h); // physical pixels, the content area

    // Detaches from the widget before it goes, so that nothing calls back into a
    // window that is being closed.
    void destroy();

private:
    void trace_stages();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) noexcept;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer) noexcept;
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) noexcept;
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) noexcept;

    App& m_app;
    std::string m_label;
    std::shared_ptr<WebEngine> m_engine;
    GtkWindow* m_window = nullptr; // owned by GTK as a toplevel; destroyed in destroy()
    WebKitWebView* m_web_view = nullptr;
    GtkWidget* m_stage = nullptr; // the offscreen window that holds the view until the window shows
    GObjectPtr<WebKitUserContentManager> m_content;
    bool m_resizable = true;
    bool m_focus_on_show = true;
    uint64_t m_serial;
};

} // namespace vm::shell
