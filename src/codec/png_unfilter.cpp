#include "codec/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm::codec {

namespace {

enum : uint8_t { filter_none, filter_sub, filter_up, filter_average, filter_paeth };

void unfilter_up(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < n; ++i)
        out[i] = uint8_t(in[i] + above[i]);
}

#if defined(__SSE2__)

// Sub, Average and Paeth depend on the pixel to the left, so they go one pixel at a time,
// the pixel's bytes side by side in one register. Three-byte pixels are read four bytes at
// a time; the fourth lane is never stored.

__m128i load_pixel(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

template <size_t Bpp> void store_pixel(uint8_t* p, __m128i v)
{
    int32_t bytes = _mm_cvtsi128_si32(v);
    std::memcpy(p, &bytes, Bpp);
}

template <size_t Bpp> void unfilter_sub(const uint8_t* in, uint8_t* out, size_t n)
{
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += Bpp) {
        a = _mm_add_epi8(load_pixel(in + i), a);
        store_pixel<Bpp>(out + i, a);
    }
}

template <size_t Bpp> void unfilter_average(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t n)
{
    // The average rounds down; the instruction rounds up, so the odd sums lose one.
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += Bpp) {
        __m128i b = load_pixel(above + i);
        __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load_pixel(in + i), mean);
        store_pixel<Bpp>(out + i, a);
    }
}

__m128i abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

__m128i select(__m128i mask, __m128i if_set, __m128i if_clear)
{
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// Paeth's distances need nine bits, so the pixels are widened to 16-bit lanes. With
// p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c| and |p - c| = |(a - c) + (b - c)|.
template <size_t Bpp> void unfilter_paeth(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    for (size_t i = 0; i < n; i += Bpp) {
        __m128i b = _mm_unpacklo_epi8(load_pixel(above + i), zero);
        __m128i b_minus_c = _mm_sub_epi16(b, c);
        __m128i a_minus_c = _mm_sub_epi16(a, c);
        __m128i pa = abs16(b_minus_c);
        __m128i pb = abs16(a_minus_c);
        __m128i pc = abs16(_mm_add_epi16(a_minus_c, b_minus_c));
        __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), c, b);
        __m128i predictor = select(_mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), b_or_c, a);
        __m128i pixel = _mm_add_epi8(load_pixel(in + i), _mm_packus_epi16(predictor, predictor));
        store_pixel<Bpp>(out + i, pixel);
        a = _mm_unpacklo_epi8(pixel, zero);
        c = b;
    }
}

#else

template <size_t Bpp> void unfilter_sub(const uint8_t* in, uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(in[i] + (i >= Bpp ? out[i - Bpp] : 0));
}

template <size_t Bpp> void unfilter_average(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(in[i] + (((i >= Bpp ? out[i - Bpp] : 0) + above[i]) >> 1));
}

template <size_t Bpp> void unfilter_paeth(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int a = i >= Bpp ? out[i - Bpp] : 0, b = above[i], c = i >= Bpp ? above[i - Bpp] : 0;
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        out[i] = uint8_t(in[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
    }
}

#endif

template <size_t Bpp>
bool unfilter(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out, size_t n)
{
    switch (type) {
    case filter_none:
        if (out != in)
            std::memcpy(out, in, n);
        return true;
    case filter_sub:
        unfilter_sub<Bpp>(in, out, n);
        return true;
    case filter_up:
        unfilter_up(in, above, out, n);
        return true;
    case filter_average:
        unfilter_average<Bpp>(in, above, out, n);
        return true;
    case filter_paeth:
        unfilter_paeth<Bpp>(in, above, out, n);
        return true;
    default:
        return false;
    }
}

} // namespace

bool unfilter_row(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out, size_t row_bytes,
                  size_t bytes_per_pixel)
{
    return bytes_per_pixel == 4 ? unfilter<4>(type, in, above, out, row_bytes)
                                : unfilter<3>(type, in, above, out, row_bytes);
}

} // namespace vm::codec
