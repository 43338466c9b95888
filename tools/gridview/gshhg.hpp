// gshhg.hpp: shorelines, lakes and borders from the binned GSHHG files (Debian gmt-gshhg-low),
// read with netCDF-C for a box of longitude and latitude.
//
// The files divide the earth into square bins (5 degrees in the files Debian ships), numbered
// row by row from the north pole and eastward from longitude 0. Each bin lists its line pieces
// ("segments": polygons cut at the bin's edges), each a run of points stored as unsigned 16-bit
// offsets from the bin's south-west corner, 65535 spanning the bin. A shoreline segment carries
// its level (1 sea shore, 2 lake shore, 3 island in a lake, 4 pond on such an island; 5 and 6
// the Antarctic ice and grounding lines); a border segment carries 1 national, 2 state or
// province, 3 marine. Every count and index read from a file is checked against the file's own
// sizes before it is used: a damaged file is refused, never read out of bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class line_kind : std::uint8_t { shore, lake, national, state };

// Line pieces, one after another: piece k is points start[k] .. start[k + 1] - 1 of lon, lat
// (degrees east in [0, 360], degrees north).
struct map_lines {
  std::vector<float> lon, lat;
  std::vector<std::int64_t> start{0};
  std::vector<line_kind> kind;
  // The points' grid coordinates on the grid the lines were kept for, when known (see
  // linecache.hpp); empty otherwise.
  std::vector<float> gi, gj;
  std::size_t pieces() const { return kind.size(); }
};

// A box of longitude [lon0, lon1] (east, 0 <= lon0 <= lon1 <= 360) and latitude [lat0, lat1].
struct lonlat_box {
  double lon0, lon1, lat0, lat1;
};

// The resolution letter of the files for a grid length in metres: "i" (intermediate, about
// 1 km between points) up to 8 km grids, "l" (low) up to 25 km, "c" (crude) beyond.
char gshhg_resolution(double grid_metres);

// Appends the sea shores and lake shores (levels 1 to 4) of every bin that meets the box, read
// from a shoreline file (binned_GSHHS_R.nc). False with `why` set when the file cannot be read
// or is damaged; `out` may then hold part of the file's lines.
bool read_shores(const std::string& file, const lonlat_box& box, map_lines& out, std::string& why);

// Appends the national and state borders (levels 1 and 2) of every bin that meets the box, read
// from a border file (binned_border_R.nc); same failures.
bool read_borders(const std::string& file, const lonlat_box& box, map_lines& out,
                  std::string& why);
