// listgrid.hpp: the Grid listing reader shared by listgrid_full and listgrid_clip, and what each
// does with the grid once it is read.
//
// A Grid listing is the text listing of one field of 903 columns by 675 rows: 120 header lines,
// then one block of 113 lines per row from row 675 down to row 1. A block starts with the row
// label (two tokens for rows 1 to 99, one token for rows 100 to 675) and 8 values, goes on with
// 111 lines of 8 values and ends with a line of 7. The grid is stored with the column i fastest
// and row 1 first, so the last row of the listing is the first row in storage.
#pragma once

#include "field.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace listgrid {

constexpr int nx = 903, ny = 675;
constexpr std::int64_t npoints = std::int64_t(nx) * ny;  // 609525

// The window that is the Verification grid: columns 169 to 670, rows 88 to 630.
constexpr int wi0 = 169, wi1 = 670, wj0 = 88, wj1 = 630;
constexpr int wnx = wi1 - wi0 + 1, wny = wj1 - wj0 + 1;     // 502 x 543
constexpr std::int64_t wnpoints = std::int64_t(wnx) * wny;  // 272586

constexpr int header_lines = 120;
constexpr int label_len = 99;  // text item that receives each header and row-label token

// What a missing (negative) value becomes in the full grid: 9.99999993e36, bits 0x7CF0BDC2.
constexpr float missing = 1.0e37f;


// Reads the whole listing from the text unit `unit` (already bound) into fprec[npoints], one
// free-form read statement per line of the layout. Every failure (end of file, a token that is
// not a number) stops the run inside the I/O library; a listing that breaks the line layout but
// holds enough numbers is read out of step without a message, as free-form reading does.
// Header lines and row labels are passed over as one text token each (a quoted one may run on
// over line ends); a header line whose first character, after blanks, is a comma or a slash
// stops the run, since the reader takes neither an empty value nor the slash that ends a
// statement early.
void read_listing(int unit, float* fprec);

// Replaces every value less than zero by `missing`. Zero, negative zero and NaN are not less
// than zero and stay as they are.
void fill_missing(float* fprec, std::int64_t n);

// Gathers the window, rows wj0..wj1 and within each columns wi0..wi1, unchanged, into
// out[wnpoints].
void clip_window(const float* fprec, float* out);

}  // namespace listgrid
