// regrid.hpp: any model grid onto the suite's grids by the neighbour-budget interpolation.
//
// A source field lies on a source grid: one of the suite's own grids, or a grid described by the
// keys of the message it came in (regular latitude-longitude, Mercator, Lambert conformal, polar
// stereographic, or a part of any of them). Its values are held in the canonical order: i
// fastest, i = 1 the western column (the one at the least x of the projection plane), j = 1 the
// southern row (least y). Missing values are above 1e10.
//
// Remapping onto a suite grid samples every output point at the square pattern of sub-points of
// the neighbour budget (5 x 5 at steps of a fifth of a grid length by default): each sub-point
// is carried to earth coordinates by the suite grid's own transform and from there onto the
// source grid, where it takes the nearest source point. The output value is the weighted mean
// of the sub-points whose source value is usable, valid when they carry at least half of the
// pattern's weight; every other output point is missing (9.999e20). On a source that is itself a
// suite grid, the source placement is the suite's own transform too, so the result equals the
// suite's remapping program (obsremap) bit for bit at every point that program fills.
//
// The remap table (for every output point, the source element each sub-point takes) depends on
// the pair of grids only: it is built once and kept in a cache file between runs (see
// remap_cache). Positions on a described grid are computed in double on the message's own
// sphere; a latitude-longitude grid needs no earth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "suitegrid.hpp"

// The value of a missing point: every program of the suite takes a value above 1e10 as missing.
inline constexpr float regrid_missing = 9.999e20f;

enum class source_kind { suite, latlon, mercator, lambert, polar };

// Where the points of a source field lie. For kind suite only `suite` counts; otherwise the
// projection's parameters as a message gives them (angles in degrees, lengths in metres).
struct source_grid {
  source_kind kind = source_kind::suite;
  const suite_grid* suite = nullptr;
  int nx = 0, ny = 0;                 // points along i and j
  bool i_negative = false;            // the message's columns run toward the west (-x)
  bool j_positive = true;             // the message's rows run toward the north (+y)
  double lat_first = 0, lon_first = 0;  // the message's first point
  double lat_last = 0, lon_last = 0;    // its last point (latlon, mercator)
  double orientation = 0;   // LoV: the meridian parallel to the y axis (lambert, polar)
  double lad = 0;           // latitude where dx, dy hold (mercator; polar: true latitude)
  double latin1 = 0, latin2 = 0;  // standard parallels (lambert)
  bool south = false;       // projection centred on the south pole (lambert, polar)
  double dx = 0, dy = 0;    // grid lengths (mercator, lambert, polar)
  double radius = 0;        // the sphere (mercator, lambert, polar)

  std::int64_t points() const { return std::int64_t(nx) * ny; }
};

// The source grid of a suite grid.
source_grid suite_source(const suite_grid& g);

// The complete description of a source grid as text, every parameter that places a point written
// in full precision: two grids with the same text place every point alike. Used as the cache key.
std::string describe_source(const source_grid& s);

// A short name for messages: "lambert 2145 x 1597", "the observation grid".
std::string source_name(const source_grid& s);

// Checks that a described grid can be placed: sizes from 2 to 2^24 points in all, finite angles
// within their ranges, positive lengths and radius, standard parallels off the poles, a cone
// that exists. Returns "" or the cause, naming the key ("Latin1InDegrees=90: ...").
std::string check_source(const source_grid& s);

// The placement of a described grid: earth position to fractional canonical grid coordinates
// (point (i, j) at fi = i, fj = j) and the element nearest to them, in double.
class source_placement {
 public:
  explicit source_placement(const source_grid& s);  // s must pass check_source
  // False when the position has no image on the grid's plane (the pole opposite a cone's, a pole
  // of Mercator); fi, fj may lie anywhere, also far off the grid.
  bool locate(double lon, double lat, double& fi, double& fj) const;
  // The 1-based element (i + (j - 1) nx in canonical order) of the point nearest to (fi, fj),
  // halves away from zero, or 0 off the grid. A global latitude-longitude or Mercator grid wraps
  // in longitude, and on a latitude-longitude grid whose first or last row lies within three
  // quarters of a row of a pole a row beyond it comes back mirrored across the pole, half a turn
  // round.
  std::int64_t element(double fi, double fj) const;
  std::int64_t nearest(double lon, double lat) const {
    double fi, fj;
    return locate(lon, lat, fi, fj) ? element(fi, fj) : 0;
  }

 private:
  source_grid s_;
  // Columns: latlon and mercator longitudes; lambert and polar plane.
  double lon_west_ = 0, dlon_ = 0;   // degrees, canonical column 1 and spacing (cylindrical)
  double period_ = 0;                // columns in a full turn (cylindrical)
  std::int64_t wrap_ = 0;            // that count when the grid closes the circle, else 0
  int fold_low_ = 0, fold_high_ = 0; // pole folds of a global latitude-longitude grid
  double lat_south_ = 0, dlat_ = 0;  // latlon rows
  double y0_ = 0, x0_ = 0;           // plane coordinates of canonical point (1, 1)
  double n_ = 0, f_ = 0;             // lambert cone factor and scale; polar: 1 + sin(true lat)
  double k_ = 0;                     // mercator: radius times cos(lad)
  bool plane(double lon, double lat, double& x, double& y) const;
};

// The neighbour budget's options: ring count and the integer weight of each ring, as obsremap
// passes them (all words -1: two rings, equal weights).
struct budget_options {
  std::int32_t opts[20] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// For every output point of a suite grid, the source element each sub-point takes, in the order
// in which the interpolation forms its sums. Stored compactly, per output point: the count k of
// distinct source elements (one byte), the k elements (32-bit, 1-based, first seen first), then
// one code per sub-point (0: no element, c: the c-th element), two to a byte when k < 16, else
// one byte each. Sub-points of weight 0 are left out.
struct remap_table {
  std::string key;                   // describe_source + target + options: what decides it
  const suite_grid* target = nullptr;
  std::int64_t source_points = 0;
  int nsub = 0;                      // sub-points with weight, per output point
  std::vector<float> weight;         // their weights, in order
  double budget = 0;                 // half the pattern's total weight
  std::int64_t reachable = 0;        // output points that would be valid with every value present
  std::vector<unsigned char> data;
};

// The key of the table for a pair of grids and the options.
std::string table_key(const source_grid& s, const suite_grid& target, const budget_options& o);

// The table's key, target, sizes and weights, without its data.
remap_table table_frame(const source_grid& s, const suite_grid& target, const budget_options& o);

// Builds the table for the pair. The options must be the defaults or name at most 7 rings
// (255 sub-points); throws std::invalid_argument otherwise. build_table converts the output
// points and the few sub-points near a rounding boundary, and models the rest of each cell;
// build_table_plain converts every sub-point, as the interpolation's own loop does. Both give
// the same table.
remap_table build_table(const source_grid& s, const suite_grid& target, const budget_options& o);
remap_table build_table_plain(const source_grid& s, const suite_grid& target,
                              const budget_options& o);

// Applies the table to a source field (values in canonical order, source_points of them):
// out gets target->points values, missing where the usable sub-points weigh less than half.
void apply_table(const remap_table& t, const float* field, float* out);

// Checks a table's data against its sizes: every point's count, codes and elements in range and
// the reach recomputed. False for a table that must not be applied.
bool table_sound(remap_table& t);

// The cache of tables: one file per key in $XDG_CACHE_HOME/precip (or $HOME/.cache/precip),
// named by a hash of the key. A file carries a header (magic, version, the whole key, the sizes
// and a checksum of the data); one that is damaged, truncated, of another key or of other sizes
// is a miss, and is replaced. Written under a temporary name and renamed. A cache directory that
// cannot be made or written only costs the time of the build.
class remap_cache {
 public:
  explicit remap_cache(bool enabled, std::string dir = "");  // dir: "" for the user's default
  const std::string& dir() const { return dir_; }
  std::string path_of(const std::string& key) const;  // "" without a cache
  bool load(const std::string& key, remap_table& t) const;  // t: key, target, sizes set
  void store(const remap_table& t) const;

 private:
  bool enabled_;
  std::string dir_;
};

// Remaps source fields onto one suite grid, keeping the last table in memory so that a run of
// fields on one grid pays for it once. For a source on the same map plane as the target (the
// Verification grid and the listing grid), the values are copied where the points coincide and
// are missing elsewhere: the interpolation's mean of equal values, without its rounding.
class regridder {
 public:
  regridder(const suite_grid& target, bool use_cache, std::string cache_dir = "");
  const suite_grid& target() const { return *target_; }
  // The table for the source grid (built, or loaded from the cache); null for a same-plane copy.
  const remap_table* table_for(const source_grid& s);
  // Remaps values (canonical order on s) into out (target().points values). Returns false,
  // writing nothing, when the source grid reaches no output point at all.
  bool remap(const source_grid& s, const float* values, float* out);
  bool last_from_cache() const { return from_cache_; }

 private:
  const suite_grid* target_;
  budget_options options_;
  remap_cache cache_;
  std::unique_ptr<remap_table> table_;
  bool from_cache_ = false;
};

// Whether two suite grids share one map plane with coinciding points (the listing grid holds the
// Verification grid at an offset); when they do, point (i, j) of a is point (i + di, j + dj) of b.
bool same_plane(const suite_grid& a, const suite_grid& b, int& di, int& dj);
