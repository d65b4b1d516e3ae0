/*
 * Paints a synthetic desktop screenshot into an RGBA buffer: a noisy, photograph-like scene on the
 * left half, a window full of text on the right half, and a taskbar across the bottom. The
 * painters share one buffer through Picture and run in a fixed order, later ones covering earlier
 * ones. Each painter seeds its own Random from the caller's seed, so its random choices do not
 * depend on how many numbers another painter drew. Within a painter the order of the draws
 * matters, because each one moves the generator on.
 */
#include "desktop_picture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vm::bench {

namespace {

// A small, fast, reproducible generator (SplitMix64).
struct Random {
    uint64_t state;
    // Adding, removing or reordering a call changes everything painted later from the same Random,
    // and so the picture that a seed stands for.
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be above zero because it is the divisor; callers with a computed
    // range pass it through max(1, ...).
    int below(int n) { return int(next() % uint64_t(n)); }
    // Keeps the top 53 bits, which a double holds exactly, so the result is at least 0 and stays
    // below 1.
    double unit() { return double(next() >> 11) / double(1ull << 53); }
};

// Depends on its arguments alone, so a pixel's grain is the same in whatever order pixels are
// visited, and it uses up no number from Random.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x85EBCA6Bu;
    return h ^ (h >> 16);
}

// The clamp comes before the cast because converting a double outside the range of uint8_t is
// undefined. Fractions are cut off, not rounded.
uint8_t clamp_byte(double v)
{
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

// Holds a reference, so the DesktopPicture must outlive it and its pixels must already be
// allocated.
struct Picture {
    DesktopPicture& p;
    // Does not check bounds: the caller must keep x and y inside the picture. fill and blend do
    // their own clipping.
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b)
    {
        uint8_t* px = p.rgba.data() + (size_t(y) * p.width + x) * 4;
        px[0] = r;
        px[1] = g;
        px[2] = b;
        px[3] = 255;
    }
    // x1 and y1 are exclusive. The rectangle is clipped to the picture, and one that is empty
    // after clipping paints nothing.
    void fill(int x0, int y0, int x1, int y1, std::array<uint8_t, 3> c)
    {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min<int>(x1, p.width), y1 = std::min<int>(y1, p.height);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, c[0], c[1], c[2]);
    }
    // Blends colour `c` over the pixel with coverage 0..255.
    void blend(uint32_t x, uint32_t y, std::array<uint8_t, 3> c, int coverage)
    {
        // A negative int passed by draw_text arrives here as a huge unsigned value, so this one
        // test rejects all four sides.
        if (x >= p.width || y >= p.height)
            return;
        // Alpha stays as it is. Coverage 128 of colour 25 over 246 gives (246 * 127 + 25 * 128) /
        // 255 = 135.
        uint8_t* px = p.rgba.data() + (size_t(y) * p.width + x) * 4;
        for (int i = 0; i < 3; ++i)
            px[i] = uint8_t((px[i] * (255 - coverage) + c[i] * coverage) / 255);
    }
};

void paint_photograph(Picture& pic, uint32_t x_end, uint32_t height, uint32_t seed)
{
    Random random{seed};
    struct Blob {
        double x, y, radius, r, g, b;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 7; ++i) {
        // Values in a braced list are evaluated from left to right, so the draws have a fixed
        // order; ordinary function arguments would not promise that. Each colour shift lies
        // between -60 and 60.
        blobs.push_back({random.unit() * x_end, random.unit() * height, (0.1 + 0.3 * random.unit()) * height,
                         random.unit() * 120 - 60, random.unit() * 120 - 60, random.unit() * 120 - 60});
    }
    const double horizon = height * (0.45 + 0.1 * random.unit());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < x_end; ++x) {
            double r, g, b;
            if (y < horizon) { // sky
                double t = y / horizon;
                r = 90 + 80 * t, g = 140 + 60 * t, b = 220 - 20 * t;
            } else { // ground, with a hard edge at the horizon
                double t = (y - horizon) / (height - horizon);
                r = 70 + 40 * t + 20 * std::sin(x * 0.013), g = 100 - 30 * t, b = 50 + 10 * t;
            }
            for (const Blob& blob : blobs) {
                double dx = x - blob.x, dy = y - blob.y;
                // The blob's weight is 1 at its centre and falls smoothly, to about 0.61 at one
                // radius, so it leaves no visible edge.
                double w = std::exp(-(dx * dx + dy * dy) / (2 * blob.radius * blob.radius));
                r += blob.r * w, g += blob.g * w, b += blob.b * w;
            }
            // The low three bits give 0 to 7, so the noise runs from -3.5 to 3.5, centred on zero
            // to keep the average colour.
            double noise = int(hash(x, y, seed) & 7) - 3.5;
            pic.set(x, y, clamp_byte(r + noise), clamp_byte(g + noise * 0.8), clamp_byte(b + noise * 1.2));
        }
    }
    // Buildings: flat-ish dark blocks with sharp outlines and lit windows.
    const double scale = height / 1080.0;
    for (int i = 0; i < 12; ++i) {
        int w = int((30 + random.below(80)) * scale), h = int((80 + random.below(300)) * scale);
        // x_end - w is unsigned and wraps when the block is wider than the area; max<int> turns it
        // back into a negative number and picks 1, which puts the block at x 0.
        int x0 = random.below(std::max<int>(1, x_end - w));
        int y1 = int(horizon) + int(random.below(40) * scale);
        uint8_t shade = uint8_t(40 + random.below(50));
        for (int y = y1 - h; y < y1; ++y) {
            for (int x = x0; x < x0 + w && x < int(x_end); ++x) {
                if (y < 0)
                    continue;
                bool window = (x - x0) % int(12 * scale + 1) > int(6 * scale) &&
                              (y - y1) % int(16 * scale + 1) > 8 * scale;
                uint8_t v = uint8_t(shade + (hash(x, y, seed + 1) & 3));
                if (window && (hash(x / 8, y / 12, seed) & 3) == 0)
                    pic.set(x, y, 230, 210, 140);
                else
                    pic.set(x, y, v, v, uint8_t(v + 10));
            }
        }
    }
}

using Glyph = std::array<uint8_t, 8 * 12>; // coverage, 8 wide, 12 high

// The set is made once and reused for all text of a window, so the same shapes recur as letters
// do.
std::vector<Glyph> make_glyphs(Random& random)
{
    std::vector<Glyph> glyphs(72);
    for (Glyph& glyph : glyphs) {
        glyph.fill(0);
        // Two to four strokes between points of a 6 x 9 grid, drawn with soft edges.
        int strokes = 2 + random.below(3);
        for (int s = 0; s < strokes; ++s) {
            double x0 = 1 + random.below(6), y0 = 1 + random.below(10);
            double x1 = 1 + random.below(6), y1 = 1 + random.below(10);
            // 25 dabs make up a stroke. The longest one spans 5 by 9 pixels, about 10.3, so dabs
            // are at most 0.43 pixels apart and leave no gaps.
            for (int t = 0; t <= 24; ++t) {
                double x = x0 + (x1 - x0) * t / 24, y = y0 + (y1 - y0) * t / 24;
                for (int gy = 0; gy < 12; ++gy) {
                    for (int gx = 0; gx < 8; ++gx) {
                        double d = std::hypot(gx + 0.5 - x, gy + 0.5 - y);
                        // Coverage is full up to 0.2 pixels from the dab's centre and zero from
                        // 1.2; a distance of 0.7 gives 127.
                        int coverage = int(std::clamp((1.2 - d) * 255, 0.0, 255.0));
                        // Taking the larger value instead of adding keeps overlapping dabs within
                        // a byte and the soft edges soft.
                        glyph[gy * 8 + gx] = uint8_t(std::max<int>(glyph[gy * 8 + gx], coverage));
                    }
                }
            }
        }
    }
    return glyphs;
}

void draw_text(Picture& pic, const std::vector<Glyph>& glyphs, Random& random, int x0, int y0, int x1,
               int lines, int line_height, std::array<uint8_t, 3> colour)
{
    for (int line = 0; line < lines; ++line) {
        int x = x0;
        int y = y0 + line * line_height;
        // Ends each line at a different place, up to a third short: from 0 to 300 the end falls
        // between 201 and 300.
        int line_end = x1 - random.below(std::max(1, (x1 - x0) / 3));
        while (x + 8 < line_end) {
            int word = 2 + random.below(8);
            for (int i = 0; i < word && x + 8 < line_end; ++i, x += 8) {
                const Glyph& glyph = glyphs[random.below(int(glyphs.size()))];
                for (int gy = 0; gy < 12; ++gy)
                    for (int gx = 0; gx < 8; ++gx)
                        if (glyph[gy * 8 + gx])
                            pic.blend(x + gx, y + gy, colour, glyph[gy * 8 + gx]);
            }
            x += 6; // space between words
        }
    }
}

// width is the right edge of the window, not its extent: the window covers x_begin up to width.
// The panels scale with the height, but glyphs and line heights keep their pixel size, so a larger
// picture holds more text.
void paint_application(Picture& pic, uint32_t x_begin, uint32_t width, uint32_t height, uint32_t seed)
{
    Random random{seed * 31 + 5};
    const std::vector<Glyph> glyphs = make_glyphs(random);
    const int left = int(x_begin), right = int(width), h = int(height);
    const double scale = height / 1080.0;
    const int title = int(34 * scale), sidebar = int(220 * scale), margin = int(24 * scale);

    pic.fill(left, 0, right, h, {246, 246, 244});                            // window background
    pic.fill(left, 0, right, title, {43, 52, 68});                           // title bar
    pic.fill(left, title, left + sidebar, h, {231, 233, 237});               // sidebar
    pic.fill(left + sidebar, title, left + sidebar + 1, h, {200, 203, 210}); // its border
    draw_text(pic, glyphs, random, left + margin, title / 2 - 6, left + sidebar * 2, 1, 14, {235, 238, 242});
    // Sidebar entries, one selected.
    for (int i = 0; i < int(h / (28 * scale)) - 4; ++i) {
        // The spacing scales with the height, so the count does not: 1080 / 28 gives 38, less 4 is
        // 34 entries.
        int y = title + margin + int(i * 28 * scale);
        if (i == 3)
            pic.fill(left, y - 6, left + sidebar, y + 18, {208, 224, 247});
        draw_text(pic, glyphs, random, left + margin, y, left + sidebar - margin / 2, 1, 14, {60, 64, 72});
    }
    // The document: paragraphs of text with a card-like panel and a toolbar.
    const int doc_left = left + sidebar + margin, doc_right = right - margin;
    pic.fill(doc_left, title + margin / 2, doc_right, title + margin / 2 + int(36 * scale), {236, 237, 240});
    for (int i = 0; i < 8; ++i) {
        int bx = doc_left + 8 + i * int(40 * scale);
        pic.fill(bx, title + margin / 2 + 6, bx + int(28 * scale), title + margin / 2 + int(30 * scale),
                 {i == 2 ? uint8_t(66) : uint8_t(250), i == 2 ? uint8_t(133) : uint8_t(250),
                  i == 2 ? uint8_t(244) : uint8_t(250)});
    }
    int y = title + margin + int(50 * scale);
    // Only the start of a block is tested. At height 1080 a panel may start at 959 and reach 1123;
    // fill and blend clip it, and the taskbar covers the rest.
    while (y < h - int(120 * scale)) {
        int lines = 3 + random.below(6);
        if (random.below(4) == 0) { // a panel with a border and its own text
            int panel_bottom = y + lines * 18 + 20;
            // The border is the outer rectangle left showing around a white one inset by a pixel,
            // so this fill must come first.
            pic.fill(doc_left, y, doc_right, panel_bottom, {200, 205, 212});
            pic.fill(doc_left + 1, y + 1, doc_right - 1, panel_bottom - 1, {255, 255, 255});
            draw_text(pic, glyphs, random, doc_left + 12, y + 10, doc_right - 12, lines, 18, {32, 33, 36});
            y = panel_bottom + 16;
        } else {
            draw_text(pic, glyphs, random, doc_left, y, doc_right, lines, 18, {25, 25, 28});
            y += lines * 18 + 18;
        }
    }
}

void paint_taskbar(Picture& pic, uint32_t width, uint32_t height, uint32_t seed)
{
    Random random{seed * 7 + 3};
    const double scale = height / 1080.0;
    const int bar = int(40 * scale);
    pic.fill(0, int(height) - bar, int(width), int(height), {32, 34, 40});
    for (int i = 0; i < 10; ++i) {
        int x = int(60 * scale) + i * int(48 * scale);
        std::array<uint8_t, 3> c = {uint8_t(80 + random.below(170)), uint8_t(80 + random.below(170)),
                                    uint8_t(80 + random.below(170))};
        pic.fill(x, int(height) - bar + int(8 * scale), x + int(24 * scale), int(height) - int(8 * scale), c);
    }
}

} // namespace

DesktopPicture make_desktop_picture(uint32_t width, uint32_t height, uint32_t seed)
{
    DesktopPicture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    Picture pic{picture};
    // The taskbar comes last because it spans both halves and must cover the ground and any text
    // that runs down to it.
    paint_photograph(pic, width / 2, height, seed);
    paint_application(pic, width / 2, width, height, seed);
    paint_taskbar(pic, width, height, seed);
    return picture;
}

} // namespace vm::bench
