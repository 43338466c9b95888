// disks.hpp: neighborhood disks and the averages of a field over them.
//
// A disk is the list of grid offsets whose distance from the centre, in km on the 4 km grid and
// rounded down to whole km, is at most the disk's radius. The first quadrant is tested and its
// mirror images appended, so the offsets come in a fixed order and none twice; that order is
// also the order in which an average sums its values, which fixes the bits of every average.
#pragma once

#include "model.hpp"

constexpr int disk_capacity = 500;  // offsets a disk may hold

struct disks {
  float radii[nradii] = {1.0f, 4.0f, 8.0f, 12.0f, 16.0f};  // km, radius index 1 to 5
  float disk_points[nradii] = {};  // radius in whole grid points (integral value)
  float disk_size[nradii] = {};    // offsets in the disk (integral value)
  float disk_xoff[nradii][disk_capacity] = {};  // [r - 1][k - 1], along i
  float disk_yoff[nradii][disk_capacity] = {};  // [r - 1][k - 1], along j
};

// Builds disk r (1 to 5) from radii[r - 1]; an r outside 1 to 5 changes nothing. Radii up to
// 4 x 12 km fit the capacity; a larger radius keeps only the first disk_capacity offsets.
void build_disk(disks& d, int r);

// Builds the disks of all five radii.
void build_disks(disks& d);

// Averages one field over disk r (1 to 5) at every point of the verification window:
// prec(i, j) = (0.0 + raw at the disk's offsets, added in the disk's order, rounding to a 32-bit
// real after every addition) / disk_size. Points outside the window are left as they are.
// Both fields are npoints reals. An r outside 1 to 5 changes nothing.
void average_field(const disks& d, int r, const float* raw, float* prec);
