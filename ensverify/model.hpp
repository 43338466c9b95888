// model.hpp: the fixed shape of a verification run: the Verification grid, the days, members,
// thresholds and radii, the screening limit and the verification window.
//
// Fields are stored with the column i fastest, then the row j, all indices 1-based in the
// formulas and converted at the array: f[(j - 1) * nx + (i - 1)].
#pragma once

#include <cstdint>

constexpr int nx = 502;                                    // columns of the Verification grid
constexpr int ny = 543;                                    // rows
constexpr std::int64_t npoints = std::int64_t(nx) * ny;    // 272586 reals in every record
constexpr int days = 30;                                   // records in each Member file
constexpr int ens_size = 9;                                // members
constexpr int nthresholds = 8;
constexpr int nradii = 5;
constexpr int nbins = 12;                                  // tally bins per threshold and day

constexpr float limit = 100000.0f;   // member values above it are taken as missing: 0.0
constexpr float delta_x = 4.0f;      // grid spacing, km
constexpr float pi = 3.1415927f;
constexpr float euler = 0.5772157f;  // Euler-Mascheroni constant
constexpr float margin = 4.0f;       // border left out of the window: the largest disk radius

constexpr int subset_size = 1;       // members in each subset the run verifies
constexpr int run_radius = 1;        // radius index of the verification stage
constexpr int run_subset = 1;        // subset of the verification stage

// The verification window, both ends included: every disk centred in it stays on the grid.
constexpr int win_i0 = int(margin + 1), win_i1 = int(nx - margin);  // 5 .. 498
constexpr int win_j0 = int(margin + 1), win_j1 = int(ny - margin);  // 5 .. 539
