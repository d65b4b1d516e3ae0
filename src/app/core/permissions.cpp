/*
 * Builds the list that the shell is given of what pages may ask: the labels of the windows it
 * covers and the names of the operations. make_context() puts it into the program's context, and
 * the loupe benchmark passes the same set to its harness, so a change here reaches both.
 */
#include "app/identity.h"
#include "capture/core/labels.h"

namespace vm {

// The program's own commands, such as take_shot, are not listed here; they come from
// command_table().
shell::PermissionSet page_permissions()
{
    shell::PermissionSet set;
    // The labels are the capture's shared constants, so this list follows if one of them changes
    // its text.
    set.windows = {select_label, card_label};
    // Each entry is plain text of the form area:operation, so the compiler cannot notice a
    // misspelt one. A page that starts using another shell operation needs its name added here.
    set.operations = {
        // The page's own window.
        "window:show",
        "window:focus",
        "window:close",
        "window:start-dragging",
        "window:toggle-maximize",
        // Read-only window queries.
        "window:title",
        "window:theme",
        "window:scale-factor",
        "window:inner-position",
        "window:outer-position",
        "window:inner-size",
        "window:outer-size",
        "window:is-visible",
        "window:is-focused",
        "window:is-maximized",
        "window:is-minimized",
        "window:is-fullscreen",
        "window:is-decorated",
        "window:is-resizable",
        "window:is-maximizable",
        "window:is-minimizable",
        "window:is-closable",
        "window:is-enabled",
        "window:is-always-on-top",
        "window:get-all-windows",
        "window:current-monitor",
        "window:primary-monitor",
        "window:available-monitors",
        "window:monitor-from-point",
        "window:cursor-position",
        // Web view queries.
        "webview:get-all-webviews",
        "webview:position",
        "webview:size",
        "webview:toggle-devtools",
        // Application queries.
        "app:name",
        "app:version",
        "app:identifier",
        "app:bundle-type",
        "app:shell-version",
        "app:supports-multiple-windows",
        "app:listen",
        "app:unlisten",
        // Events.
        "event:emit",
        "event:emit-to",
        "event:listen",
        "event:unlisten",
        // Utilities.
        "image:new",
        "image:size",
        "image:rgba",
        "menu:new",
        "menu:append",
        "menu:popup",
        "tray:new",
        "tray:set-icon",
        "tray:set-tooltip",
        "path:resolve-directory",
        "path:join",
        "path:dirname",
        "path:basename",
        "path:extname",
        "resources:close",
    };
    return set;
}

} // namespace vm
