// What the application and its window process say to each other: frames that survive
// any split of the stream, and the context and window options read back as they were.

#include "app/identity.h"
#include "shell/core/window_protocol.h"
#include "shell/window_host.h"

#include <algorithm>
#include <gtest/gtest.h>

// Sends frames, a context, window options and pointer events through their encoders and decoders
// and compares what comes out with what went in. Frames and the context pass through FrameReader,
// which is fed bytes and asked for whole frames; options and pointer events pass through JSON
// text, so that they are tested in the form they have when written out. Malformed input must give
// an error. The page table declared here supplies real pages for the context test.
extern const vm::shell::PageTable vellumark_pages;

using namespace vm;
using namespace vm::shell;

TEST(WindowProtocol, FramesArriveWholeHoweverTheStreamIsCut)
{
    std::string payload(300000, 'A');
    payload += "\xc3\xa9\x00\xff";
    std::string stream =
        encode_frame(json::Object{{"call", 7.0}, {"label", "select"}}, payload) +
        encode_frame(json::Object{{"event", "shown"}}) +
        encode_frame(json::Object{{"answer", 7.0}, {"text", true}}, "data:image/png;base64,");
    // A frame starts with eight bytes before its header, so pieces of 1 and 7 cut even that start
    // in two. 65536 is less than the first payload, which then spans several feeds, and the full
    // size brings all three frames in one feed.
    for (size_t piece : {size_t(1), size_t(7), size_t(65536), stream.size()}) {
        FrameReader reader;
        std::vector<Frame> frames;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
            // One feed may complete several frames or none, so the reader is emptied after each.
            // An empty value means that more bytes are needed, which is not an error.
            for (;;) {
                auto next = reader.next();
                ASSERT_FALSE(next.is_error()) << next.error().text;
                if (!next.value())
                    break;
                frames.push_back(std::move(*next.value()));
            }
        }
        ASSERT_EQ(frames.size(), 3u) << piece;
        EXPECT_EQ(frames[0].header.find("label")->as_string(), "select");
        EXPECT_EQ(frames[0].payload, payload);
        EXPECT_EQ(frames[1].header.find("event")->as_string(), "shown");
        EXPECT_EQ(frames[1].payload, "");
        EXPECT_EQ(frames[2].payload, "data:image/png;base64,");
    }
}

TEST(WindowProtocol, BytesThatAreNoFrameEndTheStream)
{
    // The lengths contain zero bytes, so each string is given its size; otherwise it would end at
    // the first of them. The first row has no header bytes at all: it must be refused on its
    // announced length, not kept waiting for more. The others announce 3 and 2 bytes and deliver
    // them.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"header too large", std::string("\xff\xff\xff\x7f\x00\x00\x00\x00", 8)},
        {"header not JSON", std::string("\x03\x00\x00\x00\x00\x00\x00\x00{{{", 11)},
        {"header not an object", std::string("\x02\x00\x00\x00\x00\x00\x00\x00[]", 10)},
    };
    for (auto& c : cases) {
        FrameReader reader;
        reader.feed(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(reader.next().is_error()) << c.name;
    }
}

TEST(WindowProtocol, TheContextArrivesWithItsPages)
{
    Context sent;
    sent.identity = {product_name, package_name, parse_version("0.1.0-beta.2+7").value(), app_identifier};
    sent.pages = &vellumark_pages;
    sent.permissions = page_permissions();
    // Two pixels by one, at four bytes a pixel: 2 * 1 * 4 = 8 bytes, all different so that a
    // changed order shows.
    const uint8_t icon[] = {1, 2, 3, 4, 5, 6, 7, 8};
    sent.default_window_icon = {2, 1, icon};
    auto wire = encode_context(sent, {"window.shell.extra = 1;"});
    auto frame = encode_frame(wire.header, wire.payload);
    FrameReader reader;
    reader.feed(frame.data(), frame.size());
    auto read = reader.next();
    ASSERT_TRUE(!read.is_error() && read.value());
    // The payload is moved out of the frame, so the frame's payload must not be read after this.
    auto received = decode_context(read.value()->header, std::move(read.value()->payload));
    ASSERT_FALSE(received.is_error()) << received.error().text;

    auto& got = received.value().context;
    EXPECT_EQ(got.identity.product_name, sent.identity.product_name);
    EXPECT_EQ(got.identity.package_name, sent.identity.package_name);
    EXPECT_EQ(got.identity.identifier, sent.identity.identifier);
    EXPECT_EQ(got.identity.version.minor, 1u);
    EXPECT_EQ(got.identity.version.pre_release, "beta.2");
    EXPECT_EQ(got.identity.version.build, "7");
    EXPECT_EQ(got.permissions.windows, sent.permissions.windows);
    EXPECT_EQ(got.permissions.operations, sent.permissions.operations);
    EXPECT_EQ(received.value().scripts, std::vector<std::string>{"window.shell.extra = 1;"});
    // The received table is asked by path and must give the same content as the built-in one; an
    // unknown path must still fail.
    for (const char* key : {"/select.html", "/card.html"}) {
        auto page = got.pages->load(key);
        ASSERT_FALSE(page.is_error()) << key;
        EXPECT_EQ(page.value(), vellumark_pages.load(key).value()) << key;
    }
    EXPECT_TRUE(got.pages->load("/nope.html").is_error());
    EXPECT_EQ(got.default_window_icon.width, 2u);
    EXPECT_EQ(got.default_window_icon.height, 1u);
    EXPECT_TRUE(std::ranges::equal(got.default_window_icon.rgba, icon));
}

TEST(WindowProtocol, WindowOptionsArriveAsGiven)
{
    WindowOptions select;
    select.label = "select";
    select.page = "select.html";
    select.visible = false;
    select.decorations = false;
    select.shadow = false;
    select.resizable = false;
    select.always_on_top = true;
    select.skip_taskbar = true;
    select.managed = false;
    WindowOptions card;
    card.label = "card";
    card.page = "card.html";
    card.title = "Vellumark";
    card.inner_size = {{520.5, 372.25}};
    card.centered = true;
    for (auto& options : {select, card}) {
        // Both sizes, 520.5 and 372.25, are exact in binary, so they can be compared with == after
        // the trip through text.
        auto back = decode_options(json::parse(json::serialize(encode_options(options))).value());
        ASSERT_FALSE(back.is_error()) << back.error().text;
        auto& got = back.value();
        EXPECT_EQ(got.label, options.label);
        EXPECT_EQ(got.page, options.page);
        EXPECT_EQ(got.title, options.title);
        EXPECT_EQ(got.inner_size, options.inner_size);
        // Both tuples must list the flags in the same order; a flag added to WindowOptions is
        // checked only once it is in both.
        EXPECT_EQ(std::tuple(got.visible, got.decorations, got.shadow, got.resizable, got.always_on_top,
                             got.skip_taskbar, got.focus, got.centered, got.managed),
                  std::tuple(options.visible, options.decorations, options.shadow, options.resizable,
                             options.always_on_top, options.skip_taskbar, options.focus, options.centered,
                             options.managed))
            << options.label;
    }
    EXPECT_TRUE(decode_options(json::Value(json::Object{{"page", "x.html"}})).is_error());
}

TEST(WindowProtocol, PointerEventsArriveAsGivenAndBadOnesAreRefused)
{
    // Covers a negative coordinate, an event without its last value, and 4294967295, the largest
    // 32-bit unsigned number; one more, 4294967296, is among the refused texts below.
    std::vector<PointerEvent> events{{PointerEvent::Type::Down, -5, 7, 2, 1},
                                     {PointerEvent::Type::Move, 3840, 2160, 0},
                                     {PointerEvent::Type::Up, 0, 0, 2, 4294967295u}};
    auto back = decode_pointer_events(json::parse(json::serialize(encode_pointer_events(events))).value());
    ASSERT_FALSE(back.is_error()) << back.error().text;
    EXPECT_EQ(back.value(), events);

    // Each text is valid JSON, as the loop asserts first, so the refusal comes from the decoder:
    // wrong length, unknown type, a fraction, a string or a number out of range.
    for (const char* bad :
         {"{}", "[[0,1,2]]", "[[3,1,2,0]]", "[[0,1.5,2,0]]", "[[0,\"1\",2,0]]", "[[0,1e12,2,0]]",
          "[[0,1,2,0,-1]]", "[[0,1,2,0,4294967296]]", "[[0,1,2,0,5,6]]"}) {
        auto value = json::parse(bad);
        ASSERT_FALSE(value.is_error()) << bad;
        EXPECT_TRUE(decode_pointer_events(value.value()).is_error()) << bad;
    }
}
