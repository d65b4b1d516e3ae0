#include "codec/png_fast_decode.h"

#include "codec/png_signature.h"
#include "codec/png_unfilter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <isa-l.h>
#include <memory>

namespace vm::codec {

namespace {

constexpr uint32_t max_chunk_length = 0x7FFFFFFF;
// Ancillary chunks are skipped unread. Beyond this much of them the file is unusual
// enough to leave to the general decoder, which keeps them within its own limits.
constexpr size_t max_ancillary_bytes = 1u << 20;
// Rows are inflated in batches of about this size and unfiltered while still in the cache.
constexpr size_t batch_bytes = 128u << 10;
// Unfiltering reads a little past the end of a row.
constexpr size_t row_slack = 16;

constexpr uint32_t chunk_type(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

constexpr uint32_t ihdr_type = chunk_type("IHDR");
constexpr uint32_t idat_type = chunk_type("IDAT");
constexpr uint32_t iend_type = chunk_type("IEND");
constexpr uint32_t trns_type = chunk_type("tRNS");

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool is_ancillary(uint32_t type)
{
    return (type >> 24) & 0x20;
}

bool is_letter(uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

struct Chunk {
    uint32_t type = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// The chunks of a file one after another, each with its length, type and CRC checked.
class ChunkReader {
  public:
    explicit ChunkReader(std::span<const uint8_t> png) : m_png(png) {}

    // The next chunk, or nothing at the end of the file or at a fault.
    std::optional<Chunk> next()
    {
        if (m_png.size() - m_at < 12)
            return std::nullopt;
        const uint8_t* start = m_png.data() + m_at;
        const uint32_t length = be32(start);
        if (length > max_chunk_length || m_png.size() - m_at - 12 < length)
            return std::nullopt;
        if (!std::all_of(start + 4, start + 8, is_letter))
            return std::nullopt;
        if (crc32_gzip_refl(0, start + 4, size_t(length) + 4) != be32(start + 8 + length))
            return std::nullopt;
        m_at += size_t(length) + 12;
        return Chunk{be32(start + 4), start + 8, length};
    }

    bool at_end() const { return m_at == m_png.size(); }

  private:
    std::span<const uint8_t> m_png;
    size_t m_at = sizeof png_signature;
};

struct Header {
    uint32_t width = 0, height = 0;
    size_t bytes_per_pixel = 0;
};

std::optional<Header> read_header(const Chunk& chunk)
{
    if (chunk.type != ihdr_type || chunk.length != 13)
        return std::nullopt;
    const uint8_t* d = chunk.data;
    Header header{be32(d), be32(d + 4), 0};
    const uint8_t depth = d[8], colour_type = d[9], compression = d[10], filter = d[11], interlace = d[12];
    if (header.width == 0 || header.height == 0 || header.width > max_chunk_length ||
        header.height > max_chunk_length)
        return std::nullopt;
    if (depth != 8 || compression != 0 || filter != 0 || interlace != 0)
        return std::nullopt;
    if (colour_type == 2)
        header.bytes_per_pixel = 3;
    else if (colour_type == 6)
        header.bytes_per_pixel = 4;
    else
        return std::nullopt;
    return header;
}

// The zlib stream spread over the run of IDAT chunks, inflated with ISA-L, which also
// checks the zlib header and the Adler-32 at the end.
class IdatInflater {
  public:
    explicit IdatInflater(ChunkReader& chunks) : m_chunks(chunks)
    {
        isal_inflate_init(m_state.get());
        m_state->crc_flag = ISAL_ZLIB;
    }

    // Hands over the first IDAT chunk, already read.
    bool start(const Chunk& first) { return take(first); }

    // Fills `out` with exactly `size` bytes of the stream.
    bool read(uint8_t* out, size_t size)
    {
        inflate_state& s = *m_state;
        while (size > 0) {
            s.next_out = out;
            s.avail_out = uint32_t(std::min<size_t>(size, UINT32_MAX));
            const uint32_t room = s.avail_out, input = s.avail_in;
            if (!inflate())
                return false;
            const size_t produced = room - s.avail_out;
            out += produced;
            size -= produced;
            if (size == 0)
                break;
            if (s.block_state == ISAL_BLOCK_FINISH)
                return false; // the stream ended before the picture
            if (produced == 0 && s.avail_in == input && !feed())
                return false;
        }
        return true;
    }

    // Checks that the stream ends here, with its checksum, and the run of IDAT chunks with
    // it: the picture holds no more data than its rows.
    bool finish()
    {
        inflate_state& s = *m_state;
        uint8_t spare[64];
        while (s.block_state != ISAL_BLOCK_FINISH) {
            s.next_out = spare;
            s.avail_out = sizeof spare;
            const uint32_t input = s.avail_in;
            if (!inflate() || s.avail_out != sizeof spare)
                return false;
            if (s.block_state != ISAL_BLOCK_FINISH && s.avail_in == input && !feed())
                return false;
        }
        return s.avail_in == 0;
    }

  private:
    // Running out of input is not a fault here: more may follow in the next chunk.
    bool inflate()
    {
        int status = isal_inflate(m_state.get());
        return status == ISAL_DECOMP_OK || status == ISAL_END_INPUT;
    }

    // Moves on to the next IDAT chunk once the current one is used up.
    bool feed()
    {
        if (m_state->avail_in > 0)
            return false;
        std::optional<Chunk> chunk = m_chunks.next();
        return chunk && chunk->type == idat_type && take(*chunk);
    }

    bool take(const Chunk& chunk)
    {
        if (!m_header_checked && chunk.length > 0) {
            // Method deflate, a window of at most 32 KiB, no preset dictionary; ISA-L checks
            // the rest. A header split over two chunks is left to the general decoder.
            if (chunk.length < 2)
                return false;
            const uint8_t method = chunk.data[0], flags = chunk.data[1];
            if ((method & 0x0F) != 8 || (method >> 4) > 7 || (method << 8 | flags) % 31 != 0 ||
                (flags & 0x20))
                return false;
            m_header_checked = true;
        }
        m_state->next_in = const_cast<uint8_t*>(chunk.data);
        m_state->avail_in = chunk.length;
        return true;
    }

    ChunkReader& m_chunks;
    std::unique_ptr<inflate_state> m_state = std::make_unique<inflate_state>();
    bool m_header_checked = false;
};

// After the image data: empty IDAT chunks, ancillary chunks, then IEND, then nothing.
bool check_tail(ChunkReader& chunks)
{
    while (std::optional<Chunk> chunk = chunks.next()) {
        if (chunk->type == iend_type)
            return chunk->length == 0 && chunks.at_end();
        if (!is_ancillary(chunk->type) && !(chunk->type == idat_type && chunk->length == 0))
            return false;
    }
    return false;
}

void expand_rgb(const uint8_t* rgb, uint8_t* rgba, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        rgba[3] = 255;
    }
}

// Decodes into `rows`, which says where each row goes: `begin(width, height)` once,
// `make_room(y, count)` before each batch, `at(y)` for where row y is written, which must
// stay as written until row y + 1 is done, and `done(y, row)` once it is.
template <class Rows> bool decode_fast(std::span<const uint8_t> png, Rows& rows)
{
    if (png.size() < sizeof png_signature || !std::equal(png_signature, png_signature + 8, png.data()))
        return false;
    ChunkReader chunks(png);
    std::optional<Chunk> chunk = chunks.next();
    if (!chunk)
        return false;
    const std::optional<Header> header = read_header(*chunk);
    if (!header)
        return false;

    size_t ancillary_bytes = 0;
    for (;;) {
        chunk = chunks.next();
        if (!chunk)
            return false;
        if (chunk->type == idat_type)
            break;
        // A transparent colour changes RGB pixels; PLTE and unknown critical chunks are
        // rare enough to leave to the general decoder.
        if (!is_ancillary(chunk->type) || chunk->type == trns_type)
            return false;
        ancillary_bytes += chunk->length;
        if (ancillary_bytes > max_ancillary_bytes)
            return false;
    }

    IdatInflater stream(chunks);
    if (!stream.start(*chunk))
        return false;

    const size_t bpp = header->bytes_per_pixel;
    const size_t row_bytes = size_t(header->width) * bpp;
    const size_t line = row_bytes + 1;
    const uint32_t rows_per_batch = uint32_t(std::clamp<size_t>(batch_bytes / line, 1, header->height));

    // Each batch of filtered rows, their filter bytes included, is inflated here.
    auto batch = std::make_unique_for_overwrite<uint8_t[]>(size_t(rows_per_batch) * line + row_slack);
    // The row above the current batch: zeros above the top row. RGBA rows are unfiltered
    // straight to where they go and find the row above there; RGB rows are unfiltered in
    // place and then widened.
    auto above_batch = std::make_unique<uint8_t[]>(row_bytes + row_slack);

    rows.begin(header->width, header->height);
    const uint8_t* above = above_batch.get();
    for (uint32_t y = 0; y < header->height;) {
        const uint32_t count = std::min(rows_per_batch, header->height - y);
        if (!stream.read(batch.get(), size_t(count) * line))
            return false;
        rows.make_room(y, count);
        for (uint32_t r = 0; r < count; ++r, ++y) {
            uint8_t* filtered = batch.get() + size_t(r) * line;
            uint8_t* out = rows.at(y);
            if (bpp == 4) {
                if (!unfilter_row(filtered[0], filtered + 1, above, out, row_bytes, bpp))
                    return false;
                above = out;
            } else {
                if (!unfilter_row(filtered[0], filtered + 1, above, filtered + 1, row_bytes, bpp))
                    return false;
                expand_rgb(filtered + 1, out, header->width);
                above = filtered + 1;
            }
            rows.done(y, out);
        }
        if (bpp == 3) {
            // The next batch overwrites this one.
            std::memcpy(above_batch.get(), above, row_bytes);
            above = above_batch.get();
        }
    }

    return stream.finish() && check_tail(chunks);
}

// The whole picture, grown a batch at a time, so that its fresh memory is first touched
// just before the rows are written into it.
struct WholePicture {
    RgbaImage image;

    void begin(uint32_t width, uint32_t height)
    {
        image.width = width;
        image.height = height;
        image.pixels.reserve(size_t(width) * 4 * height);
    }
    void make_room(uint32_t y, uint32_t count) { image.pixels.resize((size_t(y) + count) * image.width * 4); }
    uint8_t* at(uint32_t y) { return image.pixels.data() + size_t(y) * image.width * 4; }
    void done(uint32_t, const uint8_t*) {}
};

// Two rows in turn: the one being written and the one above it.
struct RowByRow {
    const std::function<void(uint32_t, const uint8_t*)>& deliver;
    std::unique_ptr<uint8_t[]> rows;
    size_t row_bytes = 0;

    void begin(uint32_t width, uint32_t)
    {
        row_bytes = size_t(width) * 4;
        rows = std::make_unique_for_overwrite<uint8_t[]>(2 * (row_bytes + row_slack));
    }
    void make_room(uint32_t, uint32_t) {}
    uint8_t* at(uint32_t y) { return rows.get() + (y & 1) * (row_bytes + row_slack); }
    void done(uint32_t y, const uint8_t* row) { deliver(y, row); }
};

} // namespace

std::optional<RgbaImage> png_decode_fast(std::span<const uint8_t> png)
{
    WholePicture whole;
    if (!decode_fast(png, whole))
        return std::nullopt;
    return std::move(whole.image);
}

bool png_decode_fast_rows(std::span<const uint8_t> png,
                          const std::function<void(uint32_t, const uint8_t*)>& row)
{
    RowByRow rows{row, nullptr, 0};
    return decode_fast(png, rows);
}

} // namespace vm::codec
