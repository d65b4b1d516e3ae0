/*
 * Turns the messages between the application and its window process into length-prefixed frames
 * and back, and converts the structures they carry. For sending, encode_frame joins a JSON header
 * and a raw payload. For receiving, FrameReader::feed buffers the stream's bytes and next cuts
 * frames from them, whose headers can then be read with whole_at, id_at and the decode functions.
 * encode_context and decode_context have to agree on the payload's layout: the pages in list
 * order, then the icon's pixels.
 */
#include "shell/core/window_protocol.h"

#include "shell/core/call.h"
#include "shell/window_host.h"

#include <cmath>
#include <cstring>

namespace vm::shell {

// A header is a few hundred bytes; a payload at most a page's call, or an answer of the
// same order (a picture).
static constexpr uint32_t max_header_bytes = 16u << 20;
static constexpr uint32_t max_payload_bytes = max_call_bytes;

static void put_le32(std::string& out, uint32_t value)
{
    // Shifts fix the byte order whatever the machine uses: 258 (0x102) is written as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(char(value >> (8 * i)));
}

static uint32_t get_le32(const char* at)
{
    uint32_t value = 0;
    // Going through uint8_t prevents sign extension where char is signed; a byte 0xFF would
    // otherwise also set the bits above it.
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(at[i])) << (8 * i);
    return value;
}

std::string encode_frame(const json::Value& header, std::string_view payload)
{
    // The header is serialized first because its length in bytes has to precede it.
    std::string text = json::serialize(header);
    std::string frame;
    frame.reserve(8 + text.size() + payload.size());
    put_le32(frame, uint32_t(text.size()));
    put_le32(frame, uint32_t(payload.size()));
    frame += text;
    frame += payload;
    return frame;
}

// Both bounds are inclusive. With a range of 0 to 10, 3.0 gives 3, while 3.5, 11 and the text "3"
// give none.
static std::optional<int64_t> whole(const json::Value& value, int64_t min, int64_t max)
{
    if (!value.is_number())
        return std::nullopt;
    // 2^63 is one past the largest int64_t, so the upper comparison is strict, while -2^63 still
    // fits.
    double number = value.as_number();
    // In range of the type before it is converted: converting a double beyond it is
    // undefined. (NaN fails every comparison.)
    if (!(number >= -0x1p63 && number < 0x1p63) || number != std::trunc(number))
        return std::nullopt;
    auto result = int64_t(number);
    if (result < min || result > max)
        return std::nullopt;
    return result;
}

std::optional<int64_t> whole_at(const json::Value& header, std::string_view key, int64_t min, int64_t max)
{
    auto* value = header.find(key);
    return value ? whole(*value, min, max) : std::nullopt;
}

std::optional<uint64_t> id_at(const json::Value& header, std::string_view key)
{
    // The minimum of 1 rules out negative numbers, so the cast to unsigned keeps the value.
    auto id = whole_at(header, key, 1, int64_t(1) << 53);
    return id ? std::optional<uint64_t>(uint64_t(*id)) : std::nullopt;
}

// Bytes before m_start belong to frames already returned. They are dropped here and not in next,
// so taking several frames from one read moves nothing; a partly read buffer is shifted only once
// more than 1 MiB of it is used up.
void FrameReader::feed(const char* data, size_t size)
{
    // Drop what has been read before the buffer grows again.
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > (1u << 20)) {
        // m_start has to return to 0 together with the erase, or next would skip unread bytes.
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(data, size);
}

// Gives one frame per call, so frames that arrived together need repeated calls until none comes
// back. m_start advances only after a frame has been built: an incomplete frame stays buffered for
// the next feed, and a bad one fails again if asked for again.
Result<std::optional<Frame>> FrameReader::next()
{
    // This cannot wrap: m_start advances only past frames found complete in the buffer.
    size_t available = m_buffer.size() - m_start;
    if (available < 8)
        return std::optional<Frame>();
    // The lengths are checked before the body is waited for, so an oversized frame fails as soon
    // as its first 8 bytes are in and is never collected.
    uint32_t header_size = get_le32(m_buffer.data() + m_start);
    uint32_t payload_size = get_le32(m_buffer.data() + m_start + 4);
    if (header_size > max_header_bytes || payload_size > max_payload_bytes)
        return Error::from("a frame of " + std::to_string(header_size) + " + " +
                           std::to_string(payload_size) + " bytes is too large");
    // A header of 20 bytes and a payload of 5 need 33 buffered bytes, counting the two lengths.
    if (available < 8 + size_t(header_size) + payload_size)
        return std::optional<Frame>();
    const char* at = m_buffer.data() + m_start + 8;
    auto header = json::parse(std::string_view(at, header_size));
    if (header.is_error())
        return Error::from("a frame's header is no JSON: " + header.error().text);
    if (!header.value().is_object())
        return Error::from("a frame's header is no object");
    // The payload is copied out, because a later feed may move or erase the buffer.
    Frame frame{header.release_value(), std::string(at + header_size, payload_size)};
    m_start += 8 + size_t(header_size) + payload_size;
    return std::optional<Frame>(std::move(frame));
}

static json::Array strings(const std::vector<std::string>& texts)
{
    json::Array array;
    for (auto& text : texts)
        array.emplace_back(text);
    return array;
}

// The header lists the pages' keys and sizes, and the payload holds their still compressed bytes
// without separators.
WireContext encode_context(const Context& context, const std::vector<std::string>& scripts)
{
    const auto& identity = context.identity;
    json::Array operations;
    for (auto& operation : context.permissions.operations)
        operations.emplace_back(operation);
    // Without a page table this goes out as an empty list, since decode_context refuses a context
    // that has no `pages`.
    json::Array pages;
    std::string payload;
    if (context.pages) {
        for (size_t i = 0; i < context.pages->count; ++i) {
            const auto& page = context.pages->pages[i];
            pages.emplace_back(json::Object{{"key", std::string(page.key)},
                                            {"size", double(page.size)},
                                            {"plain_size", double(page.plain_size)}});
            // No offsets are sent; the reader adds up the sizes. For pages of 100 and 40 bytes,
            // the second starts at 100 and the icon at 140.
            payload.append(reinterpret_cast<const char*>(page.data), page.size);
        }
    }
    // The icon's pixels follow the pages in the payload.
    const auto& icon = context.default_window_icon;
    payload.append(reinterpret_cast<const char*>(icon.rgba.data()), icon.rgba.size());
    // The version is read back by position, three numbers and then two texts, so its order and
    // length must match decode_context.
    json::Object header{
        {"identity",
         json::Object{{"product_name", identity.product_name},
                      {"package_name", identity.package_name},
                      {"version", json::Array{double(identity.version.major), double(identity.version.minor),
                                              double(identity.version.patch), identity.version.pre_release,
                                              identity.version.build}},
                      {"identifier", identity.identifier}}},
        {"windows", strings(context.permissions.windows)},
        {"operations", std::move(operations)},
        {"scripts", strings(scripts)},
        {"pages", std::move(pages)},
        {"icon", json::Object{{"width", double(icon.width)}, {"height", double(icon.height)}}},
    };
    return {json::Value(std::move(header)), std::move(payload)};
}

namespace {

// Storage behind a received page table. The table points into entries, and those point into bytes
// and keys, so it is filled in place on the heap; a copy's pointers would still lead to the
// original.
struct OwnedPages {
    // The whole payload, icon pixels included; it must not change once entries point into it.
    std::string bytes;
    // A short string may keep its text inside the object itself, so a growing vector would
    // invalidate views into it.
    std::vector<std::string> keys;
    std::vector<EmbeddedPage> entries;
    PageTable table;
};

// A missing key and a value of another kind give the same error; an empty text is accepted.
Result<std::string> string_at(const json::Value& object, std::string_view key)
{
    auto* value = object.find(key);
    if (!value || !value->is_string())
        return Error::from("the context has no text `" + std::string(key) + "`");
    return value->as_string();
}

// One item that is no text fails the whole list, while an empty list is fine.
Result<std::vector<std::string>> strings_at(const json::Value& object, std::string_view key)
{
    auto* value = object.find(key);
    if (!value || value->kind() != json::Kind::Array)
        return Error::from("the context has no list `" + std::string(key) + "`");
    std::vector<std::string> texts;
    for (auto& item : value->as_array()) {
        if (!item.is_string())
            return Error::from("the context's list `" + std::string(key) +
                               "` holds something else than texts");
        texts.push_back(item.as_string());
    }
    return texts;
}

} // namespace

// Stops at the first missing or malformed part, so a context is returned complete or not at all.
// The payload is taken over, and the pages and icon point into it without further copies.
Result<ReceivedContext> decode_context(const json::Value& header, std::string payload)
{
    ReceivedContext received;
    auto* identity = header.find("identity");
    if (!identity || !identity->is_object())
        return Error::from("the context has no identity");
    auto& id = received.context.identity;
    id.product_name = TRY(string_at(*identity, "product_name"));
    id.package_name = TRY(string_at(*identity, "package_name"));
    id.identifier = TRY(string_at(*identity, "identifier"));
    auto* version = identity->find("version");
    if (!version || version->kind() != json::Kind::Array || version->as_array().size() != 5)
        return Error::from("the context has no version");
    auto& parts = version->as_array();
    unsigned numbers[3];
    for (int i = 0; i < 3; ++i) {
        // The limit makes the number fit an unsigned. Version 1.2.3 without further texts arrives
        // as [1, 2, 3, "", ""].
        auto number = whole(parts[i], 0, UINT32_MAX);
        if (!number)
            return Error::from("the context has no version");
        numbers[i] = unsigned(*number);
    }
    // The two texts are treated more leniently than the numbers: another kind of value counts as
    // empty.
    id.version = {numbers[0], numbers[1], numbers[2], parts[3].is_string() ? parts[3].as_string() : "",
                  parts[4].is_string() ? parts[4].as_string() : ""};

    received.context.permissions.windows = TRY(strings_at(header, "windows"));
    for (auto& operation : TRY(strings_at(header, "operations")))
        received.context.permissions.operations.insert(operation);
    received.scripts = TRY(strings_at(header, "scripts"));

    auto* pages = header.find("pages");
    if (!pages || pages->kind() != json::Kind::Array)
        return Error::from("the context has no pages");
    auto owned = std::make_shared<OwnedPages>();
    // Moved before any pointer is taken, since moving a string can change where its bytes are.
    owned->bytes = std::move(payload);
    size_t offset = 0;
    for (auto& page : pages->as_array()) {
        auto size = whole_at(page, "size", 0, INT64_MAX);
        auto plain_size = whole_at(page, "plain_size", 0, INT64_MAX);
        if (!size || !plain_size)
            return Error::from("the context has a page without its sizes");
        owned->keys.push_back(TRY(string_at(page, "key")));
        auto length = uint64_t(*size);
        // Comparing with what remains avoids a sum that a huge length could wrap. It also keeps
        // offset within the payload, so the subtraction cannot wrap: with 140 bytes and offset
        // 100, 40 passes and 41 fails.
        if (length > owned->bytes.size() - offset)
            return Error::from("the context's pages are shorter than their sizes");
        // The key stays empty until the loop after the icon sets it.
        owned->entries.push_back({{},
                                  reinterpret_cast<const unsigned char*>(owned->bytes.data()) + offset,
                                  size_t(length),
                                  size_t(*plain_size)});
        offset += length;
    }
    auto* icon = header.find("icon");
    // At most 1024 on a side, the pixels come to 4 MiB or less, so the product below cannot
    // overflow.
    auto icon_width = icon ? whole_at(*icon, "width", 0, 1024) : std::nullopt;
    auto icon_height = icon ? whole_at(*icon, "height", 0, 1024) : std::nullopt;
    if (!icon_width || !icon_height)
        return Error::from("the context has no icon size");
    auto width = unsigned(*icon_width), height = unsigned(*icon_height);
    // The icon must take up exactly the rest, at four bytes a pixel: 32 by 32 needs 4096 bytes.
    // Leftover bytes are an error too, and a 0 by 0 icon requires that none remain.
    if (size_t(width) * height * 4 != owned->bytes.size() - offset)
        return Error::from("the context's icon does not match its size");
    received.context.default_window_icon = {
        width,
        height,
        {reinterpret_cast<const uint8_t*>(owned->bytes.data()) + offset, size_t(width) * height * 4}};
    // The keys are views into their own strings, set once the vector no longer moves.
    for (size_t i = 0; i < owned->entries.size(); ++i)
        owned->entries[i].key = owned->keys[i];
    // Taken after the last push_back, because growth would move the entries.
    owned->table = {owned->entries.data(), owned->entries.size()};
    received.context.pages = &owned->table;
    // Shares ownership without naming the type; destruction still runs as OwnedPages. The
    // context's raw pointers hold only while this pointer or a copy of it lives, even if the
    // context itself is copied elsewhere.
    received.pages = owned;
    return received;
}

json::Value encode_options(const WindowOptions& options)
{
    json::Object object{
        {"label", options.label},
        {"page", options.page},
        {"visible", options.visible},
        {"decorations", options.decorations},
        {"shadow", options.shadow},
        {"resizable", options.resizable},
        {"always_on_top", options.always_on_top},
        {"skip_taskbar", options.skip_taskbar},
        {"focus", options.focus},
        {"centered", options.centered},
        {"managed", options.managed},
    };
    // Unset options are left out, and decode_options then leaves them unset as well.
    if (options.title)
        object.emplace_back("title", *options.title);
    if (options.inner_size)
        object.emplace_back("inner_size", json::Array{options.inner_size->first, options.inner_size->second});
    return json::Value(std::move(object));
}

// Only label and page are required. Another field that is missing or of the wrong kind keeps the
// default from WindowOptions and raises no error.
Result<WindowOptions> decode_options(const json::Value& value)
{
    if (!value.is_object())
        return Error::from("window options are no object");
    WindowOptions options;
    options.label = TRY(string_at(value, "label"));
    options.page = TRY(string_at(value, "page"));
    // Only a JSON boolean changes the flag; 1 or "true" leaves the default.
    auto flag = [&](std::string_view key, bool& into) {
        if (auto* item = value.find(key); item && item->kind() == json::Kind::Bool)
            into = item->as_bool();
    };
    flag("visible", options.visible);
    flag("decorations", options.decorations);
    flag("shadow", options.shadow);
    flag("resizable", options.resizable);
    flag("always_on_top", options.always_on_top);
    flag("skip_taskbar", options.skip_taskbar);
    flag("focus", options.focus);
    flag("centered", options.centered);
    flag("managed", options.managed);
    if (auto* title = value.find("title"); title && title->is_string())
        options.title = title->as_string();
    // Anything but exactly two numbers leaves the size unset, so half a size is never applied.
    if (auto* size = value.find("inner_size"); size && size->kind() == json::Kind::Array) {
        auto& pair = size->as_array();
        if (pair.size() == 2 && pair[0].is_number() && pair[1].is_number())
            options.inner_size = {{pair[0].as_number(), pair[1].as_number()}};
    }
    return options;
}

// Writes five fields per event, time included; the decoder also takes four.
json::Value encode_pointer_events(const std::vector<PointerEvent>& events)
{
    json::Array out;
    for (auto& event : events)
        out.emplace_back(json::Array{double(int(event.type)), double(event.x), double(event.y),
                                     double(event.button), double(event.time)});
    return out;
}

// One malformed event rejects the whole list, so a sequence is never returned with gaps.
Result<std::vector<PointerEvent>> decode_pointer_events(const json::Value& value)
{
    if (value.kind() != json::Kind::Array)
        return Error::from("pointer events are no list");
    std::vector<PointerEvent> events;
    for (auto& item : value.as_array()) {
        // Type, x, y, button, and the event's time where it is known.
        size_t fields = item.kind() == json::Kind::Array ? item.as_array().size() : 0;
        // Starts as the length check, then ends the loop at the first bad field.
        bool whole = fields == 4 || fields == 5;
        for (size_t i = 0; whole && i < fields; ++i) {
            auto& field = item.as_array()[i];
            // The bounds make the casts below defined: 1e9 fits an int32_t and 4294967295 is the
            // largest uint32_t. Coordinates may be negative, the time may not. NaN fails the trunc
            // comparison and infinity the bound.
            double bound = i == 4 ? 4294967295.0 : 1e9;
            whole = field.is_number() && field.as_number() == std::trunc(field.as_number()) &&
                    std::abs(field.as_number()) <= bound && (i != 4 || field.as_number() >= 0);
        }
        if (!whole)
            return Error::from("a pointer event is no list of four or five whole numbers");
        auto& f = item.as_array();
        int type = int(f[0].as_number());
        // Checked before the cast to the enum, so no other value gets into an event.
        if (type < 0 || type > 2)
            return Error::from("unknown pointer event type " + std::to_string(type));
        // [0, 10, 20, 0] becomes a press at 10, 20 with time 0, the value used when the fifth
        // field is absent.
        events.push_back(PointerEvent{PointerEvent::Type(type), int32_t(f[1].as_number()),
                                      int32_t(f[2].as_number()), int(f[3].as_number()),
                                      fields == 5 ? uint32_t(f[4].as_number()) : 0u});
    }
    return events;
}

} // namespace vm::shell
