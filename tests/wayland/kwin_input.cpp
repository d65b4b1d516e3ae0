// The tests' pointer and keyboard on KWin, for scripts, through KWin's fake-input protocol
// (offered to any client where KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Reads
// one command a line from standard input and answers "ok" once KWin has handled it, or
// "error: ..." for a line it cannot do.
//   move X Y           to a place in the desktop's layout, in logical pixels
//   glide X Y STEPS    there in STEPS even moves
//   press | release    the left button
//   key CODE[+CODE...] presses the keys in order and lets go in reverse (evdev codes:
//                      1 Esc, 28 Enter, 29 Ctrl, 42 Shift)
// It ends at the end of its input.

#include "wayland/fake-input-client-protocol.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <linux/input-event-codes.h>
#include <sstream>
#include <string>
#include <vector>
#include <wayland-client.h>

namespace {

org_kde_kwin_fake_input* fake_input = nullptr;

void announce(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) noexcept
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void withdraw(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener registry_listener = {.global = announce, .global_remove = withdraw};

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin_input: cannot connect to the Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    wl_display_roundtrip(display);
    if (!fake_input) {
        std::fprintf(stderr, "kwin_input: KWin offers no fake input (version 4); start it with "
                             "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "vellumark tests", "the tests' input");
    double at_x = 0, at_y = 0;
    auto move = [&](double x, double y) {
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
        at_x = x;
        at_y = y;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, codes;
        words >> command;
        int x = 0, y = 0, steps = 0;
        bool done = true;
        if (command == "move" && words >> x >> y) {
            move(x, y);
        } else if (command == "glide" && words >> x >> y >> steps && steps > 0) {
            double const from_x = at_x, from_y = at_y;
            for (int i = 1; i <= steps; ++i) {
                move(from_x + (x - from_x) * i / steps, from_y + (y - from_y) * i / steps);
                wl_display_roundtrip(display);
            }
        } else if (command == "press" || command == "release") {
            org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, command == "press" ? 1 : 0);
        } else if (command == "key" && words >> codes) {
            std::vector<int> keys;
            std::istringstream parts(codes);
            for (std::string part; std::getline(parts, part, '+');)
                keys.push_back(std::atoi(part.c_str()));
            for (int k : keys) {
                org_kde_kwin_fake_input_keyboard_key(fake_input, uint32_t(k), 1);
                wl_display_roundtrip(display);
            }
            for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
                org_kde_kwin_fake_input_keyboard_key(fake_input, uint32_t(*k), 0);
                wl_display_roundtrip(display);
            }
        } else {
            done = false;
        }
        if (!done) {
            std::printf("error: cannot do %s\n", line.c_str());
        } else {
            wl_display_roundtrip(display);
            std::printf("ok\n");
        }
        std::fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
