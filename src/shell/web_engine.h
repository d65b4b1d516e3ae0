#pragma once

// The web engine's shared services for our windows: one ephemeral web context (pages
// keep nothing on disk) with the scheme that serves the embedded pages. Windows hold it;
// when the last window goes, it goes too and the engine's helper processes end, so an
// idle program holds no web process.

#include "gobject/gobject_ptr.h"
#include "shell/core/page_table.h"

#include <string>
#include <webkit2/webkit2.h>

namespace vm::shell {

class WebEngine {
  public:
    WebEngine(std::string scheme, const PageTable* pages);
    ~WebEngine();
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    WebKitWebContext* context() const { return m_context.get(); }
    const std::string& scheme() const { return m_scheme; }

    // The address of a page: "select.html" -> "vellumark://app/select.html".
    std::string address_of(std::string_view page) const;
    bool is_own_address(std::string_view uri) const;

  private:
    static void serve(WebKitURISchemeRequest*, gpointer self) noexcept;

    std::string m_scheme;
    const PageTable* m_pages;
    GObjectPtr<WebKitWebContext> m_context;
};

} // namespace vm::shell
