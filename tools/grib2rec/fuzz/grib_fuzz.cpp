// grib_fuzz.cpp: GRIB selection, grid check and decoding of one message, under any bytes.
//
// The first byte chooses the filter: bits 0-1 the grid asked for (any, or one of the three
// suite grids), bit 2 a selection by discipline, bit 3 one by shortName, bit 7 messages on
// grids of their own taken (as with --to). The rest is the message. The decoder either skips
// it, or delivers a whole field of a suite grid or of a grid its keys describe, or stops the
// tool with one promised line; it never crashes, hangs or leaks what it allocated. A described
// grid is then placed at earth positions across the globe and beyond (its projection's set-up
// and the nearest element under any keys the checks let through).
//
// With bit 4 set the rest is a file of messages for an accumulation window instead, which bits
// 5-6 choose (--hours 0-1, 0-6, 6-12, or --period 2024-07-01T00/2024-07-02T00): the file is read
// as grib2rec reads its inputs (framing, keys of every message, the plan, the planned values and
// their sum), and either gives one whole field of a suite grid or stops with one promised line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzkit.hpp"
#include "grib2rec.hpp"
#include "toolkit.hpp"
#include "windows_grib.hpp"

namespace {

void window_case(std::uint8_t ctl, const std::uint8_t* data, std::size_t size,
                 const grib_filter& filter) {
  static fuzzkit::memfile file("grib_fuzz_window");
  static const char* const windows[] = {"0-1", "0-6", "6-12", "2024-07-01T00/2024-07-02T00"};
  const int pick = (ctl >> 5) & 3;
  std::string why;
  grib2rec_args a;
  a.filter = filter;
  a.window = pick < 3 ? parse_hours(windows[pick], why) : parse_period(windows[pick], why);
  if (!a.window) std::abort();
  file.fill(data, size);
  a.in = {file.path};
  const source_field f = combine_window(a, filter);
  if (f.grid.kind != source_kind::suite || !f.grid.suite) std::abort();
  if (filter.grid && f.grid.suite != filter.grid) std::abort();  // another grid than the one asked
  if (std::int64_t(f.values.size()) != f.grid.suite->points) std::abort();
}

// A message on any grid, as with --to: a described grid must be placeable anywhere.
void any_grid_case(const std::uint8_t* data, std::size_t size, grib_filter filter,
                   const grib_place& place) {
  filter.any_grid = true;
  source_field f;
  if (!decode_grib_field(data, size, filter, place, f)) return;
  if (std::int64_t(f.values.size()) != f.grid.points()) std::abort();
  if (f.grid.kind == source_kind::suite) return;
  if (!check_source(f.grid).empty()) std::abort();  // a grid taken must be placeable
  const source_placement p(f.grid);
  for (double lat = -91; lat <= 91; lat += 7)
    for (double lon = -400; lon <= 400; lon += 37) {
      const std::int64_t e = p.nearest(lon, lat);
      if (e < 0 || e > f.grid.points()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (tool_start("grib_fuzz"), set_stop_hook(fuzzkit::tool_stop), true);
  (void)started;
  if (size < 1) return 0;
  const std::uint8_t ctl = data[0];
  grib_filter filter;
  static const grid_kind kinds[] = {grid_kind::observation, grid_kind::verification,
                                    grid_kind::listing};
  if (ctl & 3) filter.grid = &suite_grid_of(kinds[(ctl & 3) - 1]);
  if (ctl & 4) filter.select.push_back({"discipline", "0"});
  if (ctl & 8) filter.select.push_back({"shortName", "tp"});
  const grib_place place{"fuzz.grb", 1, 0};
  static std::vector<float> field;
  try {
    if (ctl & 128) {
      any_grid_case(data + 1, size - 1, filter, place);
      return 0;
    }
    if (ctl & 16) {
      window_case(ctl, data + 1, size - 1, filter);
      return 0;
    }
    const suite_grid* g = decode_grib_message(data + 1, size - 1, filter, place, field);
    if (g && std::int64_t(field.size()) != std::int64_t(g->nx) * g->ny) std::abort();
    if (g && filter.grid && g != filter.grid) std::abort();  // another grid than the one asked
  } catch (const fuzzkit::stopped&) {
  }
  return 0;
}
