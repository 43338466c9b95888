// tallyreset.cpp: the zero Tally files. One block of counts (bin, threshold, day), all zero, is
// written for every radius and subset, as the verification run lays its tallies out.
#include "tallyreset.hpp"

#include "io.hpp"

namespace tallyreset {

void write_zero_tallies(int hit, int miss) {
  static float counts[ndays][nthresholds][nbins] = {};  // (bin, threshold, day), bin fastest
  float line[nthresholds];
  for (int radius = 1; radius <= nradii; ++radius)
    for (int subset = 1; subset <= nsubsets; ++subset)
      for (int day = 1; day <= ndays; ++day)
        for (int bin = 1; bin <= nbins; ++bin) {
          for (int t = 0; t < nthresholds; ++t) line[t] = counts[day - 1][t][bin - 1];
          write_tally_line(hit, line);
          write_tally_line(miss, line);
        }
}

}  // namespace tallyreset
