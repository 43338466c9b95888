// tallies.cpp: the hit and miss counts, read line for line in step.
#include "tallies.hpp"

#include <cstddef>

#include "io.hpp"

void read_tallies(int hit_unit, int miss_unit, int nsubsets, float* hit, float* miss) {
  float line[nthresholds];
  for (int s = 1; s <= nsubsets; ++s)
    for (int day = 1; day <= days; ++day)
      for (int bin = 1; bin <= nbins; ++bin) {
        // Start of the bin's slot for the first threshold; for example s = 2, day = 3, bin = 5
        // gives (30 + 2) x 96 + 4 = 3076, and threshold t adds t x 12.
        const std::ptrdiff_t at =
            (std::ptrdiff_t(s - 1) * days + (day - 1)) * (nbins * nthresholds) + (bin - 1);
        read_tally_line(hit_unit, line);
        for (int t = 0; t < nthresholds; ++t) hit[at + t * nbins] = line[t];
        // The miss line is read right after the hit line, so both files advance line for line in
        // step.
        read_tally_line(miss_unit, line);
        for (int t = 0; t < nthresholds; ++t) miss[at + t * nbins] = line[t];
      }
}
