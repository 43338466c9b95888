// driver_test.cpp: the screening and the listings of the run, for every subset size.
#include "driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "testkit.hpp"

namespace {

TEST(screen, values_above_the_limit_become_zero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* why;
    float v, want;
  };
  const Case cases[] = {
      {"the limit itself passes", 100000.0f, 100000.0f},
      {"the next float above it is missing", std::nextafter(100000.0f, inf), 0.0f},
      {"far above", 1.0e37f, 0.0f},
      {"infinity", inf, 0.0f},
      {"NaN passes", nan, nan},
      {"the missing code of the listings passes", -9999.0f, -9999.0f},
      {"-0.0 passes as it is", -0.0f, -0.0f},
      {"minus infinity passes", -inf, -inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    float v = c.v;
    screen(&v, 1);
    EXPECT_EQ(testkit::bits(v), testkit::bits(c.want));
  }
}

std::string captured(void (*list)(int), int arg) {
  testing::internal::CaptureStdout();
  list(arg);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

void subsets_of(int r) {
  subset_table t;
  make_subsets(r, t);
  list_subsets(t);
}

void disk(int r) {
  disks d;
  build_disks(d);
  list_disk(d, r);
}

TEST(listings, subsets_are_integer_items_and_the_count_follows) {
  struct Case {
    const char* why;
    int r;
    std::string head;  // the first lines
    std::string tail;  // the last lines
  };
  const Case cases[] = {
      {"one member each", 1, "  1\n  2\n", "  8\n  9\n  9\n"},
      {"pairs", 2, "  1 2\n  1 3\n", "  7 9\n  8 9\n  36\n"},
      {"all nine on one line", 9, "  1 2 3 4 5 6 7 8 9\n", "  1 2 3 4 5 6 7 8 9\n  1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = captured(subsets_of, c.r);
    EXPECT_EQ(out.substr(0, c.head.size()), c.head);
    ASSERT_GE(out.size(), c.tail.size());
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
  }
}

TEST(listings, disk_offsets_are_real_items) {
  // A real item is a blank, the sign position and the digits with a point.
  EXPECT_EQ(captured(disk, 2), "   0.  0.\n   0.  1.\n   0. -1.\n   1.  0.\n  -1.  0.\n");
  EXPECT_EQ(captured(disk, 1), "   0.  0.\n");
}

}  // namespace
