#include "codec/png_encode.h"

#include "codec/png_filter.h"
#include "codec/png_signature.h"

#include <algorithm>
#include <cstring>
#include <isa-l.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace vm::codec {

namespace {

constexpr uint8_t iend_chunk[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// zlib header: deflate with a 32 KiB window, "fastest" level hint, no dictionary.
constexpr uint8_t zlib_header[2] = {0x78, 0x01};
constexpr uint32_t max_chunk_length = 0x7FFFFFFF;

// Filtered rows are handed to the compressor in batches of about this size, small enough
// to stay in the cache between filtering and compressing.
constexpr size_t batch_bytes = 128u << 10;
// Below this much filtered data a second thread costs more than it saves.
constexpr size_t parallel_threshold = 1u << 20;

void put_be32(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

void append_be32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[4];
    put_be32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// Room for the compressed form of `filtered_bytes`. Data that does not compress comes out
// slightly larger (ISA-L measured at +0.07 % on noise). Reserving generously costs nothing:
// capacity that is never written is never paged in.
size_t deflate_bound(size_t filtered_bytes)
{
    return filtered_bytes + filtered_bytes / 256 + (64u << 10);
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size)
{
    return crc32_gzip_refl(crc, data, size);
}

// The Adler-32 of two pieces joined, from the checksums of the pieces and the second's
// length, so that the pieces can be summed separately.
uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t second_length)
{
    constexpr uint64_t base = 65521;
    uint64_t remainder = second_length % base;
    uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    uint64_t a = (a1 + a2 + base - 1) % base;
    uint64_t b = (b1 + b2 + remainder * a1 + base - remainder) % base;
    return uint32_t(b << 16 | a);
}

// Compressed bytes written straight into a growing vector. The vector's capacity is
// reserved up front; growing within it only moves the end and never the data.
struct Sink {
    std::vector<uint8_t>& bytes;
    size_t used = 0;

    static constexpr size_t step = 256u << 10;
    static constexpr size_t least_room = 4u << 10;

    uint8_t* free_space()
    {
        if (bytes.size() - used < least_room) {
            size_t reserved_room = bytes.capacity() - used;
            bytes.resize(used + (reserved_room >= least_room ? std::min(reserved_room, step) : step));
        }
        return bytes.data() + used;
    }
    size_t free_size() const { return bytes.size() - used; }
};

// A raw deflate stream at ISA-L's level 1.
class Deflater {
  public:
    enum class End { More, Flush, Finish };

    Deflater()
    {
        isal_deflate_init(m_stream.get());
        m_stream->level = 1;
        m_stream->level_buf = m_level_buffer.get();
        m_stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        m_stream->gzip_flag = IGZIP_DEFLATE;
    }

    // Compresses `data`. Flush ends on a byte boundary without closing the stream, so that
    // another stream's blocks can follow; Finish writes the final block.
    Result<void> compress(const uint8_t* data, size_t size, End end, Sink& sink)
    {
        if (size > UINT32_MAX)
            return Error::from("PNG compression failed: " + std::to_string(size) +
                               " bytes at once are too many");
        isal_zstream& s = *m_stream;
        s.next_in = const_cast<uint8_t*>(data);
        s.avail_in = uint32_t(size);
        s.flush = end == End::Flush ? SYNC_FLUSH : NO_FLUSH;
        s.end_of_stream = end == End::Finish;
        for (;;) {
            s.next_out = sink.free_space();
            s.avail_out = uint32_t(std::min<size_t>(sink.free_size(), UINT32_MAX));
            int status = isal_deflate(&s);
            sink.used = size_t(s.next_out - sink.bytes.data());
            if (status != COMP_OK)
                return Error::from("PNG compression failed (ISA-L error " + std::to_string(status) + ")");
            bool output_full = s.avail_out == 0;
            if (s.avail_in > 0 || output_full)
                continue;
            if (end == End::Finish && s.internal_state.state != ZSTATE_END)
                continue;
            return {};
        }
    }

  private:
    std::unique_ptr<isal_zstream> m_stream = std::make_unique<isal_zstream>();
    std::unique_ptr<uint8_t[]> m_level_buffer =
        std::make_unique_for_overwrite<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
};

struct Rows {
    const uint8_t* pixels;
    size_t row_bytes;
    uint32_t first;
    uint32_t end;
};

struct Compressed {
    uint32_t adler = 1;
    uint64_t length = 0; // filtered bytes fed to the compressor
};

// Filters and compresses a run of rows as deflate blocks. The rows above `first` are read
// for filtering but belong to another run.
Result<Compressed> compress_rows(Rows rows, Deflater::End end, Sink& sink)
{
    RowFilterer filterer(rows.row_bytes);
    Deflater deflater;
    const size_t line = rows.row_bytes + 1;
    const uint32_t rows_per_batch = uint32_t(std::max<size_t>(1, batch_bytes / line));
    std::vector<uint8_t> batch(size_t(std::min(rows_per_batch, rows.end - rows.first)) * line);
    Compressed result;

    for (uint32_t y = rows.first; y < rows.end;) {
        uint32_t batch_end = std::min(rows.end, y + rows_per_batch);
        uint8_t* out = batch.data();
        for (; y < batch_end; ++y, out += line) {
            const uint8_t* row = rows.pixels + y * rows.row_bytes;
            filterer.filter_row(row, y > 0 ? row - rows.row_bytes : nullptr, out);
        }
        size_t size = size_t(out - batch.data());
        result.adler = isal_adler32(result.adler, batch.data(), size);
        result.length += size;
        TRY(deflater.compress(batch.data(), size, y == rows.end ? end : Deflater::End::More, sink));
    }
    return result;
}

// Runs `work` and turns whatever it throws into an error. On the second thread an
// exception would end the whole program; on the calling thread it would leave the second
// thread unjoined, which does the same. Running out of memory is the likely one.
template <typename Work> auto catching(Work&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Error::from("not enough memory to encode the picture as PNG");
    } catch (const std::exception& e) {
        return Error::from(std::string("PNG encoding failed: ") + e.what());
    }
}

unsigned choose_threads(PngEncodeOptions options, size_t filtered_bytes, uint32_t height)
{
    if (height < 2)
        return 1;
    if (options.threads != 0)
        return std::min(options.threads, 2u);
    if (filtered_bytes < parallel_threshold)
        return 1;
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

Result<std::vector<uint8_t>> encode(const uint8_t* rgba, uint32_t width, uint32_t height,
                                    PngEncodeOptions options)
{
    if (width == 0 || height == 0)
        return Error::from("cannot encode an empty picture as PNG");
    if (width > max_chunk_length || height > max_chunk_length)
        return Error::from("picture too large for PNG");
    const size_t row_bytes = size_t(width) * 4;
    const size_t filtered_bytes = size_t(height) * (row_bytes + 1);
    if (deflate_bound(filtered_bytes) + 6 > max_chunk_length)
        return Error::from("picture too large for PNG: " + std::to_string(width) + " x " +
                           std::to_string(height));

    std::vector<uint8_t> png;
    png.reserve(sizeof png_signature + 25 + 8 + sizeof zlib_header + deflate_bound(filtered_bytes) + 4 + 4 +
                sizeof iend_chunk);
    png.assign(png_signature, png_signature + sizeof png_signature);

    uint8_t ihdr[4 + 13] = {'I', 'H', 'D', 'R'};
    put_be32(ihdr + 4, width);
    put_be32(ihdr + 8, height);
    ihdr[12] = 8; // bits per sample
    ihdr[13] = 6; // colour type: RGBA
    // Compression, filter method and interlacing stay 0.
    append_be32(png, 13);
    png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
    append_be32(png, crc32(0, ihdr, sizeof ihdr));

    const size_t idat_start = png.size();
    append_be32(png, 0); // length, known at the end
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    png.insert(png.end(), zlib_header, zlib_header + sizeof zlib_header);

    Sink sink{png, png.size()};
    Compressed total;
    if (choose_threads(options, filtered_bytes, height) == 1) {
        total = TRY(compress_rows({rgba, row_bytes, 0, height}, Deflater::End::Finish, sink));
    } else {
        // The lower half is compressed on a second thread as a stream of its own; the
        // upper half ends on a byte boundary, so the two sequences of blocks join.
        const uint32_t middle = height / 2;
        std::vector<uint8_t> lower_bytes;
        lower_bytes.reserve(deflate_bound(size_t(height - middle) * (row_bytes + 1)));
        Sink lower_sink{lower_bytes};
        std::optional<Result<Compressed>> lower;
        auto compress_lower = [&] {
            lower = catching([&] {
                return compress_rows({rgba, row_bytes, middle, height}, Deflater::End::Finish, lower_sink);
            });
        };
        std::thread worker;
        try {
            worker = std::thread(compress_lower);
        } catch (const std::system_error&) {
            // No thread to be had: the calling thread does both halves.
        }
        Result<Compressed> upper = catching([&] {
            return compress_rows({rgba, row_bytes, 0, middle}, Deflater::End::Flush, sink);
        });
        if (worker.joinable())
            worker.join();
        else
            compress_lower();
        Compressed first = TRY(std::move(upper));
        Compressed second = TRY(std::move(*lower));
        png.resize(sink.used);
        png.insert(png.end(), lower_bytes.begin(), lower_bytes.begin() + lower_sink.used);
        sink.used = png.size();
        total.adler = adler32_combine(first.adler, second.adler, second.length);
        total.length = first.length + second.length;
    }
    png.resize(sink.used);
    append_be32(png, total.adler);

    const size_t idat_length = png.size() - idat_start - 8;
    if (idat_length > max_chunk_length)
        return Error::from("picture too large for PNG: " + std::to_string(width) + " x " +
                           std::to_string(height) + " compresses to more than one chunk holds");
    put_be32(png.data() + idat_start, uint32_t(idat_length));
    append_be32(png, crc32(0, png.data() + idat_start + 4, idat_length + 4));
    png.insert(png.end(), iend_chunk, iend_chunk + sizeof iend_chunk);
    return png;
}

} // namespace

Result<std::vector<uint8_t>> png_encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height,
                                             PngEncodeOptions options)
{
    return catching([&] { return encode(rgba, width, height, options); });
}

} // namespace vm::codec
