/*
 * Asks the X server for the default screen's active monitors and for the pointer's place on the
 * root window. Listing goes ahead only once RandR is present and new enough; monitor names then
 * cost one more request each. No state is kept between calls, and failed queries come back as
 * errors.
 */
#include "platform/x11/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <memory>
#include <string>

namespace vm::x11 {

namespace {

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

std::string atom_name(Display* display, Atom atom)
{
    if (atom == None)
        return {};
    char* name = XGetAtomName(display, atom);
    if (!name)
        return {};
    // Copied before XFree, since Xlib allocated the string.
    std::string out(name);
    XFree(name);
    return out;
}

} // namespace

Result<std::vector<Monitor>> list_monitors(Display* display)
{
    int event_base = 0;
    int error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base))
        return Error::from("the X server has no RandR extension");
    int major = 0;
    int minor = 0;
    if (!XRRQueryVersion(display, &major, &minor))
        return Error::from("the X server did not answer the RandR version query");
    // 1.4 is refused, while 1.5 and 2.0 pass.
    if (major < 1 || (major == 1 && minor < 5))
        return Error::from("the X server offers RandR " + std::to_string(major) + "." +
                           std::to_string(minor) + "; monitors need RandR 1.5");

    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> infos(
        XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
    // A null list with a count of 0 means no monitors and gives an empty result; with another
    // count, such as -1, the request failed.
    if (!infos && count != 0)
        return Error::from("the X server did not list its monitors");

    std::vector<Monitor> monitors;
    for (int i = 0; i < count; ++i) {
        const auto& info = infos.get()[i];
        // A monitor with no area covers nothing that could be grabbed.
        if (info.width <= 0 || info.height <= 0)
            continue;
        // The scale is not set here; X11Desktop::outputs fills it in afterwards.
        monitors.push_back(Monitor{
            .rect =
                Rect{info.x, info.y, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height)},
            .primary = info.primary != 0,
            .name = atom_name(display, info.name),
        });
    }
    return monitors;
}

Result<std::pair<double, double>> pointer_position(Display* display)
{
    Window root = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // False means the pointer is not on this root's screen, so the coordinates would not be
    // usable.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x,
                       &window_y, &mask))
        return Error::from("the pointer is on another screen of the display");
    return std::pair<double, double>{root_x, root_y};
}

} // namespace vm::x11
