// sampledata.hpp: the generators behind the `sampledata` command, one per kind of input file.
#pragma once

#include <cstdint>
#include <string>

namespace sample {

struct options {
  std::uint64_t seed = 1;  // same seed, same bytes
  std::string dir = ".";   // where the files are written
};

// "gempak.txt": a Grid listing of one 903 x 675 field (120 header lines, 675 row blocks).
void write_listing(const options& o);

// The text of a Grid listing of the 903 x 675 field f (i fastest, j = 1 the southern row), in
// mm with two decimals, under the title line `title` (ending in a newline).
std::string listing_text(const float* f, const std::string& title);

// Where write_season puts a season's description and what it holds.
struct season_layout {
  std::string yaml = "season.yaml";  // the description's name in the directory
  std::string output = "out";        // its output directory, relative to it
  std::string b_dir;                 // when set, system B's members are written there too
};

// A season of daily inputs for the season workflow, with its YAML description (l.yaml):
// 30 days of the nine members (Grid listings, one-record files or GRIB2 on the Verification grid,
// and two members as models write them: hourly files on a 12 km Lambert grid, running totals on
// a latitude-longitude grid) and of the analyses (GRIB2 on the Observation grid, daily or in
// six-hourly files). With l.b_dir, also a campaign's system B: every member's cells of the day
// moved 5 points east with peaks 1.3 times as high, as one-record files of the Verification
// grid "b_dir/MM/MM_YYYYMMDD"; the season's own files are the same bytes either way.
void write_season(const options& o, const season_layout& l = {});

// A campaign of two systems over the season's 30 days: the season as system A ("a.yaml", output
// out/a), system B in "members-b" with its "b.yaml" (output out/b) and "campaign.yaml", which
// compares A (the reference) with B.
void write_campaign(const options& o);

// The nine Member files "cn.dat", "p1.dat" .. "n4.dat" and the Observation file "ST4.dat",
// 30 records of the Verification grid each.
void write_members(const options& o);

// "degrib1d.dat": one record of the 1121 x 881 Observation grid.
void write_degrib(const options& o);

// Writes `text` to the file `dir/name` whole, or stops with a message and status 2.
void write_text_file(const options& o, const char* name, const std::string& text);

}  // namespace sample
