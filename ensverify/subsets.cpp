// subsets.cpp: generating the member subsets by advancing a combination with a carry.
#include "subsets.hpp"

void make_subsets(int r, subset_table& t) {
  t.size = r;
  t.nsubsets = 0;
  if (r < 1 || r > ens_size) return;
  int comb[ens_size + 1], comb_max[ens_size + 1];  // 1-based positions
  for (int k = 1; k <= r; ++k) {
    comb[k] = k;
    comb_max[k] = int(float(ens_size) - float(r - k));
  }
  int s = 1;
  for (;;) {
    for (int k = 1; k <= r; ++k) t.subsets[s - 1][k - 1] = comb[k];
    ++s;
    ++comb[r];
    if (comb[r] <= comb_max[r]) continue;
    // The carry goes to the leftmost position that has reached its largest value.
    int p = r;
    for (int k = r; k >= 1; --k)
      if (comb[k] >= comb_max[k]) p = k;
    if (p == 1) break;
    // Rewritten from the right, so comb[p - 1] keeps its old value until it is itself
    // rewritten, last, to its old value plus one.
    for (int x = r; x >= p - 1; --x) comb[x] = comb[p - 1] + x - p + 2;
  }
  t.nsubsets = s - 1;
}
