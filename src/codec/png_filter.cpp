#include "codec/png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vm::codec {

namespace {

constexpr size_t bpp = 4;

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    int pa = std::abs(int(b) - c);
    int pb = std::abs(int(a) - c);
    int pc = std::abs(int(a) + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

uint32_t abs_signed(uint8_t v)
{
    return v < 128 ? v : 256 - v;
}

// The five filters' outputs (None is the row itself) and the sum of each one's absolute
// values.
struct Candidates {
    const uint8_t* x;
    const uint8_t* up;
    uint8_t* sub;
    uint8_t* vertical;
    uint8_t* average;
    uint8_t* paeth;
    uint64_t cost[5] = {};
};

// Byte by byte: the first pixel, which has no left neighbour, the tail, and whole rows
// where there is no vector code.
void filter_bytes(Candidates& k, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        uint8_t x = k.x[i];
        uint8_t a = i >= bpp ? k.x[i - bpp] : 0;
        uint8_t b = k.up[i];
        uint8_t c = i >= bpp ? k.up[i - bpp] : 0;
        k.sub[i] = uint8_t(x - a);
        k.vertical[i] = uint8_t(x - b);
        k.average[i] = uint8_t(x - ((a + b) >> 1));
        k.paeth[i] = uint8_t(x - paeth(a, b, c));
        k.cost[0] += abs_signed(x);
        k.cost[1] += abs_signed(k.sub[i]);
        k.cost[2] += abs_signed(k.vertical[i]);
        k.cost[3] += abs_signed(k.average[i]);
        k.cost[4] += abs_signed(k.paeth[i]);
    }
}

#if defined(__SSE2__)

void add_costs(Candidates& k, const uint64_t* lanes, size_t lane_count)
{
    for (int f = 0; f < 5; ++f)
        for (size_t l = 0; l < lane_count; ++l)
            k.cost[f] += lanes[f * lane_count + l];
}

// SSE2, part of every x86-64 processor: sixteen bytes at a time.
namespace sse2 {

__m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Sum of the bytes' absolute values, the bytes read as signed, in two 64-bit lanes.
// min(v, -v) unsigned is |v| for every byte, -128 included.
__m128i abs_sum(__m128i v)
{
    __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

__m128i abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

__m128i select(__m128i mask, __m128i if_set, __m128i if_clear)
{
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// The Paeth predictor of eight bytes widened to 16 bits.
__m128i paeth_words(__m128i a, __m128i b, __m128i c)
{
    __m128i pa_signed = _mm_sub_epi16(b, c); // p - a, where p = a + b - c
    __m128i pb_signed = _mm_sub_epi16(a, c); // p - b
    __m128i pa = abs16(pa_signed);
    __m128i pb = abs16(pb_signed);
    __m128i pc = abs16(_mm_add_epi16(pa_signed, pb_signed));
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), c, b);
    return select(not_a, b_or_c, a);
}

__m128i paeth(__m128i a, __m128i b, __m128i c)
{
    __m128i zero = _mm_setzero_si128();
    __m128i low =
        paeth_words(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    __m128i high =
        paeth_words(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// From `from` (at least one pixel in) while a whole vector fits; returns where it stopped.
size_t filter_vectors(Candidates& k, size_t from, size_t to)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i cost[5] = {};
    size_t i = from;
    for (; i + 16 <= to; i += 16) {
        __m128i x = load(k.x + i);
        __m128i a = load(k.x + i - bpp);
        __m128i b = load(k.up + i);
        __m128i c = load(k.up + i - bpp);
        // _mm_avg_epu8 rounds up; the filter's average rounds down.
        __m128i floor_average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        __m128i sub = _mm_sub_epi8(x, a);
        __m128i vertical = _mm_sub_epi8(x, b);
        __m128i average = _mm_sub_epi8(x, floor_average);
        __m128i pth = _mm_sub_epi8(x, paeth(a, b, c));
        store(k.sub + i, sub);
        store(k.vertical + i, vertical);
        store(k.average + i, average);
        store(k.paeth + i, pth);
        cost[0] = _mm_add_epi64(cost[0], abs_sum(x));
        cost[1] = _mm_add_epi64(cost[1], abs_sum(sub));
        cost[2] = _mm_add_epi64(cost[2], abs_sum(vertical));
        cost[3] = _mm_add_epi64(cost[3], abs_sum(average));
        cost[4] = _mm_add_epi64(cost[4], abs_sum(pth));
    }
    uint64_t lanes[5 * 2];
    std::memcpy(lanes, cost, sizeof lanes);
    add_costs(k, lanes, 2);
    return i;
}

} // namespace sse2

// The same with AVX2, thirty-two bytes at a time, on processors that have it. Unpacking
// and packing work within each 128-bit half, so the halves keep their order.
namespace avx2 {

#define VM_AVX2 __attribute__((target("avx2")))

VM_AVX2 inline __m256i load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VM_AVX2 inline void store(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

VM_AVX2 inline __m256i abs_sum(__m256i v)
{
    __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}

VM_AVX2 inline __m256i paeth_words(__m256i a, __m256i b, __m256i c)
{
    __m256i pa_signed = _mm256_sub_epi16(b, c);
    __m256i pb_signed = _mm256_sub_epi16(a, c);
    __m256i pa = _mm256_abs_epi16(pa_signed);
    __m256i pb = _mm256_abs_epi16(pb_signed);
    __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(pa_signed, pb_signed));
    __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    __m256i b_or_c = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    return _mm256_blendv_epi8(a, b_or_c, not_a);
}

VM_AVX2 inline __m256i paeth(__m256i a, __m256i b, __m256i c)
{
    __m256i zero = _mm256_setzero_si256();
    __m256i low = paeth_words(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                              _mm256_unpacklo_epi8(c, zero));
    __m256i high = paeth_words(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                               _mm256_unpackhi_epi8(c, zero));
    return _mm256_packus_epi16(low, high);
}

VM_AVX2 size_t filter_vectors(Candidates& k, size_t from, size_t to)
{
    const __m256i one = _mm256_set1_epi8(1);
    __m256i cost[5] = {};
    size_t i = from;
    for (; i + 32 <= to; i += 32) {
        __m256i x = load(k.x + i);
        __m256i a = load(k.x + i - bpp);
        __m256i b = load(k.up + i);
        __m256i c = load(k.up + i - bpp);
        __m256i floor_average =
            _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
        __m256i sub = _mm256_sub_epi8(x, a);
        __m256i vertical = _mm256_sub_epi8(x, b);
        __m256i average = _mm256_sub_epi8(x, floor_average);
        __m256i pth = _mm256_sub_epi8(x, paeth(a, b, c));
        store(k.sub + i, sub);
        store(k.vertical + i, vertical);
        store(k.average + i, average);
        store(k.paeth + i, pth);
        cost[0] = _mm256_add_epi64(cost[0], abs_sum(x));
        cost[1] = _mm256_add_epi64(cost[1], abs_sum(sub));
        cost[2] = _mm256_add_epi64(cost[2], abs_sum(vertical));
        cost[3] = _mm256_add_epi64(cost[3], abs_sum(average));
        cost[4] = _mm256_add_epi64(cost[4], abs_sum(pth));
    }
    uint64_t lanes[5 * 4];
    std::memcpy(lanes, cost, sizeof lanes);
    add_costs(k, lanes, 4);
    return i;
}

#undef VM_AVX2

} // namespace avx2

bool has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The vector code runs while whole vectors fit, AVX2 first where chosen, SSE2 for what
// is left; returns where it stopped.
size_t filter_vectors(FilterCode code, Candidates& k, size_t from, size_t to)
{
    if (code == FilterCode::Avx2)
        from = avx2::filter_vectors(k, from, to);
    if (code == FilterCode::Avx2 || code == FilterCode::Sse2)
        from = sse2::filter_vectors(k, from, to);
    return from;
}

FilterCode fastest_code()
{
    return has_avx2() ? FilterCode::Avx2 : FilterCode::Sse2;
}

#else

bool has_avx2()
{
    return false;
}

size_t filter_vectors(FilterCode, Candidates&, size_t from, size_t)
{
    return from;
}

FilterCode fastest_code()
{
    return FilterCode::Scalar;
}

#endif

} // namespace

bool filter_code_runs_here(FilterCode code)
{
    switch (code) {
    case FilterCode::Fastest:
    case FilterCode::Scalar:
        return true;
    case FilterCode::Sse2:
        return fastest_code() != FilterCode::Scalar;
    case FilterCode::Avx2:
        return has_avx2();
    }
    return false;
}

RowFilterer::RowFilterer(size_t row_bytes, FilterCode code)
    : m_row_bytes(row_bytes), m_code(code == FilterCode::Fastest ? fastest_code() : code),
      m_zero_row(row_bytes, 0), m_candidates(4 * row_bytes)
{
}

PngFilter RowFilterer::filter_row(const uint8_t* row, const uint8_t* previous, uint8_t* out)
{
    const size_t n = m_row_bytes;
    uint8_t* candidates = m_candidates.data();
    Candidates k{row,
                 previous ? previous : m_zero_row.data(),
                 candidates,
                 candidates + n,
                 candidates + 2 * n,
                 candidates + 3 * n};

    size_t head = std::min(bpp, n);
    filter_bytes(k, 0, head);
    filter_bytes(k, filter_vectors(m_code, k, head, n), n);

    // Ties go to the simpler filter, the lower number.
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (k.cost[f] < k.cost[best])
            best = f;
    }
    out[0] = uint8_t(best);
    const uint8_t* chosen = best == 0 ? row : candidates + (best - 1) * n;
    std::memcpy(out + 1, chosen, n);
    return PngFilter(best);
}

} // namespace vm::codec
