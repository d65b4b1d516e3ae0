#include "shell/web_engine.h"

#include "shell/program_folders.h"

#include <optional>
#include <string>

namespace vm::shell {

// Pages may run their own inline style and script and show pictures given as data
// addresses; nothing else, and nothing from anywhere else: no fetch, image, frame, font
// or form target. The bridge talks over the engine's message channel, which no policy
// governs.
static constexpr const char* page_policy = "default-src 'none'; script-src 'unsafe-inline'; "
                                           "style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                                           "form-action 'none'; frame-ancestors 'none'";

// The folder of our extension to the web processes (web_process_extension.cpp): beside
// this executable (a build folder), else where it is installed relative to this one (an
// install under any prefix), else where it was configured to be installed. Without it,
// the pages work all the same.
static std::optional<std::string> web_extension_folder()
{
    for (auto& folder : program_folders("web-extensions", VM_WEB_EXTENSION_RELATIVE, VM_WEB_EXTENSION_DIR)) {
        if (g_file_test((folder + "/" VM_WEB_EXTENSION).c_str(), G_FILE_TEST_IS_REGULAR))
            return folder;
    }
    return std::nullopt;
}

WebEngine::WebEngine(std::string scheme, const PageTable* pages) : m_scheme(std::move(scheme)), m_pages(pages)
{
    m_context = GObjectPtr<WebKitWebContext>::take(webkit_web_context_new_ephemeral());
    // Two short-lived windows need no page cache, and a document viewer keeps no
    // spare web process around.
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Set before the first page starts the first web process, which reads it once.
    if (auto folder = web_extension_folder())
        webkit_web_context_set_web_extensions_directory(m_context.get(), folder->c_str());
    webkit_web_context_register_uri_scheme(m_context.get(), m_scheme.c_str(), serve, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, m_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, m_scheme.c_str());
}

WebEngine::~WebEngine() = default;

std::string WebEngine::address_of(std::string_view page) const
{
    return m_scheme + "://app" + PageTable::key_for_path(page);
}

bool WebEngine::is_own_address(std::string_view uri) const
{
    auto prefix = m_scheme + "://app/";
    return uri.substr(0, prefix.size()) == prefix;
}

void WebEngine::serve(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    auto* self = static_cast<WebEngine*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = self->m_pages ? self->m_pages->load(PageTable::key_for_path(path ? path : ""))
                              : Result<std::string>(Error::from("no pages"));
    if (page.is_error()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().text.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* text = new std::string(page.release_value());
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    auto stream = GObjectPtr<GInputStream>::take(g_memory_input_stream_new_from_bytes(bytes));
    auto response = GObjectPtr<WebKitURISchemeResponse>::take(
        webkit_uri_scheme_response_new(stream.get(), gint64(g_bytes_get_size(bytes))));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
    // The policy travels as a header, so that the pages are served exactly as written.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", page_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    g_bytes_unref(bytes);
}

} // namespace vm::shell
