// grib2rec.cpp: GRIB messages into records of the suite's grids.
//
// Files are framed here, not by ecCodes: a message starts at "GRIB", its length comes from its
// own header (3 bytes in edition 1, 8 in edition 2) and is checked against the bytes the file
// holds before anything is read or allocated, and it must end in "7777". Bytes before the first
// message (a bulletin header) and after the last are skipped, as the field's readers do. Each
// whole message is then handed to ecCodes from memory, so the same decoding serves files and
// in-process harnesses alike.
#include "grib2rec.hpp"

#include <eccodes.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "recfile.hpp"
#include "toolkit.hpp"
#include "windows_grib.hpp"

// Builds the position part of every failure line from a place: the message's 1-based index in its
// file and the byte offset where its "GRIB" starts, e.g. "message 3 (byte 4096)".
std::string message_where(const grib_place& p) {
  return "message " + std::to_string(p.index) + " (byte " + std::to_string(p.offset) + ")";
}

// Every read failure of a message goes through here, so its line always names the file, the
// message index and its byte offset before the cause.
void fail_at(const grib_place& p, const std::string& cause) {
  tool_fail("read", p.file, message_where(p) + ": " + cause);
}

// Only asks whether ecCodes defines the key for this message; optional keys such as earthIsOblate
// or numberOfCodedValues are tested with this before being read.
bool message_keys::has(const char* k) const { return codes_is_defined(h, k) != 0; }

// A key the message must have: any ecCodes error fails the tool at the message's place with
// ecCodes' own text, so callers never see the 0 default.
long message_keys::get_long(const char* k) const {
  long v = 0;
  const int e = codes_get_long(h, k, &v);
  if (e != 0) fail_at(place, std::string("key ") + k + ": " + codes_get_error_message(e));
  return v;
}

double message_keys::get_double(const char* k) const {
  double v = 0;
  const int e = codes_get_double(h, k, &v);
  if (e != 0) fail_at(place, std::string("key ") + k + ": " + codes_get_error_message(e));
  return v;
}

// Unlike the numeric getters, a missing or unreadable string key answers "(none)" instead of
// failing, which then falls into the callers' "expected ..." messages; strnlen keeps the result
// inside the buffer even if it is not terminated.
std::string message_keys::get_string(const char* k) const {
  char b[256];
  std::size_t n = sizeof b;
  if (codes_get_string(h, k, b, &n) != 0) return "(none)";
  return std::string(b, strnlen(b, sizeof b));
}

namespace {

// The one usage line printed by --help and by every usage failure, so both always agree.
constexpr const char* usage_line =
    "grib2rec [--grid observation|verification|listing] [--to GRID [--no-cache]] "
    "[--select KEY=VALUE]... [--message N] [--hours H1-H2 | --period START/END] IN... OUT";

constexpr double missing_double = 9.999e20;  // ecCodes' missingValue while decoding
constexpr double length_tolerance = 1.0;     // metres, Dx and Dy
constexpr double angle_tolerance = 0.001;    // degrees, projection parameters
constexpr double corner_tolerance = 0.25;    // grid lengths, first point
constexpr double smallest_sphere = 6367470.0, largest_sphere = 6371229.0;  // metres

// ecCodes' own words for its last complaint: it logs instead of answering with text, and a tool
// prints one line only, so the log goes here and becomes the cause of a failure.
std::string& last_log() {
  // Holds only the latest logged text: each new ecCodes log line replaces the previous one, and
  // decode_grib_field clears it before each message so a cause never comes from an earlier
  // message.
  static std::string s;
  return s;
}
extern "C" void keep_log(const codes_context*, int, const char* mesg) {
  if (mesg) last_log() = mesg;
}

// The message being decoded, for a failure ecCodes reports from deep inside.
thread_local const grib_place* decoding = nullptr;

// ecCodes aborts the process on a failed internal assertion unless told otherwise; a damaged
// message must end the tool with its one line instead (an exception under a stop hook).
extern "C" void on_assertion(const char* message) {
  // The cause always carries an "ecCodes: " prefix; while a message is being decoded it names that
  // message's file and place, otherwise the failure has no file.
  const std::string cause = std::string("ecCodes: ") + (message ? message : "assertion failed");
  if (decoding)
    tool_fail("read", decoding->file,
              "message " + std::to_string(decoding->index) + " (byte " +
                  std::to_string(decoding->offset) + "): " + cause);
  tool_fail("read", "", cause);
}

// Installs the log and assertion hooks on the default context once per process, through a
// function-local static, however many messages are decoded.
void quiet_eccodes() {
  static const bool once = [] {
    codes_context_set_logging_proc(codes_context_get_default(), keep_log);
    codes_set_codes_assertion_failed_proc(on_assertion);
    return true;
  }();
  (void)once;
}

// Scope guard for the thread-local place read by on_assertion: set for the whole decoding and
// cleared on every exit, including when a failure unwinds as an exception.
struct decoding_now {
  explicit decoding_now(const grib_place& p) { decoding = &p; }
  ~decoding_now() { decoding = nullptr; }
};

// Up to nine significant digits, so tolerances and coordinates in causes read like 0.001 or
// 6371229 rather than with trailing zeros.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// Difference of two longitudes, in [-180, 180).
double lon_diff(double a, double b) {
  // fmod keeps the sign of a - b, so both ends are folded: a=359, b=1 gives 358, then -2; a=1,
  // b=359 gives -358, then 2.
  const double d = std::fmod(a - b, 360.0);
  return d >= 180.0 ? d - 360.0 : d < -180.0 ? d + 360.0 : d;
}

// Each check answers "" or the cause, so that a message can be tried against a suite grid
// without stopping; require() stops on a cause.
void require(const message_keys& m, const std::string& cause) {
  if (!cause.empty()) fail_at(m.place, cause);
}

std::string check_near(const char* key, double got, double want, double tol, const char* unit,
                       bool longitude = false) {
  // The negated comparison also rejects NaN, so a key that decodes to NaN is reported as out of
  // range instead of passing.
  const double d = longitude ? lon_diff(got, want) : got - want;
  if (!(std::fabs(d) <= tol))
    return std::string(key) + "=" + num(got) + ": expected " + num(want - tol) + " to " +
           num(want + tol) + " " + unit;
  return "";
}

// Observation grids are polar stereographic and the other two suite grids Lambert; the names are
// ecCodes' gridType values.
const char* type_of(const suite_grid& g) {
  return g.kind == grid_kind::observation ? "polar_stereographic" : "lambert";
}

// The suite grid of the message's type and point counts, or null.
const suite_grid* suite_grid_by_size(const message_keys& m) {
  // Unlike grid_of_message this never fails on type or size: a message of any other type or point
  // count gives null, so a caller can fall back to the message's own described grid.
  const std::string type = m.get_string("gridType");
  if (type != "polar_stereographic" && type != "lambert") return nullptr;
  const long nx = m.get_long("Nx"), ny = m.get_long("Ny");
  for (const grid_kind k : {grid_kind::observation, grid_kind::verification, grid_kind::listing}) {
    const suite_grid& g = suite_grid_of(k);
    if (type == type_of(g) && nx == g.nx && ny == g.ny) return &g;
  }
  return nullptr;
}

// The suite grid the message lies on, from its type and point counts, or the one named.
const suite_grid& grid_of_message(const message_keys& m, const suite_grid* want) {
  // With a named grid, type, Nx and Ny must each match it, and the first mismatch is the cause;
  // without one, the grid is found by type and size or the tool fails listing the suite sizes of
  // that type.
  const std::string type = m.get_string("gridType");
  if (type != "polar_stereographic" && type != "lambert")
    fail_at(m.place, "gridType=" + type +
                         ": expected polar_stereographic (observation grid) or lambert "
                         "(verification or listing grid)");
  const long nx = m.get_long("Nx"), ny = m.get_long("Ny");
  if (want) {
    if (type != type_of(*want))
      fail_at(m.place, "gridType=" + type + ": expected " + type_of(*want) + " (" + want->name +
                           " grid)");
    if (nx != want->nx)
      fail_at(m.place, "Nx=" + std::to_string(nx) + ": expected " + std::to_string(want->nx) +
                           " (" + want->name + " grid)");
    if (ny != want->ny)
      fail_at(m.place, "Ny=" + std::to_string(ny) + ": expected " + std::to_string(want->ny) +
                           " (" + want->name + " grid)");
    return *want;
  }
  if (const suite_grid* g = suite_grid_by_size(m)) return *g;
  fail_at(m.place, "gridType=" + type + " Nx=" + std::to_string(nx) + " Ny=" +
                       std::to_string(ny) +
                       ": no suite grid of that type and size (" +
                       (type == "lambert" ? "verification 502 x 543, listing 903 x 675"
                                          : "observation 1121 x 881") +
                       "; --to remaps other grids)");
}

// The three scanning flags kept from scanningMode: whether i runs east to west, whether j runs
// south to north, and whether j (columns) is the faster-running index.
struct scanning {
  bool i_negative, j_positive, j_consecutive;
};

scanning scanning_of(const message_keys& m) {
  const long mode = m.get_long("scanningMode");
  // Bits 128, 64 and 32 (i direction, j direction, which one is consecutive) are read; the
  // lower bits ask for rows in alternating directions or offset rows, which no suite grid has.
  if (mode < 0 || mode > 255 || (mode & 31) != 0) {
    std::string what = (mode & 16) ? "rows scanned in alternating directions"
                                   : "rows offset from one another";
    fail_at(m.place, "scanningMode=" + std::to_string(mode) + ": " + what +
                         " is not supported (supported: +i or -i, +j or -j, i or j "
                         "consecutive, every row alike)");
  }
  return {(mode & 128) != 0, (mode & 64) != 0, (mode & 32) != 0};
}

std::string check_earth(const message_keys& m) {
  // An oblate earth is refused before the radius is read; a sphere must lie between the two listed
  // radii, and a NaN radius fails the same negated test.
  if (m.has("earthIsOblate") && m.get_long("earthIsOblate") != 0)
    return "earthIsOblate=1: expected a spherical earth of radius " + num(smallest_sphere) +
           " to " + num(largest_sphere) + " m";
  const double r = m.get_double("radius");
  if (!(r >= smallest_sphere && r <= largest_sphere))
    return "radius=" + num(r) + ": expected " + num(smallest_sphere) + " to " +
           num(largest_sphere) + " m";
  return "";
}

std::string check_projection(const message_keys& m, const suite_grid& g) {
  // Word 7 of the suite grid's block, scaled by 1e-3, is the orientation longitude both
  // projections are checked against; the check is modulo 360 through lon_diff.
  const double lov = g.block.word(7) * 1e-3;
  if (m.get_long("projectionCentreFlag") != 0)
    return "projectionCentreFlag=" + std::to_string(m.get_long("projectionCentreFlag")) +
           ": expected 0 (north pole on the projection plane)";
  std::string e;
  if (g.kind == grid_kind::observation) {
    e = check_near("orientationOfTheGridInDegrees", m.get_double("orientationOfTheGridInDegrees"),
                   lov, angle_tolerance, "degrees", true);
    // LaD is compared only in edition 2 messages, where the key is read; for the polar grid it
    // must be 60 degrees.
    if (e.empty() && m.get_long("edition") == 2)
      e = check_near("LaDInDegrees", m.get_double("LaDInDegrees"), 60.0, angle_tolerance,
                     "degrees");
    return e;
  }
  e = check_near("LoVInDegrees", m.get_double("LoVInDegrees"), lov, angle_tolerance, "degrees",
                 true);
  if (!e.empty()) return e;
  // Words 12 and 13 of the block, scaled by 1e-3, are the two standard parallels; a message naming
  // them as Latin1=latb and Latin2=lata is accepted as swapped.
  const double lata = g.block.word(12) * 1e-3, latb = g.block.word(13) * 1e-3;
  const double l1 = m.get_double("Latin1InDegrees"), l2 = m.get_double("Latin2InDegrees");
  // The cone is the same with its two standard parallels named in either order.
  const bool swapped = std::fabs(l1 - latb) <= angle_tolerance &&
                       std::fabs(l2 - lata) <= angle_tolerance;
  e = check_near("Latin1InDegrees", l1, swapped ? latb : lata, angle_tolerance, "degrees");
  if (e.empty()) e = check_near("Latin2InDegrees", l2, swapped ? lata : latb, angle_tolerance, "degrees");
  if (e.empty() && m.get_long("edition") == 2) {
    // For a Lambert grid LaD may equal either standard parallel within the angle tolerance, since
    // both are parallels where lengths are true.
    const double lad = m.get_double("LaDInDegrees");  // lengths are true on either parallel
    if (!(std::fabs(lad - lata) <= angle_tolerance || std::fabs(lad - latb) <= angle_tolerance))
      e = "LaDInDegrees=" + num(lad) + ": expected " + num(lata) + " or " + num(latb) +
          " degrees (a standard parallel), within " + num(angle_tolerance);
  }
  return e;
}

std::string check_first_point(const message_keys& m, const suite_grid& g, const scanning& s) {
  const double lat = m.get_double("latitudeOfFirstGridPointInDegrees");
  const double lon = m.get_double("longitudeOfFirstGridPointInDegrees");
  // The suite grid position the first point must be at: column nx when i runs westward, else 1;
  // row 1 when j runs northward, else ny. Its earth position is only used in the failure line.
  const float ci = s.i_negative ? float(g.nx) : 1.0f, cj = s.j_positive ? 1.0f : float(g.ny);
  float clon = 0, clat = 0;
  grid_to_earth(g, 1, &ci, &cj, &clon, &clat);
  // The longitude is folded into [0, 360) before projecting, e.g. -10 becomes 350; non-finite
  // coordinates are never projected and stay at no_position, which counts as off the plane.
  float elon = float(std::fmod(std::fmod(lon, 360.0) + 360.0, 360.0)), elat = float(lat);
  float gi = no_position, gj = no_position;
  if (std::isfinite(lat) && std::isfinite(lon)) earth_to_grid(g, 1, &elon, &elat, &gi, &gj);
  // The first point passes only if its projected grid position lies within 0.25 grid lengths of
  // the expected corner in both i and j.
  const bool off = gi == no_position || !(std::fabs(double(gi) - ci) <= corner_tolerance) ||
                   !(std::fabs(double(gj) - cj) <= corner_tolerance);
  if (!off) return "";
  const std::string at = gi == no_position
                             ? std::string("lies off the grid's plane")
                             : "lies at grid point (" + num(double(gi)) + ", " +
                                   num(double(gj)) + ")";
  return "latitudeOfFirstGridPointInDegrees=" + num(lat) +
         " longitudeOfFirstGridPointInDegrees=" + num(lon) + ": " + at + " of the " + g.name +
         " grid; expected within " + num(corner_tolerance) + " grid lengths of point (" +
         num(double(ci)) + ", " + num(double(cj)) + "), " + num(double(clat)) + " N " +
         num(double(clon)) + " E";
}

// Checks run in a fixed order and stop at the first cause: earth shape, projection, Dx, Dy, then
// the first grid point, so one line names the earliest mismatch.
std::string check_grid(const message_keys& m, const suite_grid& g, const scanning& s) {
  std::string e = check_earth(m);
  if (e.empty()) e = check_projection(m, g);
  if (e.empty()) e = check_near("DxInMetres", m.get_double("DxInMetres"), g.dx, length_tolerance, "m");
  if (e.empty()) e = check_near("DyInMetres", m.get_double("DyInMetres"), g.dy, length_tolerance, "m");
  if (e.empty()) e = check_first_point(m, g, s);
  return e;
}

// The counts that size ecCodes' decoding loops and buffers, checked against the grid first: a
// damaged count would have it unpack billions of values.
void check_packing(const message_keys& m, std::int64_t points) {
  // Both counts are bounded by the grid's points before any unpacking; a negative count is refused
  // too.
  for (const char* k : {"numberOfValues", "numberOfCodedValues"})
    if (m.has(k)) {
      const long n = m.get_long(k);
      if (n < 0 || n > points)
        fail_at(m.place, std::string(k) + "=" + std::to_string(n) + ": more than the grid's " +
                             std::to_string(points) + " points (damaged message)");
    }
  // Packings of a fixed width per value must find every value inside their data section:
  // ecCodes reads past the end of a section that is too short for its counts.
  const std::string packing = m.get_string("packingType");
  const bool ieee = packing == "grid_ieee";
  if ((packing == "grid_simple" || ieee) && m.has("numberOfCodedValues")) {
    const long coded = m.get_long("numberOfCodedValues");
    const long bits = ieee ? 32 : m.get_long("bitsPerValue");
    const bool ed1 = m.get_long("edition") == 1;
    const char* section = ed1 ? "section4Length" : "section7Length";
    const long header = ed1 ? 11 : 5;
    if (bits < 0 || bits > 64)
      fail_at(m.place, "bitsPerValue=" + std::to_string(bits) + ": expected 0 to 64");
    // Bytes the fixed-width values need, rounded up: 1000 values of 12 bits need 12000 bits, i.e.
    // 1500 bytes, so an edition 2 section7Length must be at least 1505 with its 5-byte header.
    const std::int64_t need = (std::int64_t(coded) * bits + 7) / 8;
    // A message without the section length key gets -1 here and therefore always fails the length
    // test.
    const long have = m.has(section) ? m.get_long(section) - header : -1;
    if (have < need)
      fail_at(m.place, std::string(section) + "=" + std::to_string(have + header) + ": " +
                           std::to_string(coded) + " values of " + std::to_string(bits) +
                           " bits need " + std::to_string(need + header) +
                           " bytes (damaged message)");
  }
  // The group count is bounded by the points as well, since it sizes another decoding loop.
  if (m.has("numberOfGroupsOfDataValues")) {
    const long groups = m.get_long("numberOfGroupsOfDataValues");
    if (groups < 0 || groups > points)
      fail_at(m.place, "numberOfGroupsOfDataValues=" + std::to_string(groups) +
                           ": more than the grid's " + std::to_string(points) +
                           " points (damaged message)");
  }
}

// Whether key s.key of the message has value s.value, compared as the key's own type; a key the
// message lacks never matches.
bool matches(codes_handle* h, const grib_selection& s) {
  // A key absent from the message, or whose type ecCodes cannot give, makes the selection fail,
  // and the message is skipped, not refused.
  int type = 0;
  if (codes_is_defined(h, s.key.c_str()) == 0 ||
      codes_get_native_type(h, s.key.c_str(), &type) != 0)
    return false;
  const char* b = s.value.data();
  const char* e = b + s.value.size();
  if (type == CODES_TYPE_LONG) {
    long want = 0, got = 0;
    // The value must parse completely as the key's numeric type for a numeric comparison, so "0"
    // matches discipline 0; a value that does not parse, or a read that fails, falls through to
    // comparing ecCodes' string form.
    const auto r = std::from_chars(b, e, want);
    if (r.ec == std::errc() && r.ptr == e && codes_get_long(h, s.key.c_str(), &got) == 0)
      return got == want;
  } else if (type == CODES_TYPE_DOUBLE) {
    double want = 0, got = 0;
    const auto r = std::from_chars(b, e, want);
    if (r.ec == std::errc() && r.ptr == e && codes_get_double(h, s.key.c_str(), &got) == 0)
      return got == want;
  }
  char v[1024];
  std::size_t n = sizeof v;
  if (codes_get_string(h, s.key.c_str(), v, &n) != 0) return false;
  return std::string_view(v, strnlen(v, sizeof v)) == s.value;
}

// Values in the message's order into the canonical order (i fastest from the west, j from the
// south: the suite's order on a suite grid), each rounded once to float.
void reorder(const double* vals, int nx, int ny, const scanning& s, float* field) {
  // ecCodes' missing value, set to missing_double before decoding, becomes grib_missing; every
  // other double is narrowed to float once here.
  auto to_float = [](double v) { return v == missing_double ? grib_missing : float(v); };
  if (!s.j_consecutive) {
    for (int b = 0; b < ny; ++b) {
      // Rows in message order: message row b goes to canonical row b+1 under +j, or to ny-b under
      // -j; e.g. with ny=2 and -j, the first message row is stored as the second (northern) row.
      const int j = s.j_positive ? b + 1 : ny - b;
      const double* src = vals + std::size_t(b) * nx;
      float* dst = field + std::size_t(j - 1) * nx;
      if (!s.i_negative)
        for (int a = 0; a < nx; ++a) dst[a] = to_float(src[a]);
      else
        for (int a = 0; a < nx; ++a) dst[nx - 1 - a] = to_float(src[a]);
    }
  } else {
    // With j consecutive, the message holds columns of ny values; each value is written to its
    // canonical row-major slot, row j-1 times nx plus column i-1.
    for (int a = 0; a < nx; ++a) {
      const int i = s.i_negative ? nx - a : a + 1;
      const double* src = vals + std::size_t(a) * ny;
      for (int b = 0; b < ny; ++b) {
        const int j = s.j_positive ? b + 1 : ny - b;
        field[std::size_t(j - 1) * nx + (i - 1)] = to_float(src[b]);
      }
    }
  }
}

// Selections joined by spaces, as they were given, e.g. "discipline=0 shortName=tp", for the "no
// message matches" failure.
std::string describe(const std::vector<grib_selection>& sel) {
  std::string s;
  for (const grib_selection& x : sel) s += (s.empty() ? "" : " ") + x.key + "=" + x.value;
  return s;
}

// The grid of a message on no suite grid, from its own keys. Grids that cannot be placed are
// refused by name.
source_grid described_grid(const message_keys& m, const scanning& sc) {
  // Only four grid types can be described; every other gridType fails here, naming the types
  // accepted.
  const std::string type = m.get_string("gridType");
  source_grid s;
  if (type == "regular_ll") s.kind = source_kind::latlon;
  else if (type == "mercator") s.kind = source_kind::mercator;
  else if (type == "lambert") s.kind = source_kind::lambert;
  else if (type == "polar_stereographic") s.kind = source_kind::polar;
  else
    fail_at(m.place, "gridType=" + type +
                         ": not a grid that can be remapped (regular_ll, mercator, lambert, "
                         "polar_stereographic, or a part of one)");
  const bool cylinder = s.kind == source_kind::latlon || s.kind == source_kind::mercator;
  // Cylindrical grids count points with Ni and Nj, projected ones with Nx and Ny; each count must
  // be 1 to 2^24 (16777216) so it fits in an int.
  const long nx = m.get_long(cylinder ? "Ni" : "Nx"), ny = m.get_long(cylinder ? "Nj" : "Ny");
  constexpr long largest = 1L << 24;
  if (nx < 1 || ny < 1 || nx > largest || ny > largest)
    fail_at(m.place, std::string(cylinder ? "Ni=" : "Nx=") + std::to_string(nx) +
                         (cylinder ? " Nj=" : " Ny=") + std::to_string(ny) +
                         ": expected 1 to " + std::to_string(largest) + " points each way");
  s.nx = int(nx);
  s.ny = int(ny);
  s.i_negative = sc.i_negative;
  s.j_positive = sc.j_positive;
  s.lat_first = m.get_double("latitudeOfFirstGridPointInDegrees");
  s.lon_first = m.get_double("longitudeOfFirstGridPointInDegrees");
  // Only latitude-longitude and Mercator grids read a last grid point; projected grids are fixed
  // by their first point and spacing.
  if (cylinder) {
    s.lat_last = m.get_double("latitudeOfLastGridPointInDegrees");
    s.lon_last = m.get_double("longitudeOfLastGridPointInDegrees");
  }
  // Every kind but latitude-longitude needs a sphere radius; an oblate earth is refused, naming
  // shapeOfTheEarth when the message has that key.
  if (s.kind != source_kind::latlon) {
    if (m.has("earthIsOblate") && m.get_long("earthIsOblate") != 0)
      fail_at(m.place, "earthIsOblate=1" +
                           (m.has("shapeOfTheEarth")
                                ? " (shapeOfTheEarth=" + std::to_string(m.get_long("shapeOfTheEarth")) + ")"
                                : std::string()) +
                           ": a projected grid on an oblate earth is not supported (spheres only)");
    s.radius = m.get_double("radius");
  }
  switch (s.kind) {
    case source_kind::mercator:
      // A Mercator orientation key, if present, must be exactly 0; Mercator spacing comes from Di
      // and Dj, not Dx and Dy.
      if (m.has("orientationOfTheGridInDegrees") &&
          m.get_double("orientationOfTheGridInDegrees") != 0.0)
        fail_at(m.place, "orientationOfTheGridInDegrees=" +
                             num(m.get_double("orientationOfTheGridInDegrees")) +
                             ": a Mercator grid turned against the equator is not supported");
      s.lad = m.get_double("LaDInDegrees");
      s.dx = m.get_double("DiInMetres");
      s.dy = m.get_double("DjInMetres");
      break;
    case source_kind::lambert:
    case source_kind::polar: {
      // Bit 64 of projectionCentreFlag (bipolar) is refused, and bit 128 marks a projection
      // centred on the south pole.
      const long centre = m.get_long("projectionCentreFlag");
      if (centre & 64)
        fail_at(m.place, "projectionCentreFlag=" + std::to_string(centre) +
                             ": a bipolar projection is not supported");
      s.south = (centre & 128) != 0;
      s.dx = m.get_double("DxInMetres");
      s.dy = m.get_double("DyInMetres");
      if (s.kind == source_kind::lambert) {
        s.orientation = m.get_double("LoVInDegrees");
        s.latin1 = m.get_double("Latin1InDegrees");
        s.latin2 = m.get_double("Latin2InDegrees");
      } else {
        s.orientation = m.get_double("orientationOfTheGridInDegrees");
        // A polar grid without an LaD key is taken as true at 60 degrees.
        s.lad = m.has("LaDInDegrees") ? m.get_double("LaDInDegrees") : 60.0;
      }
      break;
    }
    default:
      break;
  }
  // The described grid gets the same check_source test as any remap source; a non-empty cause
  // fails the tool at this message.
  require(m, check_source(s));
  return s;
}

// ---- files

void read_or_fail(int fd, void* buf, std::size_t n, std::int64_t at, const std::string& path) {
  // errno is cleared first so a short read with no system error is reported as the file changing
  // under the tool rather than with a stale errno.
  errno = 0;
  if (!read_at(fd, buf, n, at))
    tool_fail("read", path, errno ? errno_text() : std::string("the file changed while read"));
}

// Offset of the next "GRIB" at or after `from`, or -1.
std::int64_t find_grib(int fd, const std::string& path, std::int64_t from, std::int64_t size) {
  // Reads the file in 64 KiB blocks; each step advances by block - 3 bytes, so a "GRIB" split
  // across two blocks is still seen whole in the next block's first bytes.
  constexpr std::size_t block = 1 << 16;
  unsigned char buf[block];
  for (std::int64_t at = from; at + 4 <= size; at += block - 3) {
    const std::size_t n = std::size_t(std::min<std::int64_t>(block, size - at));
    read_or_fail(fd, buf, n, at, path);
    const void* hit = memmem(buf, n, "GRIB", 4);
    if (hit) return at + (static_cast<const unsigned char*>(hit) - buf);
    // A block shorter than full was the file's last, so the search ends without reading again.
    if (std::int64_t(n) < std::int64_t(block)) break;
  }
  return -1;
}

// Closes the input on every exit, including when a failure unwinds the stack.
struct input {
  int fd = -1;
  ~input() {
    if (fd >= 0) ::close(fd);
  }
};

struct output_fd {
  int fd = -1;
  ~output_fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Data sections (section 7) of an edition 2 message, from the sections' own length words; a
// message may repeat sections 2 to 7 for several fields, of which ecCodes decodes the first only.
int data_sections(const unsigned char* b, std::size_t size) {
  int n = 0;
  // Sections start after the 16-byte indicator section and stop before the final 4-byte "7777";
  // each section gives its 4-byte big-endian length, then its number in byte 4.
  std::size_t at = 16;
  while (size >= 4 && at + 5 <= size - 4) {
    const std::size_t len = (std::size_t(b[at]) << 24) | (std::size_t(b[at + 1]) << 16) |
                            (std::size_t(b[at + 2]) << 8) | b[at + 3];
    // A length below 5 or past the end stops the count with what was found so far, leaving the
    // complaint to ecCodes' own decoding.
    if (len < 5 || len > size - 4 - at) break;  // ecCodes says what is wrong
    n += b[at + 4] == 7;
    at += len;
  }
  return n;
}

// Whether the open file is a Record file of a suite grid, from its length words alone.
bool is_record_file(int fd) {
  // A file is taken as a Record file only if its length words scan cleanly and their value count
  // is that of a suite grid.
  record_scan scan;
  std::string why;
  return scan_records(fd, scan, why) && grid_of_points(scan.values) != nullptr;
}

// The records of a Record file of a suite grid, each a field on that grid.
std::int64_t read_records(const std::string& path, const grib2rec_args& a,
                          const std::function<void(source_field&)>& take) {
  record_file rf;
  open_record_file(rf, path);
  // A Record file must be of the --grid grid if one was named, and --message may not ask for more
  // records than it holds.
  if (a.filter.grid && rf.grid != a.filter.grid)
    tool_fail("read", path, "records of the " + std::string(rf.grid->name) + " grid, " +
                                std::string(a.filter.grid->name) + " expected");
  if (a.message > rf.scan.records)
    tool_fail("read", path, "holds " + std::to_string(rf.scan.records) + " records, --message " +
                                std::to_string(a.message) + " asked");
  std::int64_t taken = 0;
  source_field f;  // one field for every record: its storage is reused
  for (std::int64_t k = 1; k <= rf.scan.records; ++k) {
    if (a.message != 0 && k != a.message) continue;
    f.grid = suite_source(*rf.grid);
    f.values.resize(std::size_t(rf.scan.values));
    read_record_at(rf, k, f.values.data());
    // Each record is a 4-byte length, its floats and another 4-byte length, so record k starts at
    // (k-1)*(values*4+8); with 100 values record 2 is at byte 408.
    f.place = {path, k, (k - 1) * (rf.scan.values * 4 + 8)};
    take(f);
    ++taken;
  }
  return taken;
}

}  // namespace

void grib_handle_free::operator()(grib_handle* h) const { codes_handle_delete(h); }

bool decode_grib_field(const unsigned char* bytes, std::size_t size, const grib_filter& filter,
                       const grib_place& place, source_field& out) {
  // Hooks are installed and the log cleared before the handle is made, so a failure while parsing
  // already reports through them.
  quiet_eccodes();
  last_log().clear();
  const decoding_now now(place);
  // The handle keeps its own copy of the bytes: the field carries it on, for its keys.
  grib_handle_ptr h(codes_handle_new_from_message_copy(nullptr, bytes, size));
  if (!h)
    fail_at(place, "not a readable GRIB message" +
                       (last_log().empty() ? std::string() : ": " + last_log()));
  // Byte 7 is the edition; only edition 2 messages can repeat sections, and a message of more than
  // one data section is refused instead of decoding only its first field.
  if (size >= 16 && bytes[7] == 2) {
    const int fields = data_sections(bytes, size);
    if (fields > 1)
      fail_at(place, "holds " + std::to_string(fields) +
                         " fields (sections 2 to 7 repeated): only messages of one field are read");
  }
  // Selections are tested before any grid check, so a message that does not match is skipped
  // quietly even when its grid would be refused.
  for (const grib_selection& s : filter.select)
    if (!matches(h.get(), s)) return false;

  const message_keys m{h.get(), place};
  source_grid grid;
  scanning s{};
  // With a named grid, or without --to, the message must lie on a suite grid; otherwise a suite
  // grid of the same size is used when all its checks pass, and the message's own described grid
  // when not.
  if (!filter.any_grid || filter.grid) {
    const suite_grid& g = grid_of_message(m, filter.grid);
    s = scanning_of(m);
    grid = suite_source(g);
  } else {
    // A message within the suite's tolerances of a suite grid is placed as that grid.
    s = scanning_of(m);
    const suite_grid* g = suite_grid_by_size(m);
    grid = g && check_grid(m, *g, s).empty() ? suite_source(*g) : described_grid(m, s);
  }
  const std::int64_t points = grid.points();
  std::size_t n = 0;
  int e = codes_get_size(h.get(), "values", &n);
  if (e != 0) fail_at(place, std::string("values: ") + codes_get_error_message(e));
  // The value count must equal the grid's points before the grid and packing checks, and all of
  // those before any values are unpacked.
  if (std::int64_t(n) != points)
    fail_at(place, "holds " + std::to_string(n) + " values, its grid " +
                       std::to_string(points) + " points");
  if (grid.kind == source_kind::suite) require(m, check_grid(m, *grid.suite, s));
  check_packing(m, points);
  // When a decode_values callback says no, the field keeps its grid, place and handle for its keys
  // but no values.
  if (filter.decode_values && !filter.decode_values(place)) {
    out.values.clear();
    out.grid = grid;
    out.place = place;
    out.handle = std::move(h);
    return true;
  }

  // ecCodes puts missingValue where the bitmap (or the packing's own missing value) says a
  // point is absent; its default, 9999, could be a real amount.
  e = codes_set_double(h.get(), "missingValue", missing_double);
  if (e != 0) fail_at(place, std::string("missingValue: ") + codes_get_error_message(e));
  // One buffer of doubles per thread is reused across messages; n is passed back and checked
  // again, since ecCodes reports the count it decoded.
  static thread_local std::vector<double> vals;
  vals.resize(n);
  e = codes_get_double_array(h.get(), "values", vals.data(), &n);
  if (e != 0)
    fail_at(place, std::string("decoding the values: ") + codes_get_error_message(e) +
                       (last_log().empty() ? std::string() : " (" + last_log() + ")"));
  if (std::int64_t(n) != points)
    fail_at(place, "decoded " + std::to_string(n) + " values, its grid has " +
                       std::to_string(points) + " points");
  out.values.resize(std::size_t(points));
  reorder(vals.data(), grid.nx, grid.ny, s, out.values.data());
  // Grids larger than the observation grid release the doubles after reordering, so a single large
  // message does not keep that memory for the rest of the run.
  if (vals.size() > std::size_t(observation_points)) {  // a large grid's doubles are not kept
    vals.clear();
    vals.shrink_to_fit();
  }
  out.grid = grid;
  out.place = place;
  out.handle = std::move(h);
  return true;
}

const suite_grid* decode_grib_message(const unsigned char* bytes, std::size_t size,
                                      const grib_filter& filter, const grib_place& place,
                                      std::vector<float>& field) {
  // Only suite grids: any_grid is cleared, so the answer is the message's suite grid and its
  // values, or null for a message the selection skipped.
  grib_filter suite_only = filter;
  suite_only.any_grid = false;
  source_field f;
  if (!decode_grib_field(bytes, size, suite_only, place, f)) return nullptr;
  field = std::move(f.values);
  return f.grid.suite;
}

grib2rec_args parse_grib2rec_args(int argc, char** argv) {
  grib2rec_args a;
  std::vector<std::string> files;
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (options && arg == "--help") {
      std::printf(
          "usage: %s\n"
          "Decodes GRIB messages (edition 1 or 2) into one Record file of a suite grid: one\n"
          "record per message taken, in the order of the files and of the messages in each.\n"
          "  --grid NAME        check every message against that suite grid (default: the one\n"
          "                     its type and size fit)\n"
          "  --select KEY=VALUE take only messages whose ecCodes key KEY has VALUE (all must\n"
          "                     hold; for example shortName=tp, stepRange=0-24)\n"
          "  --message N        take only the N-th message of each file\n"
          "  --to GRID          remap every record onto that suite grid (observation,\n"
          "                     verification or listing) by the neighbour budget: messages on\n"
          "                     regular lat-lon, Mercator, Lambert or polar stereographic grids\n"
          "                     (or parts of them), and Record files of a suite grid; points\n"
          "                     left unfilled are missing. The remap table is kept in\n"
          "                     $XDG_CACHE_HOME/precip (~/.cache/precip)\n"
          "  --no-cache         build the remap table every run and keep nothing\n"
          "  --hours H1-H2      one record: the accumulation over forecast hours H1 to H2 of\n"
          "                     one run, from the messages whose intervals make it up: one\n"
          "                     message of that interval, consecutive intervals summed, or\n"
          "                     the difference of two running totals (0-H2 minus 0-H1)\n"
          "  --period START/END the same over UTC times (YYYY-MM-DDTHH[:MM]), from messages\n"
          "                     of any reference times\n"
          "Each IN must give at least one record. OUT is written whole (it replaces any earlier\n"
          "OUT) under a temporary name, renamed when complete. Missing points become 9.999e20.\n",
          usage_line);
      std::exit(tool_finish());
    }
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && arg == "--no-cache") {
      a.cache = false;
      continue;
    }
    // Options take their value inline (--grid=listing) or from the next argument; --select splits
    // at its first "=" only, so --select=shortName=tp gives KEY=VALUE shortName=tp.
    if (options && arg.size() > 2 && arg.substr(0, 2) == "--") {
      std::string name(arg), value;
      const std::size_t eq = name.find('=');
      const bool inline_value = eq != std::string::npos && name.substr(0, eq) != "--select";
      if (inline_value) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      } else if (name.rfind("--select=", 0) == 0) {
        value = name.substr(9);
        name = "--select";
      } else {
        // Only names given without an inline value are checked here; an inline unknown name falls
        // through to the final unknown option failure.
        if (name != "--grid" && name != "--select" && name != "--message" && name != "--to" &&
            name != "--hours" && name != "--period")
          tool_usage_fail("unknown option " + name, usage_line);
        if (k + 1 >= argc) tool_usage_fail(name + " needs a value", usage_line);
        value = argv[++k];
      }
      if (name == "--grid") {
        a.filter.grid = grid_of_name(value);
        if (!a.filter.grid)
          tool_usage_fail("--grid " + value + ": expected observation, verification or listing",
                          usage_line);
      } else if (name == "--to") {
        a.to = grid_of_name(value);
        if (!a.to)
          tool_usage_fail("--to " + value + ": expected observation, verification or listing",
                          usage_line);
      } else if (name == "--select") {
        const std::size_t at = value.find('=');
        if (at == std::string::npos || at == 0)
          tool_usage_fail("--select " + value + ": expected KEY=VALUE", usage_line);
        a.filter.select.push_back({value.substr(0, at), value.substr(at + 1)});
      } else if (name == "--message") {
        std::int64_t n = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
        if (r.ec != std::errc() || r.ptr != value.data() + value.size() || n < 1)
          tool_usage_fail("--message " + value + ": expected a whole number from 1", usage_line);
        a.message = n;
      } else if (name == "--hours" || name == "--period") {
        // A second --hours or --period fails, whichever came first; parse_hours and parse_period
        // give the cause of a bad window.
        if (a.window) tool_usage_fail(name + ": only one of --hours and --period", usage_line);
        std::string why;
        a.window = name == "--hours" ? parse_hours(value, why) : parse_period(value, why);
        if (!a.window) tool_usage_fail(why, usage_line);
      } else {
        tool_usage_fail("unknown option " + name, usage_line);
      }
      continue;
    }
    files.emplace_back(arg);
  }
  // The last file argument is OUT and all before it are inputs, so at least two are needed;
  // --no-cache is accepted only with --to.
  if (files.size() < 2) tool_usage_fail("expected one or more IN and one OUT", usage_line);
  if (!a.cache && !a.to) tool_usage_fail("--no-cache goes with --to", usage_line);
  a.out = files.back();
  files.pop_back();
  a.in = std::move(files);
  return a;
}

std::int64_t read_fields(const std::string& path, const grib2rec_args& a, const grib_filter& filter,
                         const std::function<void(source_field&)>& take) {
  input in;
  in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) tool_fail("read", path, errno_text());
  struct stat st;
  if (::fstat(in.fd, &st) != 0) tool_fail("read", path, errno_text());
  if (!S_ISREG(st.st_mode)) tool_fail("read", path, "not a regular file");
  const std::int64_t size = st.st_size;
  // With --to, a regular file whose length words make a suite grid's Record file is read as
  // records, never searched for GRIB.
  if (a.to && is_record_file(in.fd)) return read_records(path, a, take);

  std::vector<unsigned char> msg;
  source_field f;  // one field for every message: its storage is reused
  std::int64_t at = 0, index = 0, taken = 0;
  while (true) {
    at = find_grib(in.fd, path, at, size);
    if (at < 0) break;
    grib_place place{path, index + 1, at};
    unsigned char head[16];
    // The 16-byte header must be in the file before it is read; bytes 4 to 6 give an edition 1
    // length, bytes 8 to 15 an edition 2 length, both big-endian.
    if (size - at < 16) fail_at(place, "truncated: the file ends inside the message's header");
    read_or_fail(in.fd, head, 16, at, path);
    std::uint64_t len = 0;
    if (head[7] == 1) {
      len = (std::uint64_t(head[4]) << 16) | (std::uint64_t(head[5]) << 8) | head[6];
      // An edition 1 length with its top bit set is refused; e.g. bytes 00 01 00 give 256 bytes.
      if (len & 0x800000)
        fail_at(place, "an edition 1 message of more than 8 MB is not supported");
    } else if (head[7] == 2) {
      for (int k = 8; k < 16; ++k) len = (len << 8) | head[k];
    } else {
      fail_at(place, "GRIB edition " + std::to_string(head[7]) +
                         ": only editions 1 and 2 are read (not a GRIB file?)");
    }
    if (len < 20) fail_at(place, "length " + std::to_string(len) + " is too short for a message");
    // The length is checked against the bytes left from the message's start before anything is
    // allocated, so a damaged length cannot make the buffer grow past the file.
    if (len > std::uint64_t(size - at))
      fail_at(place, "truncated: the message's length is " + std::to_string(len) +
                         " bytes, the file holds " + std::to_string(size - at) +
                         " from its start");
    ++index;
    // With --message, messages before the one asked are counted and skipped by their length
    // without being read.
    if (a.message != 0 && index != a.message) {
      at += std::int64_t(len);
      continue;
    }
    msg.resize(std::size_t(len));
    read_or_fail(in.fd, msg.data(), msg.size(), at, path);
    // The end marker is checked at the position the header's length gives, so a damaged length is
    // reported before ecCodes sees the message.
    if (std::memcmp(msg.data() + len - 4, "7777", 4) != 0)
      fail_at(place, "no 7777 at the end its length gives (byte " +
                         std::to_string(at + std::int64_t(len)) + "): damaged message");
    if (decode_grib_field(msg.data(), msg.size(), filter, place, f)) {
      take(f);
      ++taken;
    }
    at += std::int64_t(len);
    // With --message the one message asked has been handled, so the file's remaining bytes are
    // never searched.
    if (a.message != 0) break;
  }
  // A file without a framed message, one with fewer messages than --message asked, and one where
  // the selection took nothing each fail, so every input gives at least one record.
  if (index == 0)
    tool_fail("read", path,
              size == 0 ? "empty: not a GRIB file"
                        : "not a GRIB file: no GRIB message in its " + std::to_string(size) +
                              " bytes");
  if (a.message != 0 && index < a.message)
    tool_fail("read", path, "holds " + std::to_string(index) + " messages, --message " +
                                std::to_string(a.message) + " asked");
  if (taken == 0)
    tool_fail("read", path, "no message matches the selection " + describe(a.filter.select));
  return taken;
}

std::int64_t run_grib2rec(const grib2rec_args& a) {
  // Records go to a temporary name that only commit() puts in OUT's place, so a failure part way
  // leaves any earlier OUT as it was.
  output_file out(a.out);
  output_fd o;
  o.fd = ::open(out.temp().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (o.fd < 0) tool_fail("write", out.path(), errno_text());

  grib_filter filter = a.filter;  // pinned to the first record's grid: one grid per file
  // With --to any grid is accepted and remapped; without it, the first field's suite grid is set
  // in filter.grid, so each later message must be on that same grid.
  filter.any_grid = a.to != nullptr;
  std::unique_ptr<regridder> onto;
  if (a.to) onto = std::make_unique<regridder>(*a.to, a.cache);
  std::vector<float> remapped;
  std::int64_t records = 0;
  // Each field: remapped onto --to's grid, or written as it is on its suite grid.
  const auto write_field = [&](source_field& f) {
    const float* values = f.values.data();
    const suite_grid* g = f.grid.suite;
    if (onto) {
      g = a.to;
      remapped.resize(std::size_t(g->points));
      if (!onto->remap(f.grid, f.values.data(), remapped.data()))
        fail_at(f.place, "its grid (" + source_name(f.grid) + ") does not reach the " +
                             g->name + " grid: no point of it can be filled");
      values = remapped.data();
    } else {
      filter.grid = g;
    }
    // Each record is framed by its byte count, points times 4, written before and after the
    // floats.
    const std::uint32_t bytes = std::uint32_t(g->points * 4);
    if (!write_all(o.fd, &bytes, 4) || !write_all(o.fd, values, bytes) ||
        !write_all(o.fd, &bytes, 4))
      tool_fail("write", out.path(), errno_text());
    ++records;
  };
  // A window makes exactly one record from combine_window; otherwise each input file is read in
  // order and every field taken is written as it arrives.
  if (a.window) {
    source_field f = combine_window(a, filter);  // the one field the window's messages make
    write_field(f);
  } else {
    for (const std::string& path : a.in) read_fields(path, a, filter, write_field);
  }
  // The descriptor is taken from the guard before closing so it is not closed twice, and a failing
  // close fails the tool before the temporary file is committed.
  const int fd = o.fd;
  o.fd = -1;
  if (::close(fd) != 0) tool_fail("write", out.path(), errno_text());
  out.commit();
  return records;
}
