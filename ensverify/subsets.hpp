// subsets.hpp: the member subsets, every combination of r distinct members out of the nine in
// lexicographic order, members increasing within a subset.
#pragma once

#include "model.hpp"

constexpr int max_subsets = 126;  // C(9, 4), the most that any size from 1 to 9 gives

struct subset_table {
  int size = 0;                               // r, members in each subset
  int nsubsets = 0;                           // C(9, r)
  int subsets[max_subsets][ens_size] = {};    // [s - 1][k - 1]: member index (1 to 9)
};

// Fills t with the subsets of r members (1 to 9). An r outside 1 to 9 gives no subsets.
void make_subsets(int r, subset_table& t);
