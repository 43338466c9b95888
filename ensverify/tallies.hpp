// tallies.hpp: reading the hit and miss Tally files.
//
// A Tally file holds one line of eight counts (one per threshold) for each radius, subset, day
// and bin, the radius outermost and the bin innermost. A run reads the block of the first
// radius for its subsets; the counts are held as read and the files are never written.
#pragma once

#include "model.hpp"

// Reals of the counts of one subset: (bin, threshold, day), bin fastest.
constexpr int tally_block = nbins * nthresholds * days;

// Reads, for subset 1 to nsubsets, day 1 to 30 and bin 1 to 12, one Tally line from hit_unit
// and then one from miss_unit, line for line in step. hit and miss each receive
// nsubsets x tally_block reals, indexed ((s - 1) x 30 + day - 1) x 96 + (t - 1) x 12 + bin - 1.
// A short file or a field that is not a number stops the run (the I/O library's stop).
void read_tallies(int hit_unit, int miss_unit, int nsubsets, float* hit, float* miss);
