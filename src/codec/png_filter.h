#pragma once

// Choosing and applying the PNG filter of each row of an 8-bit RGBA picture.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm::codec {

enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The code that tries the filters: the widest vector code the processor runs, or one
// chosen by name. Every one gives the same bytes; the choice lets each be tested on any
// machine that can run it.
enum class FilterCode { Fastest, Avx2, Sse2, Scalar };

// Whether this processor and this build can run `code`.
bool filter_code_runs_here(FilterCode code);

// Filters rows of 4-byte pixels. Every row is tried with all five filters, and the one
// whose output has the smallest sum of absolute values (bytes read as signed) is kept:
// small residuals compress best. One filterer serves one row length.
class RowFilterer {
  public:
    // `code` must run here (filter_code_runs_here).
    explicit RowFilterer(size_t row_bytes, FilterCode code = FilterCode::Fastest);

    // Writes the filter type and the filtered row, 1 + row_bytes bytes, to `out`.
    // `previous` is the row above, or null for the top row.
    PngFilter filter_row(const uint8_t* row, const uint8_t* previous, uint8_t* out);

  private:
    size_t m_row_bytes = 0;
    FilterCode m_code = FilterCode::Scalar;
    std::vector<uint8_t> m_zero_row;   // the row above the top row
    std::vector<uint8_t> m_candidates; // the Sub, Up, Average and Paeth results, one after another
};

} // namespace vm::codec
