// grib_fuzz.cpp: GRIB selection, grid check and decoding of one message, under any bytes.
//
// The first byte chooses the filter: bits 0-1 the grid asked for (any, or one of the three
// suite grids), bit 2 a selection by discipline, bit 3 one by shortName. The rest is the
// message. decode_grib_message either skips it, or delivers a whole field of a suite grid, or
// stops the tool with one promised line; it never crashes, hangs or leaks what it allocated.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzkit.hpp"
#include "grib2rec.hpp"
#include "toolkit.hpp"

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
    const suite_grid* g = decode_grib_message(data + 1, size - 1, filter, place, field);
    if (g && std::int64_t(field.size()) != std::int64_t(g->nx) * g->ny) std::abort();
    if (g && filter.grid && g != filter.grid) std::abort();  // another grid than the one asked
  } catch (const fuzzkit::stopped&) {
  }
  return 0;
}
