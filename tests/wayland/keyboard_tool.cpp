// The tests' keyboard, for scripts: one virtual keyboard that stays for as long as the tool
// runs, as a user's does. Reads one command a line from standard input:
//   press KEYS    presses and releases KEYS, such as ctrl+shift+s or Escape
// and answers "ok T" once the compositor has handled it, where T is the CLOCK_MONOTONIC
// time in nanoseconds at which the last key went down, or "error: ..." for a line it cannot
// do. It ends at the end of its input.

#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// Connects to the compositor, creates a virtual keyboard with a US keymap and then plays key
// combinations read from standard input. The registry callback fills these pointers during the
// first roundtrip, and one still null afterwards was not offered, which ends the tool. One keymap
// serves both sides: its text goes to the compositor, and Keyboard uses it to turn names into
// keycodes and to work out the modifiers. The keymap has to be sent before the first key.
struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) noexcept
{
    auto* globals = static_cast<Globals*>(data);
    // The first object of each kind is kept and later ones are ignored. Version 1 is asked for
    // whatever newer version is announced.
    if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) && !globals->manager)
        globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (!std::strcmp(interface, wl_seat_interface.name) && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

// Removals are ignored, but the handler must exist: libwayland aborts on an event whose listener
// entry is null.
void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener registry_listener = {
    .global = on_global,
    .global_remove = on_global_remove,
};

// Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
int64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Finds keys by name and sends them, following the modifier state itself because a virtual
// keyboard's client has to report modifiers. The display and the device stay main's to close.
class Keyboard {
  public:
    Keyboard(wl_display* display, zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap)
        : m_display(display), m_keyboard(keyboard), m_keymap(keymap), m_state(xkb_state_new(keymap))
    {
    }

    // The key that gives `name` at its first level; a few modifiers go by short names.
    std::optional<xkb_keycode_t> key_for(std::string name) const
    {
        if (name == "ctrl")
            name = "Control_L";
        else if (name == "shift")
            name = "Shift_L";
        else if (name == "alt")
            name = "Alt_L";
        else if (name == "super")
            name = "Super_L";
        // Exact spelling goes first because case matters in keysym names: a and A differ. The
        // second try lets escape find Escape.
        xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (sym == XKB_KEY_NoSymbol)
            sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
        if (sym == XKB_KEY_NoSymbol)
            return std::nullopt;
        // Only unshifted symbols of the first layout count, so A or exclam finds no key; the
        // caller writes shift+a or shift+1.
        for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap); code <= xkb_keymap_max_keycode(m_keymap);
             ++code) {
            const xkb_keysym_t* syms = nullptr;
            int count = xkb_keymap_key_get_syms_by_level(m_keymap, code, 0, 0, &syms);
            for (int i = 0; i < count; ++i)
                if (syms[i] == sym)
                    return code;
        }
        return std::nullopt;
    }

    // Sends one key and the modifiers it leaves; answers when it went.
    int64_t send(xkb_keycode_t code, bool down)
    {
        int64_t const at = now_ns();
        // XKB keycodes are the evdev codes plus 8, and the protocol wants evdev: Escape is 9 here
        // and is sent as 1. The time is in milliseconds, cut to 32 bits.
        zwp_virtual_keyboard_v1_key(m_keyboard, uint32_t(at / 1000000), code - 8,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // Updated before serializing, so that the modifiers sent already include this key: after
        // ctrl goes down, the next key is read with Control held.
        xkb_state_update_key(m_state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard,
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
        // Without this the requests could wait in the client's buffer, and the time returned would
        // be earlier than the real sending.
        wl_display_flush(m_display);
        return at;
    }

  private:
    wl_display* m_display;
    zwp_virtual_keyboard_v1* m_keyboard;
    xkb_keymap* m_keymap;
    xkb_state* m_state;
};

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "keyboard_tool: cannot connect to the compositor\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    // The registry's announcements arrive before this returns, so the pointers can be judged right
    // after it.
    wl_display_roundtrip(display);
    if (!globals.manager || !globals.seat) {
        std::fprintf(stderr, "keyboard_tool: the compositor offers no zwp_virtual_keyboard_manager_v1\n");
        return 1;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{};
    names.layout = "us";
    xkb_keymap* keymap =
        context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) {
        std::fprintf(stderr, "keyboard_tool: cannot make a keymap\n");
        return 1;
    }
    // The terminating null is counted, so it is both written and included in the size announced.
    size_t const size = std::strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    // A short write counts as a failure too, since the compositor would read a truncated keymap.
    if (fd < 0 || write(fd, text, size) != ssize_t(size)) {
        std::fprintf(stderr, "keyboard_tool: cannot hand the keymap over\n");
        return 1;
    }
    auto* device = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
    zwp_virtual_keyboard_v1_keymap(device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    wl_display_roundtrip(display);
    close(fd);
    std::free(text);
    Keyboard keyboard(display, device, keymap);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, keys;
        words >> command >> keys;
        std::vector<xkb_keycode_t> codes;
        bool known = command == "press" && !keys.empty();
        // Runs up to and including the size, so a trailing + yields an empty name to look up
        // instead of being dropped. For ctrl+shift+s the names end at 4, 10 and 12, and start then
        // becomes 13, past the size of 12.
        for (size_t start = 0; known && start <= keys.size();) {
            size_t end = keys.find('+', start);
            if (end == std::string::npos)
                end = keys.size();
            auto code = keyboard.key_for(keys.substr(start, end - start));
            known = code.has_value();
            if (known)
                codes.push_back(*code);
            start = end + 1;
        }
        // Every name is resolved before any key is sent, so a refused line leaves nothing held
        // down.
        if (!known) {
            std::printf("error: cannot do %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        // Overwritten by each press, so it ends as the time of the last key down, after the
        // modifiers.
        int64_t pressed = 0;
        for (auto code : codes)
            pressed = keyboard.send(code, true);
        // Released in reverse, so the modifiers outlast the key they apply to: s, then shift, then
        // ctrl.
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            keyboard.send(*it, false);
        // Returns once the compositor has processed the requests above, which is what the answer
        // promises.
        wl_display_roundtrip(display);
        std::printf("ok %lld\n", static_cast<long long>(pressed));
        // Output to a pipe is buffered, and a script waiting for the answer would hang without the
        // flush.
        std::fflush(stdout);
    }
    zwp_virtual_keyboard_v1_destroy(device);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
