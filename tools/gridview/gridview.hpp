// gridview.hpp: any Record file of the suite's grids as figures per record (summary) or one
// record as a map (png).
//
// A value is missing when it is NaN or above 1e10 (1e10 itself is a value); every other value,
// infinities below -1e10 included, is usable. A Probability file is a file of 240 records of the
// Verification grid, day outermost: record (day - 1) x 8 + t holds threshold t of 0.254, 2.54,
// 6.35, 12.7, 19.05, 25.4, 38.1, 50.8 mm; a file of 30 records holds one day per record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "draw.hpp"
#include "suitegrid.hpp"

enum class view_verb { summary, png };
enum class scale_choice { automatic, precip, prob };

struct view_args {
  view_verb verb = view_verb::summary;
  std::string file;
  std::int64_t record = 1;  // 1-based
  std::string out;          // empty: "<file name without .dat>-<record>.png" here
  scale_choice scale = scale_choice::automatic;
  int zoom = 1;                                // pixels per grid length, 1 to 8
  std::string gshhg_dir = "/usr/share/gmt-gshhg";  // where binned_GSHHS_?.nc lie
};

extern const char* const view_usage;  // one line, after a wrong argument
extern const char* const view_help;   // --help

// Reads the command line; prints the usage and exits 0 on --help, stops with the usage and
// status 2 on a wrong argument.
view_args parse_view_args(int argc, char** argv);

inline bool is_missing(float v) { return !(v <= 1e10f); }

// Figures of one record. min, max and mean are of the usable values (NaN when there is none);
// missing counts NaN and values above 1e10, nans the NaN among them.
struct record_stats {
  std::int64_t values = 0, usable = 0, zeros = 0, missing = 0, nans = 0;
  double min = 0, max = 0, mean = 0;
};
record_stats stats_of(const float* v, std::int64_t n);

// "day 3, >= 6.35 mm" for record 19 of 240, "day 3" for record 3 of 30, empty otherwise.
std::string record_label(std::int64_t records, std::int64_t k);

// Writes the summary of the file: a heading and one aligned line per record.
void print_summary(const std::string& file, std::FILE* out);

// Colour steps of a map. A value v is drawn as: missing colour when missing; dry when v <= 0;
// below when 0 < v < bounds[0]; colours[k] for the largest k with v >= bounds[k].
struct colour_scale {
  const char* name;  // "precip" or "prob"
  const char* unit;  // for the colour bar's heading
  std::vector<float> bounds;
  std::vector<draw::colour> colours;
  draw::colour dry, below, missing;
  const char* top_label;  // label at the top of the bar, empty when the last step is open
  draw::colour colour_of(float v) const;
};
const colour_scale& precip_scale();
const colour_scale& prob_scale();

// The scale a map of record k of the file uses: the one asked, or probabilities for a file of
// 240 records and precipitation otherwise.
const colour_scale& scale_for(scale_choice c, std::int64_t records);

// Where a map of grid g at `zoom` lies on its picture: the map's top-left pixel (left, top),
// map_w x map_h pixels, in a picture of width x height. Grid point (i, j) covers the zoom x zoom
// pixels from (left + (i - 1) zoom, top + (ny - j) zoom): north is up.
struct map_layout {
  int zoom, left, top, map_w, map_h, width, height;
  draw::point at(double gi, double gj, int ny) const {
    return {left + (gi - 0.5) * zoom, top + (ny - gj + 0.5) * zoom};
  }
};
map_layout layout_of(const suite_grid& g, int zoom);

// Draws record a.record of a.file as a map into a.out (or its default name); every failure
// stops the tool with one line and leaves no output.
void write_map(const view_args& a);

// The output name used when -o is not given.
std::string default_png_name(const std::string& file, std::int64_t record);
