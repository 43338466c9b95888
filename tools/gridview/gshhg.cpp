// gshhg.cpp: reads the binned GSHHG files with netCDF-C. Only the bins that meet the wanted box
// are looked at, and of the segment and point arrays only the stretch those bins use is read.
//
// netCDF-C is loaded when a file is first read, not when the tool starts: with its own
// libraries (HDF5, curl, TLS) it costs more to load than the rest of a map takes to draw, and a
// map whose lines come from the cache never needs it.
#include "gshhg.hpp"

#include <dlfcn.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#ifndef GRIDVIEW_NETCDF_SONAME
#define GRIDVIEW_NETCDF_SONAME "libnetcdf.so"
#endif

namespace {

struct netcdf_api {
  decltype(&nc_open) open;
  decltype(&nc_close) close;
  decltype(&nc_strerror) strerror;
  decltype(&nc_inq_varid) inq_varid;
  decltype(&nc_inq_varndims) inq_varndims;
  decltype(&nc_inq_vardimid) inq_vardimid;
  decltype(&nc_inq_dimlen) inq_dimlen;
  decltype(&nc_get_vara_int) get_vara_int;
  decltype(&nc_get_vara_short) get_vara_short;
};

// The library's functions, loaded once; null with `why` set when it cannot be loaded.
const netcdf_api* netcdf(std::string& why) {
  static netcdf_api api{};
  static bool loaded = false;
  if (loaded) return &api;
  void* h = dlopen(GRIDVIEW_NETCDF_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!h) h = dlopen("libnetcdf.so", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    why = std::string("cannot load netCDF-C: ") + (e ? e : "not found") +
          " (install the Debian package libnetcdf19)";
    return nullptr;
  }
  bool ok = true;
  const auto get = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
    ok = ok && fn;
  };
  get(api.open, "nc_open");
  get(api.close, "nc_close");
  get(api.strerror, "nc_strerror");
  get(api.inq_varid, "nc_inq_varid");
  get(api.inq_varndims, "nc_inq_varndims");
  get(api.inq_vardimid, "nc_inq_vardimid");
  get(api.inq_dimlen, "nc_inq_dimlen");
  get(api.get_vara_int, "nc_get_vara_int");
  get(api.get_vara_short, "nc_get_vara_short");
  if (!ok) {
    why = "the netCDF-C library lacks a function this tool calls";
    return nullptr;
  }
  loaded = true;
  return &api;
}

struct ncfile {
  const netcdf_api* nc = nullptr;
  int id = -1;
  ~ncfile() {
    if (id >= 0) nc->close(id);
  }
};

struct reader {
  const netcdf_api& api;
  int nc;
  std::string& why;

  bool fail(const std::string& what) {
    why = what;
    return false;
  }
  bool nc_fail(int st, const char* var) {
    return fail(std::string(var) + ": " + api.strerror(st));
  }

  // Length of the one-dimensional variable `var`, or -1 after setting why.
  std::int64_t length(const char* var, int& varid) {
    int st = api.inq_varid(nc, var, &varid);
    if (st != NC_NOERR) return nc_fail(st, var), -1;
    int nd = 0;
    st = api.inq_varndims(nc, varid, &nd);
    if (st != NC_NOERR) return nc_fail(st, var), -1;
    if (nd != 1) return fail(std::string(var) + ": not a one-dimensional variable"), -1;
    int dim = 0;
    std::size_t len = 0;
    st = api.inq_vardimid(nc, varid, &dim);
    if (st == NC_NOERR) st = api.inq_dimlen(nc, dim, &len);
    if (st != NC_NOERR) return nc_fail(st, var), -1;
    if (len > std::size_t(std::numeric_limits<int>::max()))
      return fail(std::string(var) + ": implausible length"), -1;
    return std::int64_t(len);
  }

  bool scalar(const char* var, int& v) {
    int id = 0;
    const std::int64_t n = length(var, id);
    if (n < 0) return false;
    if (n < 1) return fail(std::string(var) + ": empty");
    const std::size_t at = 0, one = 1;
    const int st = api.get_vara_int(nc, id, &at, &one, &v);
    return st == NC_NOERR || nc_fail(st, var);
  }

  // Values [from, from + count) of an integer variable, checked against its length.
  template <class T>
  bool range(const char* var, std::int64_t from, std::int64_t count, std::vector<T>& v) {
    int id = 0;
    const std::int64_t n = length(var, id);
    if (n < 0) return false;
    if (from < 0 || count < 0 || from + count > n)
      return fail(std::string(var) + ": items " + std::to_string(from) + " to " +
                  std::to_string(from + count) + " asked of " + std::to_string(n));
    v.resize(std::size_t(count));
    if (count == 0) return true;
    const std::size_t at = std::size_t(from), len = std::size_t(count);
    int st;
    if constexpr (sizeof(T) == 2)
      st = api.get_vara_short(nc, id, &at, &len, v.data());
    else
      st = api.get_vara_int(nc, id, &at, &len, v.data());
    return st == NC_NOERR || nc_fail(st, var);
  }
};

// The bins of the file that meet the box, and what they hold.
struct bins {
  double deg = 0;  // bin side, degrees
  int nlon = 0;
  std::vector<int> ids;  // bins meeting the box, in file order
  std::vector<int> first;
  std::vector<short> count;
};

bool find_bins(reader& r, const lonlat_box& box, bins& b) {
  int minutes = 0, nlon = 0, nlat = 0, nbins = 0;
  if (!r.scalar("Bin_size_in_minutes", minutes) ||
      !r.scalar("N_bins_in_360_longitude_range", nlon) ||
      !r.scalar("N_bins_in_180_degree_latitude_range", nlat) ||
      !r.scalar("N_bins_in_file", nbins))
    return false;
  if (minutes <= 0 || nlon <= 0 || nlat <= 0 || std::int64_t(nlon) * minutes != 21600 ||
      std::int64_t(nlat) * minutes != 10800 || std::int64_t(nbins) != std::int64_t(nlon) * nlat)
    return r.fail("bins of " + std::to_string(minutes) + " minutes, " + std::to_string(nlon) +
                  " x " + std::to_string(nlat) + ", " + std::to_string(nbins) +
                  " in the file: not a whole-earth layout");
  b.deg = minutes / 60.0;
  b.nlon = nlon;
  if (!r.range("Id_of_first_segment_in_a_bin", 0, nbins, b.first) ||
      !r.range("N_segments_in_a_bin", 0, nbins, b.count))
    return false;
  for (int row = 0; row < nlat; ++row) {
    const double north = 90 - row * b.deg, south = north - b.deg;
    if (south > box.lat1 || north < box.lat0) continue;
    for (int col = 0; col < nlon; ++col) {
      const double west = col * b.deg, east = west + b.deg;
      if (west > box.lon1 || east < box.lon0) continue;
      b.ids.push_back(row * nlon + col);
    }
  }
  return true;
}

// The stretch [lo, hi) of segments the chosen bins use; false on a bin that points outside
// the segment arrays (checked again by range when read).
bool segment_span(reader& r, const bins& b, std::int64_t& lo, std::int64_t& hi) {
  lo = std::numeric_limits<std::int64_t>::max();
  hi = 0;
  for (const int id : b.ids) {
    const std::int64_t f = b.first[std::size_t(id)], n = std::uint16_t(b.count[std::size_t(id)]);
    if (n == 0) continue;
    if (f < 0) return r.fail("bin " + std::to_string(id) + ": negative first segment");
    lo = std::min(lo, f);
    hi = std::max(hi, f + n);
  }
  if (hi == 0) lo = 0;
  return true;
}

// One segment's points, appended as a piece of `kind`.
bool add_piece(reader& r, const bins& b, int bin, std::int64_t p0, std::int64_t np,
               std::int64_t plo, const std::vector<short>& dlon, const std::vector<short>& dlat,
               line_kind kind, map_lines& out) {
  if (np < 0 || p0 < plo || p0 - plo + np > std::int64_t(dlon.size()))
    return r.fail("bin " + std::to_string(bin) + ": segment points " + std::to_string(p0) +
                  " + " + std::to_string(np) + " outside the point arrays");
  if (np < 2) return true;
  const double west = (bin % b.nlon) * b.deg, south = 90 - (bin / b.nlon + 1) * b.deg;
  const double step = b.deg / 65535.0;
  for (std::int64_t k = p0 - plo; k < p0 - plo + np; ++k) {
    out.lon.push_back(float(west + std::uint16_t(dlon[std::size_t(k)]) * step));
    out.lat.push_back(float(south + std::uint16_t(dlat[std::size_t(k)]) * step));
  }
  out.start.push_back(std::int64_t(out.lon.size()));
  out.kind.push_back(kind);
  return true;
}

bool read_points(reader& r, std::int64_t plo, std::int64_t phi, std::vector<short>& dlon,
                 std::vector<short>& dlat) {
  return r.range("Relative_longitude_from_SW_corner_of_bin", plo, phi - plo, dlon) &&
         r.range("Relative_latitude_from_SW_corner_of_bin", plo, phi - plo, dlat);
}

bool open(const std::string& file, ncfile& f, std::string& why) {
  f.nc = netcdf(why);
  if (!f.nc) return false;
  const int st = f.nc->open(file.c_str(), NC_NOWRITE, &f.id);
  if (st != NC_NOERR) {
    f.id = -1;
    why = f.nc->strerror(st);
    return false;
  }
  return true;
}

// One segment of the stretch read: its first point, its point count and its kind (none when it
// is not drawn).
struct segment {
  std::int64_t first, npts;
  std::optional<line_kind> kind;
};

// What both kinds of file share: the bins that meet the box, the stretch of segments they use
// (described by `describe`, which reads the file's own variables for segments [lo, hi)), the
// stretch of points those segments use, and a piece for each segment drawn.
template <class Describe>
bool read_lines(const std::string& file, const lonlat_box& box, map_lines& out, std::string& why,
                Describe describe) {
  ncfile f;
  if (!open(file, f, why)) return false;
  reader r{*f.nc, f.id, why};
  bins b;
  std::int64_t lo = 0, hi = 0;
  std::vector<segment> seg;
  if (!find_bins(r, box, b) || !segment_span(r, b, lo, hi) || !describe(r, lo, hi, seg))
    return false;
  std::int64_t plo = std::numeric_limits<std::int64_t>::max(), phi = 0;
  for (std::size_t s = 0; s < seg.size(); ++s) {
    if (seg[s].first < 0 || seg[s].npts < 0)
      return r.fail("segment " + std::to_string(lo + std::int64_t(s)) + ": negative count or id");
    plo = std::min(plo, seg[s].first);
    phi = std::max(phi, seg[s].first + seg[s].npts);
  }
  if (phi == 0) return true;
  std::vector<short> dlon, dlat;
  if (!read_points(r, plo, phi, dlon, dlat)) return false;
  for (const int id : b.ids) {
    const std::int64_t f0 = b.first[std::size_t(id)], n = std::uint16_t(b.count[std::size_t(id)]);
    for (std::int64_t s = f0 - lo; s < f0 - lo + n; ++s) {
      const segment& g = seg[std::size_t(s)];
      if (g.kind && !add_piece(r, b, id, g.first, g.npts, plo, dlon, dlat, *g.kind, out))
        return false;
    }
  }
  return true;
}

}  // namespace

char gshhg_resolution(double grid_metres) {
  if (grid_metres <= 8000) return 'i';
  if (grid_metres <= 25000) return 'l';
  return 'c';
}

// A shoreline segment's packed word holds its point count from bit 9 up, its level in bits 6 to
// 8, and the bin sides where it leaves and enters in the lowest six bits.
bool read_shores(const std::string& file, const lonlat_box& box, map_lines& out,
                 std::string& why) {
  return read_lines(file, box, out, why,
                    [](reader& r, std::int64_t lo, std::int64_t hi, std::vector<segment>& seg) {
    std::vector<int> word, first;
    if (!r.range("Embedded_npts_levels_exit_entry_for_a_segment", lo, hi - lo, word) ||
        !r.range("Id_of_first_point_in_a_segment", lo, hi - lo, first))
      return false;
    for (std::size_t s = 0; s < word.size(); ++s) {
      const int level = word[s] >> 6 & 7;
      std::optional<line_kind> k;
      if (level == 1) k = line_kind::shore;
      if (level >= 2 && level <= 4) k = line_kind::lake;
      seg.push_back({first[s], word[s] < 0 ? -1 : word[s] >> 9, k});
    }
    return true;
  });
}

bool read_borders(const std::string& file, const lonlat_box& box, map_lines& out,
                  std::string& why) {
  return read_lines(file, box, out, why,
                    [](reader& r, std::int64_t lo, std::int64_t hi, std::vector<segment>& seg) {
    std::vector<short> npts, level;
    std::vector<int> first;
    if (!r.range("N_points_for_a_segment", lo, hi - lo, npts) ||
        !r.range("Hierarchial_level_of_a_segment", lo, hi - lo, level) ||
        !r.range("Id_of_first_point_in_a_segment", lo, hi - lo, first))
      return false;
    for (std::size_t s = 0; s < npts.size(); ++s) {
      std::optional<line_kind> k;
      if (level[s] == 1) k = line_kind::national;
      if (level[s] == 2) k = line_kind::state;
      seg.push_back({first[s], std::uint16_t(npts[s]), k});
    }
    return true;
  });
}
