/*
 * Asks sway over its IPC socket for the window tree and turns that into rectangles of the visible
 * windows. read_sway_tree fetches the JSON text, sway_windows parses it and walks the containers,
 * and to_desktop_pixels scales the result from an output's logical coordinates to its place in the
 * desktop's pixels. The three share no state; each takes plain values, so parsing and scaling work
 * without a running sway. Failures of the socket or the parser come back as errors, while nodes
 * lacking the needed members are passed over.
 */
#include "platform/wayland/sway_windows.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <json-glib/json-glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vm::wayland {

namespace {

// An array and not a string literal, so that sizeof gives the 6 bytes on the wire without a
// closing zero.
constexpr char ipc_magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t ipc_get_tree = 4;
// sway answers at once; one that does not must not hold the capture.
constexpr int answer_limit_ms = 500;

// Keeps the kinds apart during the walk, so that the final order does not depend on where the tree
// happens to list them.
struct Walk {
    std::vector<Rect> tiled;
    std::vector<Rect> floating;
    std::vector<Rect> fullscreen;
};

int64_t member_int(JsonObject* object, const char* name)
{
    return json_object_has_member(object, name) ? json_object_get_int_member(object, name) : 0;
}

// Null stands for both a missing member and one of another type, so callers have one case to test.
JsonArray* member_array(JsonObject* object, const char* name)
{
    JsonNode* node = json_object_get_member(object, name);
    return node && JSON_NODE_HOLDS_ARRAY(node) ? json_node_get_array(node) : nullptr;
}

// Visits the tree depth first and adds one rectangle for each visible view. `floating` is
// inherited: a view nested inside a floating container counts as floating although it sits in a
// plain "nodes" list.
void walk(JsonObject* node, bool floating, Walk& found)
{
    JsonArray* children = member_array(node, "nodes");
    JsonArray* floating_children = member_array(node, "floating_nodes");
    bool const leaf = (!children || json_array_get_length(children) == 0) &&
                      (!floating_children || json_array_get_length(floating_children) == 0);
    const char* type =
        json_object_has_member(node, "type") ? json_object_get_string_member(node, "type") : "";
    // A view is a container with no children; an empty workspace is not one.
    if (leaf && type && (std::strcmp(type, "con") == 0 || std::strcmp(type, "floating_con") == 0)) {
        bool const visible =
            json_object_has_member(node, "visible") && json_object_get_boolean_member(node, "visible");
        JsonNode* rect_node = json_object_get_member(node, "rect");
        // A leaf without a "visible" member counts as hidden, as does a view sway reports as not
        // visible, such as one behind another tab.
        if (!visible || !rect_node || !JSON_NODE_HOLDS_OBJECT(rect_node))
            return;
        JsonObject* rect = json_node_get_object(rect_node);
        int64_t const width = member_int(rect, "width"), height = member_int(rect, "height");
        if (width <= 0 || height <= 0)
            return;
        // sway leaves the title bar out of the rectangle; it lies right above it.
        JsonNode* deco_node = json_object_get_member(node, "deco_rect");
        int64_t const title =
            deco_node && JSON_NODE_HOLDS_OBJECT(deco_node)
                ? std::max<int64_t>(0, member_int(json_node_get_object(deco_node), "height"))
                : 0;
        // The rectangle grows upwards by the title bar: y 30 and height 570 with a title of 24
        // become y 6 and height 594, so the bottom edge stays at 600. Without a title bar nothing
        // changes.
        Rect const placed{int32_t(member_int(rect, "x")), int32_t(member_int(rect, "y") - title),
                          uint32_t(width), uint32_t(height + title)};
        // Fullscreen goes before floating: a floating window made fullscreen is listed with the
        // fullscreen ones.
        if (member_int(node, "fullscreen_mode") != 0)
            found.fullscreen.push_back(placed);
        else
            (floating ? found.floating : found.tiled).push_back(placed);
        return;
    }
    // The scratchpad's windows lie on an output of sway's own and never show.
    if (type && std::strcmp(type, "output") == 0 && json_object_has_member(node, "name") &&
        std::strcmp(json_object_get_string_member(node, "name"), "__i3") == 0)
        return;
    for (JsonArray* list : {children, floating_children}) {
        if (!list)
            continue;
        for (guint i = 0; i < json_array_get_length(list); ++i) {
            JsonNode* child = json_array_get_element(list, i);
            if (JSON_NODE_HOLDS_OBJECT(child))
                walk(json_node_get_object(child), floating || list == floating_children, found);
        }
    }
}

Result<void> send_all(int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // One send may take only part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL turns a closed socket into an error here; otherwise SIGPIPE would end the
        // program.
        ssize_t const sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return Error::from(std::string("cannot write to sway: ") + std::strerror(errno));
        bytes += sent;
        size -= size_t(sent);
    }
    return {};
}

Result<void> receive_all(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    // For a size of 0 nothing is read, so an empty payload is not mistaken for a closed socket.
    while (size > 0) {
        ssize_t const got = recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return Error::from("sway closed its socket");
        // A time limit that runs out ends here too, since recv then fails with EAGAIN.
        if (got < 0)
            return Error::from(std::string("sway did not answer: ") + std::strerror(errno));
        bytes += got;
        size -= size_t(got);
    }
    return {};
}

// Closes the descriptor on whichever return ends the exchange. It must not be copied, as each copy
// would close the same descriptor.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

Result<std::vector<Rect>> sway_windows(std::string_view tree)
{
    JsonParser* parser = json_parser_new();
    GError* error = nullptr;
    // The length is passed along because a string_view need not end in a zero.
    bool const parsed = json_parser_load_from_data(parser, tree.data(), gssize(tree.size()), &error);
    if (!parsed) {
        std::string text = "sway's tree is not JSON: ";
        // The message is copied into `text` before the error that owns it is freed.
        text += error ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(parser);
        return Error::from(text);
    }
    JsonNode* root = json_parser_get_root(parser);
    if (!root || !JSON_NODE_HOLDS_OBJECT(root)) {
        g_object_unref(parser);
        return Error::from("sway's tree is not an object");
    }
    Walk found;
    walk(json_node_get_object(root), false, found);
    // The nodes belong to the parser, so it must live until the walk is over; the rectangles are
    // copies and stay valid.
    g_object_unref(parser);

    // Tiled windows come first, then floating, then fullscreen, each group in the order the tree
    // gave.
    std::vector<Rect> windows = std::move(found.tiled);
    windows.insert(windows.end(), found.floating.begin(), found.floating.end());
    windows.insert(windows.end(), found.fullscreen.begin(), found.fullscreen.end());
    return windows;
}

std::vector<Rect> to_desktop_pixels(const std::vector<Rect>& windows, Rect logical_output,
                                    Rect desktop_output)
{
    // An output without an area has no scale, and dividing by it must be avoided.
    if (logical_output.width == 0 || logical_output.height == 0)
        return {};
    double const sx = double(desktop_output.width) / logical_output.width;
    double const sy = double(desktop_output.height) / logical_output.height;
    // Edges are rounded, not sizes, so windows that touch still touch after scaling. At 1.5,
    // windows 0 to 101 and 101 to 202 become 0 to 152 and 152 to 303; rounding the width 101 by
    // itself would give 152 twice and an overlap of one pixel.
    auto x_of = [&](int64_t x) {
        return int64_t(std::lround((x - logical_output.x) * sx)) + desktop_output.x;
    };
    auto y_of = [&](int64_t y) {
        return int64_t(std::lround((y - logical_output.y) * sy)) + desktop_output.y;
    };
    std::vector<Rect> placed;
    placed.reserve(windows.size());
    for (auto const& window : windows) {
        int64_t const left = x_of(window.x), top = y_of(window.y);
        // Added in 64 bits, for x may be negative: -100 plus a width of 40 is -60, where unsigned
        // 32-bit arithmetic would give 4294967236.
        int64_t const right = x_of(int64_t(window.x) + window.width);
        int64_t const bottom = y_of(int64_t(window.y) + window.height);
        // Nothing is clipped: a window reaching beyond the output keeps its full size.
        placed.push_back(Rect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)});
    }
    return placed;
}

Result<std::string> read_sway_tree()
{
    const char* path = std::getenv("SWAYSOCK");
    if (!path || !*path)
        return Error::from("SWAYSOCK is not set");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A length equal to the array's is refused as well, since the closing zero needs a byte; the
    // copy below relies on this check.
    if (std::strlen(path) >= sizeof address.sun_path)
        return Error::from("SWAYSOCK is too long");
    std::strcpy(address.sun_path, path);

    Socket socket_fd{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket_fd.fd < 0)
        return Error::from(std::string("cannot make a socket: ") + std::strerror(errno));
    // 500 ms are 500000 microseconds; tv_usec must stay below 1000000, so a limit of a second or
    // more would have to use tv_sec. Set before connect(), which on Linux heeds the send limit
    // too. It applies to each wait, not to the whole exchange.
    timeval limit{.tv_sec = 0, .tv_usec = answer_limit_ms * 1000};
    setsockopt(socket_fd.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket_fd.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(socket_fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Error::from(std::string("cannot reach sway: ") + std::strerror(errno));

    // A message is the magic, the payload's length and the message's type, both in the
    // machine's own byte order, and the payload.
    char header[sizeof ipc_magic + 8];
    std::memcpy(header, ipc_magic, sizeof ipc_magic);
    // Length 0, as the request has no payload, then the type. The header is 6 + 8 = 14 bytes.
    uint32_t const fields[2] = {0, ipc_get_tree};
    std::memcpy(header + sizeof ipc_magic, fields, sizeof fields);
    TRY(send_all(socket_fd.fd, header, sizeof header));

    TRY(receive_all(socket_fd.fd, header, sizeof header));
    uint32_t answer[2];
    // Copied out, since the numbers start at byte 6, where a uint32_t is not aligned.
    std::memcpy(answer, header + sizeof ipc_magic, sizeof answer);
    if (std::memcmp(header, ipc_magic, sizeof ipc_magic) != 0 || answer[1] != ipc_get_tree)
        return Error::from("sway answered something else than its tree");
    // answer[0] is the payload's length, so the string is made exactly that long before it is
    // filled.
    std::string tree(answer[0], '\0');
    TRY(receive_all(socket_fd.fd, tree.data(), tree.size()));
    return tree;
}

} // namespace vm::wayland
