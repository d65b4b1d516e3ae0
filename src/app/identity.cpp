/*
 * Fills the one context the shell is built from with constants and data linked into the program,
 * reading no file.
 */
#include "app/identity.h"

#include "app/default_icon.h"

extern const vm::shell::PageTable vellumark_pages;

namespace vm {

Result<shell::Context> make_context()
{
    shell::Context context;
    context.identity.product_name = product_name;
    context.identity.package_name = package_name;
    // The only step that can fail: a malformed version text returns its error from here.
    context.identity.version = TRY(shell::parse_version(version_text));
    context.identity.identifier = app_identifier;
    // 32 * 32 pixels of 4 bytes make the array's 4096; sizeof works because the header declares
    // that bound.
    context.default_window_icon = {32, 32, {vellumark_default_icon_rgba, sizeof vellumark_default_icon_rgba}};
    context.pages = &vellumark_pages;
    context.permissions = page_permissions();
    return context;
}

} // namespace vm
