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

// The vector code: one loop over the row, written once, for two instruction sets that
// each supply a vector type and the operations on it.

// SSE2, part of every x86-64 processor: sixteen bytes at a time.
struct Sse2 {
    using Vector = __m128i;
    static constexpr size_t width = 16;

    static Vector load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vector zero() { return _mm_setzero_si128(); }
    static Vector sub_bytes(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
    static Vector add_lanes(Vector a, Vector b) { return _mm_add_epi64(a, b); }

    // The instruction's average rounds up; the filter's rounds down.
    static Vector floor_average(Vector a, Vector b)
    {
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    }

    // Sum of the bytes' absolute values, the bytes read as signed, in 64-bit lanes.
    // min(v, -v) unsigned is |v| for every byte, -128 included.
    static Vector abs_sum(Vector v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero(), v)), zero()); }

    // The Paeth predictor of eight bytes widened to 16 bits.
    static Vector paeth_words(Vector a, Vector b, Vector c)
    {
        auto abs16 = [](Vector v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
        auto select = [](Vector mask, Vector if_set, Vector if_clear) {
            return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
        };
        Vector pa_signed = _mm_sub_epi16(b, c); // p - a, where p = a + b - c
        Vector pb_signed = _mm_sub_epi16(a, c); // p - b
        Vector pa = abs16(pa_signed);
        Vector pb = abs16(pb_signed);
        Vector pc = abs16(_mm_add_epi16(pa_signed, pb_signed));
        Vector not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        return select(not_a, select(_mm_cmpgt_epi16(pb, pc), c, b), a);
    }

    static Vector paeth(Vector a, Vector b, Vector c)
    {
        Vector low = paeth_words(_mm_unpacklo_epi8(a, zero()), _mm_unpacklo_epi8(b, zero()),
                                 _mm_unpacklo_epi8(c, zero()));
        Vector high = paeth_words(_mm_unpackhi_epi8(a, zero()), _mm_unpackhi_epi8(b, zero()),
                                  _mm_unpackhi_epi8(c, zero()));
        return _mm_packus_epi16(low, high);
    }
};

// AVX2, thirty-two bytes at a time, on processors that have it. Unpacking and packing
// work within each 128-bit half, so the halves keep their order.
#define VM_AVX2 __attribute__((target("avx2")))

struct Avx2 {
    using Vector = __m256i;
    static constexpr size_t width = 32;

    VM_AVX2 static Vector load(const uint8_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    VM_AVX2 static void store(uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    VM_AVX2 static Vector zero() { return _mm256_setzero_si256(); }
    VM_AVX2 static Vector sub_bytes(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
    VM_AVX2 static Vector add_lanes(Vector a, Vector b) { return _mm256_add_epi64(a, b); }

    VM_AVX2 static Vector floor_average(Vector a, Vector b)
    {
        return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                               _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    }

    VM_AVX2 static Vector abs_sum(Vector v)
    {
        return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero(), v)), zero());
    }

    VM_AVX2 static Vector paeth_words(Vector a, Vector b, Vector c)
    {
        Vector pa_signed = _mm256_sub_epi16(b, c);
        Vector pb_signed = _mm256_sub_epi16(a, c);
        Vector pa = _mm256_abs_epi16(pa_signed);
        Vector pb = _mm256_abs_epi16(pb_signed);
        Vector pc = _mm256_abs_epi16(_mm256_add_epi16(pa_signed, pb_signed));
        Vector not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
        return _mm256_blendv_epi8(a, _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc)), not_a);
    }

    VM_AVX2 static Vector paeth(Vector a, Vector b, Vector c)
    {
        Vector low = paeth_words(_mm256_unpacklo_epi8(a, zero()), _mm256_unpacklo_epi8(b, zero()),
                                 _mm256_unpacklo_epi8(c, zero()));
        Vector high = paeth_words(_mm256_unpackhi_epi8(a, zero()), _mm256_unpackhi_epi8(b, zero()),
                                  _mm256_unpackhi_epi8(c, zero()));
        return _mm256_packus_epi16(low, high);
    }
};

// From `from` (at least one pixel in) while a whole vector fits; returns where it stopped.
// It is inlined whole into a function compiled for `V`'s instructions (below), so no
// vector ever crosses a call; the compiler's note that passing AVX vectors without AVX
// would change the calling convention therefore does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename V> inline size_t filter_vectors_with(Candidates& k, size_t from, size_t to)
{
    using Vector = typename V::Vector;
    Vector cost[5] = {V::zero(), V::zero(), V::zero(), V::zero(), V::zero()};
    size_t i = from;
    for (; i + V::width <= to; i += V::width) {
        Vector x = V::load(k.x + i);
        Vector a = V::load(k.x + i - bpp);
        Vector b = V::load(k.up + i);
        Vector c = V::load(k.up + i - bpp);
        Vector sub = V::sub_bytes(x, a);
        Vector vertical = V::sub_bytes(x, b);
        Vector average = V::sub_bytes(x, V::floor_average(a, b));
        Vector paeth = V::sub_bytes(x, V::paeth(a, b, c));
        V::store(k.sub + i, sub);
        V::store(k.vertical + i, vertical);
        V::store(k.average + i, average);
        V::store(k.paeth + i, paeth);
        cost[0] = V::add_lanes(cost[0], V::abs_sum(x));
        cost[1] = V::add_lanes(cost[1], V::abs_sum(sub));
        cost[2] = V::add_lanes(cost[2], V::abs_sum(vertical));
        cost[3] = V::add_lanes(cost[3], V::abs_sum(average));
        cost[4] = V::add_lanes(cost[4], V::abs_sum(paeth));
    }
    constexpr size_t lane_count = sizeof(Vector) / sizeof(uint64_t);
    uint64_t lanes[5 * lane_count];
    std::memcpy(lanes, cost, sizeof lanes);
    for (int f = 0; f < 5; ++f)
        for (size_t l = 0; l < lane_count; ++l)
            k.cost[f] += lanes[f * lane_count + l];
    return i;
}
#pragma GCC diagnostic pop

[[gnu::flatten]] size_t sse2_filter_vectors(Candidates& k, size_t from, size_t to)
{
    return filter_vectors_with<Sse2>(k, from, to);
}

VM_AVX2 [[gnu::flatten]] size_t avx2_filter_vectors(Candidates& k, size_t from, size_t to)
{
    return filter_vectors_with<Avx2>(k, from, to);
}

#undef VM_AVX2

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
        from = avx2_filter_vectors(k, from, to);
    if (code == FilterCode::Avx2 || code == FilterCode::Sse2)
        from = sse2_filter_vectors(k, from, to);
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
