// listing.cpp: the Grid listing "gempak.txt" of one 903 x 675 precipitation field, and the
// whole-file text writer the generators share.
//
// The field is rain cells over a dry background (most values exactly 0.00), in mm with two
// decimals, and the missing code -9999.00 where the analysis has no data: the corners outside
// its elliptical coverage and a few round gaps inside it. The listing has 120 header lines (a
// title block and the column numbers, laid out like a row block) and then one block of 113 lines
// per row from row 675 down to row 1: the label ("ROW675" ... "ROW100", then "ROW 99" ...
// "ROW  1") with values 1 to 8, 111 lines of 8 values and one of 7, in columns 9 wide.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rain.hpp"
#include "sampledata.hpp"
#include "toolkit.hpp"

namespace sample {

namespace {

constexpr int nx = 903, ny = 675;
constexpr float missing_code = -9999.0f;

// Marks the points without data: outside an ellipse that leaves the corners out, and inside a
// few gaps of 4 to 20 points radius, centred in the middle of the grid where the window of the
// Verification grid lies.
void mark_missing(rng& r, float* f) {
  const double cx = 0.5 * (nx + 1), cy = 0.5 * (ny + 1), ax = 0.56 * nx, ay = 0.6 * ny;
  struct gap {
    double x, y, rad;
  };
  std::vector<gap> gaps;
  for (int k = 0; k < 5; ++k)
    gaps.push_back({200 + r.uniform() * 440, 110 + r.uniform() * 480, 4 + 16 * r.uniform()});
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const double u = (i - cx) / ax, v = (j - cy) / ay;
      bool out = u * u + v * v > 1.0;
      for (const gap& g : gaps)
        out = out || (i - g.x) * (i - g.x) + (j - g.y) * (j - g.y) < g.rad * g.rad;
      if (out) f[std::size_t(j - 1) * nx + std::size_t(i - 1)] = missing_code;
    }
}

// One line of a block: a label or its width in blanks, then `count` values from `v`, each 9 wide
// and always after at least one blank, so that no value can run into the one before.
void put_line(std::string& s, const char* label, const float* v, int count, const char* fmt) {
  char buf[64];
  s += label;
  for (int k = 0; k < count; ++k) {
    std::snprintf(buf, sizeof buf, fmt, double(v[k]));
    s += buf;
  }
  s += '\n';
}

// A block of 903 values in the listing's layout: label line, 111 lines of 8, one of 7.
void put_block(std::string& s, const char* label, const float* v, const char* fmt) {
  put_line(s, label, v, 8, fmt);
  for (int k = 1; k <= 111; ++k) put_line(s, "      ", v + 8 * k, 8, fmt);
  put_line(s, "      ", v + 896, 7, fmt);
}

}  // namespace

void write_listing(const options& o) {
  rng r(o.seed * 0x2545F4914F6CDD1DULL + 17);
  const std::vector<cell> cells = draw_cells(r, nx, ny, 70, 22.0, 9.0);
  std::vector<float> f(std::size_t(nx) * ny);
  render(cells, nx, ny, 1.5, f.data());
  mark_missing(r, f.data());
  char title[128];
  std::snprintf(title, sizeof title, " LISTING OF ONE FIELD, SAMPLE SEED %llu\n",
                static_cast<unsigned long long>(o.seed));
  write_text_file(o, "gempak.txt", listing_text(f.data(), title));
}

std::string listing_text(const float* f, const std::string& title) {
  std::string s;
  s.reserve(std::size_t(7) << 20);
  char line[128];
  s += title;
  s += " GRID 903 X 675, VALUES IN MM, MISSING -9999.00\n";
  s += " PARAMETER P24M  LEVEL 0  SURFACE\n";
  s += " ROWS FROM 675 DOWN TO 1, 903 COLUMNS PER ROW\n";
  s += " EACH ROW: LABEL AND 8 VALUES, 111 LINES OF 8, ONE OF 7\n";
  s += " SCALE FACTOR 1\n";
  s += " COLUMN NUMBERS:\n";
  std::vector<float> columns(nx);
  for (int i = 1; i <= nx; ++i) columns[std::size_t(i - 1)] = float(i);
  put_block(s, "COLUMN", columns.data(), " %8.0f");
  for (int j = ny; j >= 1; --j) {
    std::snprintf(line, sizeof line, "ROW%3d", j);
    put_block(s, line, f + std::size_t(j - 1) * nx, " %8.2f");
  }
  return s;
}

void write_text_file(const options& o, const char* name, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);  // a failure shows at the open below
  const std::string path = o.dir + "/" + name;
  // Written under a temporary name and renamed when whole: a failed or killed run leaves an
  // earlier file as it was and never a short one that a later program would read as whole.
  output_file out(path);
  std::FILE* fp = std::fopen(out.temp().c_str(), "wb");
  if (!fp) tool_fail("write", path, errno_text());
  const bool wrote = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  const int err = errno;
  if (std::fclose(fp) != 0 || !wrote) tool_fail("write", path, std::strerror(wrote ? errno : err));
  out.commit();
}

}  // namespace sample
