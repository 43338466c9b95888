// subsets_test.cpp: the member subsets of every size.
#include "subsets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using combo = std::vector<int>;

std::vector<combo> table(const subset_table& t) {
  std::vector<combo> v;
  for (int s = 0; s < t.nsubsets; ++s)
    v.emplace_back(t.subsets[s], t.subsets[s] + t.size);
  return v;
}

// Combinations of r members from `first` on, in lexicographic order, by recursion.
void enumerate(int r, int first, combo& cur, std::vector<combo>& out) {
  if (int(cur.size()) == r) {
    out.push_back(cur);
    return;
  }
  for (int m = first; m <= ens_size; ++m) {
    cur.push_back(m);
    enumerate(r, m + 1, cur, out);
    cur.pop_back();
  }
}

TEST(subsets, every_size_gives_all_combinations_in_lexicographic_order) {
  const int counts[] = {0, 9, 36, 84, 126, 126, 84, 36, 9, 1};  // C(9, r)
  for (int r = 1; r <= ens_size; ++r) {
    SCOPED_TRACE(r);
    subset_table t;
    make_subsets(r, t);
    EXPECT_EQ(t.nsubsets, counts[r]);
    std::vector<combo> want;
    combo cur;
    enumerate(r, 1, cur, want);
    EXPECT_EQ(table(t), want);
  }
}

TEST(subsets, named_cases) {
  struct Case {
    const char* why;
    int r;
    int n;
    combo first, second, last;
  };
  const Case cases[] = {
      {"one member each, in member order", 1, 9, {1}, {2}, {9}},
      {"pairs", 2, 36, {1, 2}, {1, 3}, {8, 9}},
      {"eight: the carry moves the gap leftwards", 8, 9, {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 3, 4, 5, 6, 7, 9}, {2, 3, 4, 5, 6, 7, 8, 9}},
      {"all nine: one subset", 9, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    subset_table t;
    make_subsets(c.r, t);
    const std::vector<combo> v = table(t);
    ASSERT_EQ(int(v.size()), c.n);
    EXPECT_EQ(v.front(), c.first);
    if (!c.second.empty()) {
      EXPECT_EQ(v[1], c.second);
    }
    EXPECT_EQ(v.back(), c.last);
  }
}

TEST(subsets, sizes_outside_one_to_nine_give_none) {
  for (int r : {0, -1, 10}) {
    subset_table t;
    make_subsets(r, t);
    EXPECT_EQ(t.nsubsets, 0) << r;
  }
}

}  // namespace
