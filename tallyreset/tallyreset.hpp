// tallyreset.hpp: writing the hit and miss Tally files with every count zero.
#pragma once

namespace tallyreset {

// The layout of a Tally file: one line per radius, subset, day and bin (radius outermost, bin
// innermost), eight thresholds on each line: 5 x 9 x 30 x 12 = 16200 lines.
constexpr int nradii = 5, nsubsets = 9, ndays = 30, nbins = 12, nthresholds = 8;
constexpr int nlines = nradii * nsubsets * ndays * nbins;

// Writes the complete layout to the text units `hit` and `miss` (already bound), every count
// 0.0, in step: each line goes to `hit` and then the same line to `miss`.
void write_zero_tallies(int hit, int miss);

}  // namespace tallyreset
