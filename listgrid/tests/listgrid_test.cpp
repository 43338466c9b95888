// listgrid_test.cpp: the missing-value fill of the full grid and the window gather of the
// clipped grid, value by value to the bit. The reader itself is tested by running the programs.
#include "listgrid.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include "testkit.hpp"

namespace {

// Formats a float both as a hex float and as its raw bits, so a failure message shows exactly
// which bit pattern came out.
std::string hex(float v) {
  std::ostringstream s;
  s << std::hexfloat << v << " (0x" << std::hex << testkit::bits(v) << ")";
  return s.str();
}

TEST(fill_missing, only_values_below_zero_become_1e37) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::bit_cast<float>(0x7CF0BDC2u);  // 9.99999993e36
  struct Case {
    const char* why;
    float in, out;
  };
  const Case cases[] = {
      {"the usual missing code", -9999.0f, big},
      {"any negative value counts, however small", -std::numeric_limits<float>::denorm_min(), big},
      {"minus infinity is below zero", -inf, big},
      {"negative zero is not below zero: it stays, sign and all", -0.0f, -0.0f},
      {"zero stays", 0.0f, 0.0f},
      {"rain stays", 12.5f, 12.5f},
      {"a NaN compares false and stays", nan, nan},
      {"a NaN with the sign bit set is not below zero either", -nan, -nan},
      {"plus infinity stays", inf, inf},
  };
  // All inputs go through one fill_missing call, so element k of f answers to cases[k] after the
  // call.
  std::vector<float> f;
  for (const Case& c : cases) f.push_back(c.in);
  listgrid::fill_missing(f.data(), std::int64_t(f.size()));
  for (std::size_t k = 0; k < f.size(); ++k) {
    SCOPED_TRACE(cases[k].why);
    // Bits are compared rather than values: under float comparison -0.0 equals 0.0 and a NaN
    // equals nothing, so only the bit patterns can show that -0.0 and both NaNs come through
    // unchanged.
    EXPECT_EQ(testkit::bits(f[k]), testkit::bits(cases[k].out))
        << hex(f[k]) << " instead of " << hex(cases[k].out);
  }
}

TEST(fill_missing, missing_value_is_the_float_nearest_1e37) {
  EXPECT_EQ(testkit::bits(listgrid::missing), 0x7CF0BDC2u);
}

TEST(clip_window, takes_columns_169_to_670_of_rows_88_to_630) {
  // Each value encodes its own position, so a shifted or transposed gather shows.
  std::vector<float> f(listgrid::npoints);
  // Each value is j * 1000 + i, e.g. column 169 of row 88 gives 88169; the largest, 675903, is
  // below 2^24, so every one is exact in float.
  for (int j = 1; j <= listgrid::ny; ++j)
    for (int i = 1; i <= listgrid::nx; ++i)
      f[std::size_t(j - 1) * listgrid::nx + (i - 1)] = float(j * 1000 + i);
  // The extra element past the window starts at -1 and must still be -1 after the gather.
  std::vector<float> w(listgrid::wnpoints + 1, -1.0f);  // one guard value past the end
  listgrid::clip_window(f.data(), w.data());
  struct Case {
    const char* why;
    std::size_t n;
    float v;
  };
  const Case cases[] = {
      {"first value: column 169 of row 88", 0, 88169},
      {"end of the first window row: column 670", 501, 88670},
      {"second window row starts again at column 169", 502, 89169},
      {"last value: column 670 of row 630", std::size_t(listgrid::wnpoints - 1), 630670},
      {"nothing is written past the window", std::size_t(listgrid::wnpoints), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testkit::bits(w[c.n]), testkit::bits(c.v)) << w[c.n];
  }
  // The window is stored row after row, 502 values per row, so column i of row j sits at (j - wj0)
  // * 502 + (i - wi0).
  for (int j = listgrid::wj0; j <= listgrid::wj1; ++j)
    for (int i = listgrid::wi0; i <= listgrid::wi1; ++i)
      ASSERT_EQ(w[std::size_t(j - listgrid::wj0) * 502 + (i - listgrid::wi0)], float(j * 1000 + i))
          << "column " << i << " row " << j;
}

TEST(alloc_field, whole_fields_on_2mb_boundaries) {
  struct Case {
    const char* why;
    std::int64_t n;
  };
  const Case cases[] = {
      {"the full grid", listgrid::npoints},
      {"the window", listgrid::wnpoints},
      {"a field of one value still gets a block", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const field f = alloc_field(c.n);
    ASSERT_NE(f.get(), nullptr);
    // 2 << 20 is 2097152 bytes, so the address must be a whole multiple of 2 MiB.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.get()) % (std::uintptr_t(2) << 20), 0u)
        << "a huge page can back the field from its first value";
    // Touching the first and last value makes a block shorter than n floats an out-of-bounds
    // access.
    f[0] = f[c.n - 1] = 1.0f;  // the sanitizer build catches a block shorter than the field
  }
}

}  // namespace
