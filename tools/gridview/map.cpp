// map.cpp: one record as a map: the field on its colour steps, a graticule every 5 degrees
// labelled at the edges, shorelines, lakes and borders from GSHHG, a title and a colour bar.
//
// Earth positions become grid coordinates through the project's own transforms. On the
// Verification grid they are taken on the whole Lambert plane (the listing grid's conversion,
// shifted back); the Observation grid's transform converts only up to about half a point
// beyond its edges, so a line that leaves that range is followed to the range's edge. Lines are
// clipped to the map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "gridview.hpp"
#include "gshhg.hpp"
#include "linecache.hpp"
#include "recfile.hpp"
#include "toolkit.hpp"

namespace {

constexpr int margin_left = 46, margin_top = 54, margin_bottom = 24, margin_right = 112;
constexpr double graticule_step = 5;  // degrees

// Grid coordinates of n earth positions, on the widest plane the grid's transform has.
void to_grid(const suite_grid& g, std::size_t n, const float* lon, const float* lat, float* gi,
             float* gj) {
  const bool plane = g.kind == grid_kind::verification;
  const suite_grid& via = plane ? suite_grid_of(grid_kind::listing) : g;
  const float si = plane ? float(via.shift_i - g.shift_i) : 0;
  const float sj = plane ? float(via.shift_j - g.shift_j) : 0;
  constexpr std::size_t chunk = 1 << 20;
  for (std::size_t at = 0; at < n; at += chunk) {
    const int m = int(std::min(chunk, n - at));
    earth_to_grid(via, m, lon + at, lat + at, gi + at, gj + at);
    if (plane)
      for (std::size_t k = at; k < at + std::size_t(m); ++k)
        if (gi[k] != no_position || gj[k] != no_position) {
          gi[k] -= si;
          gj[k] -= sj;
        }
  }
}

// Pictures of earth lines: each piece projected, split where a point does not convert, and
// thinned to points at least half a pixel apart.
struct picture_lines {
  std::vector<draw::point> pts;
  std::vector<std::size_t> start{0};
  void close_piece() {
    if (pts.size() - start.back() < 2) pts.resize(start.back());
    else start.push_back(pts.size());
  }
};

// A closed line (a whole lake or island inside one bin) smaller than this many pixels across
// is left out: at the map's scale it is a speck that hides the field beneath it.
constexpr double speck = 3;

bool is_speck(const map_lines& in, std::size_t k, const std::vector<float>& gi,
              const std::vector<float>& gj, int zoom) {
  const std::size_t a = std::size_t(in.start[k]), b = std::size_t(in.start[k + 1]);
  if (in.lon[a] != in.lon[b - 1] || in.lat[a] != in.lat[b - 1]) return false;
  float i0 = gi[a], i1 = gi[a], j0 = gj[a], j1 = gj[a];
  for (std::size_t n = a; n < b; ++n) {
    i0 = std::min(i0, gi[n]);
    i1 = std::max(i1, gi[n]);
    j0 = std::min(j0, gj[n]);
    j1 = std::max(j1, gj[n]);
  }
  return (double(i1) - i0) * zoom < speck && (double(j1) - j0) * zoom < speck;
}

// Where the segment from a point that converts (lon0, lat0) towards one that does not
// (lon1, lat1) leaves the transform's range, to a thousandth of the segment: the last point
// along it that converts, as grid coordinates.
void last_converted(const suite_grid& g, float lon0, float lat0, float lon1, float lat1,
                    float& gi, float& gj) {
  double ok = 0, bad = 1;
  to_grid(g, 1, &lon0, &lat0, &gi, &gj);
  for (int step = 0; step < 10; ++step) {
    const double t = (ok + bad) / 2;
    const float lon = float(lon0 + t * (double(lon1) - lon0));
    const float lat = float(lat0 + t * (double(lat1) - lat0));
    float i = 0, j = 0;
    to_grid(g, 1, &lon, &lat, &i, &j);
    if (i == no_position && j == no_position) {
      bad = t;
    } else {
      ok = t;
      gi = i;
      gj = j;
    }
  }
}

void project(const suite_grid& g, const map_layout& m, const map_lines& in, line_kind kind,
             const std::vector<float>& gi, const std::vector<float>& gj, picture_lines& out) {
  const auto converted = [&](std::size_t u) {
    return gi[u] != no_position || gj[u] != no_position;
  };
  for (std::size_t k = 0; k < in.pieces(); ++k) {
    if (in.kind[k] != kind) continue;
    if ((kind == line_kind::lake || kind == line_kind::shore) && is_speck(in, k, gi, gj, m.zoom))
      continue;
    const std::size_t a = std::size_t(in.start[k]), b = std::size_t(in.start[k + 1]);
    for (std::size_t u = a; u < b; ++u) {
      if (!converted(u)) {
        // A line that leaves the transform's range is drawn up to the range's edge.
        if (u > a && converted(u - 1)) {
          float i = 0, j = 0;
          last_converted(g, in.lon[u - 1], in.lat[u - 1], in.lon[u], in.lat[u], i, j);
          out.pts.push_back(m.at(i, j, g.ny));
        }
        out.close_piece();
        continue;
      }
      if (u > a && !converted(u - 1)) {
        float i = 0, j = 0;
        last_converted(g, in.lon[u], in.lat[u], in.lon[u - 1], in.lat[u - 1], i, j);
        out.pts.push_back(m.at(i, j, g.ny));
      }
      const draw::point p = m.at(gi[u], gj[u], g.ny);
      if (out.pts.size() > out.start.back() && u + 1 < b) {
        const draw::point q = out.pts.back();
        if (std::abs(p.x - q.x) < 0.5 && std::abs(p.y - q.y) < 0.5) continue;
      }
      out.pts.push_back(p);
    }
    out.close_piece();
  }
}

// The box of longitude and latitude the grid covers, from the positions of its edge points.
lonlat_box box_of(const suite_grid& g) {
  std::vector<float> gi, gj;
  for (int i = 1; i <= g.nx; ++i) {
    gi.insert(gi.end(), {float(i), float(i)});
    gj.insert(gj.end(), {1.0f, float(g.ny)});
  }
  for (int j = 1; j <= g.ny; ++j) {
    gi.insert(gi.end(), {1.0f, float(g.nx)});
    gj.insert(gj.end(), {float(j), float(j)});
  }
  std::vector<float> lon(gi.size()), lat(gi.size());
  grid_to_earth(g, int(gi.size()), gi.data(), gj.data(), lon.data(), lat.data());
  lonlat_box b{360, 0, 90, -90};
  for (std::size_t k = 0; k < lon.size(); ++k) {
    if (lon[k] == no_position) continue;
    b.lon0 = std::min(b.lon0, double(lon[k]));
    b.lon1 = std::max(b.lon1, double(lon[k]));
    b.lat0 = std::min(b.lat0, double(lat[k]));
    b.lat1 = std::max(b.lat1, double(lat[k]));
  }
  return b;
}

std::string degrees_text(double v, bool is_lon) {
  char b[24];
  if (is_lon) {
    double e = std::fmod(v + 360.0, 360.0);
    if (e > 180) std::snprintf(b, sizeof b, "%g\u00b0W", 360 - e);
    else if (e > 0 && e < 180) std::snprintf(b, sizeof b, "%g\u00b0E", e);
    else std::snprintf(b, sizeof b, "%g\u00b0", e);
  } else {
    std::snprintf(b, sizeof b, v > 0 ? "%g\u00b0N" : v < 0 ? "%g\u00b0S" : "%g\u00b0",
                  std::abs(v));
  }
  return b;
}

void draw_graticule(draw::canvas& c, const suite_grid& g, const map_layout& m,
                    const lonlat_box& box) {
  std::vector<float> lon, lat;
  std::vector<std::int64_t> start{0};
  constexpr double fine = 0.05;  // degrees between the points of a graticule line
  for (double la = std::ceil(box.lat0 / graticule_step) * graticule_step; la <= box.lat1;
       la += graticule_step) {
    for (double lo = box.lon0; lo <= box.lon1 + fine; lo += fine) {
      lon.push_back(float(lo));
      lat.push_back(float(la));
    }
    start.push_back(std::int64_t(lon.size()));
  }
  for (double lo = std::ceil(box.lon0 / graticule_step) * graticule_step; lo <= box.lon1;
       lo += graticule_step) {
    for (double la = box.lat0; la <= box.lat1 + fine; la += fine) {
      lon.push_back(float(lo));
      lat.push_back(float(la));
    }
    start.push_back(std::int64_t(lon.size()));
  }
  map_lines ml;
  ml.lon = lon;
  ml.lat = lat;
  ml.start = start;
  ml.kind.assign(start.size() - 1, line_kind::state);
  std::vector<float> gi(lon.size()), gj(lon.size());
  to_grid(g, lon.size(), lon.data(), lat.data(), gi.data(), gj.data());
  picture_lines pl;
  project(g, m, ml, line_kind::state, gi, gj, pl);
  c.polylines(pl.pts, pl.start, draw::pen{{150, 150, 150}, 1, {3, 3}, true});
}

// Labels where the graticule meets the map's edges: meridians below and above, parallels left
// and right, each beside the point where the line crosses the edge.
void label_graticule(draw::canvas& c, const suite_grid& g, const map_layout& m) {
  const draw::text_style base{10, draw::halign::centre, draw::valign::top, {60, 60, 60}};
  struct edge { bool horizontal; double fixed; bool lon; draw::halign h; draw::valign v;
                double dx, dy; };
  const edge edges[] = {
      {true, 1, true, draw::halign::centre, draw::valign::top, 0, 0.5 * m.zoom + 3},
      {true, double(g.ny), true, draw::halign::centre, draw::valign::bottom, 0,
       -0.5 * m.zoom - 3},
      {false, 1, false, draw::halign::right, draw::valign::middle, -0.5 * m.zoom - 4, 0},
      {false, double(g.nx), false, draw::halign::left, draw::valign::middle,
       0.5 * m.zoom + 4, 0},
  };
  for (const edge& e : edges) {
    const int n = e.horizontal ? g.nx : g.ny;
    const std::size_t un = std::size_t(n);
    std::vector<float> gi(un), gj(un), lon(un), lat(un);
    for (int k = 0; k < n; ++k) {
      gi[std::size_t(k)] = e.horizontal ? float(k + 1) : float(e.fixed);
      gj[std::size_t(k)] = e.horizontal ? float(e.fixed) : float(k + 1);
    }
    grid_to_earth(g, n, gi.data(), gj.data(), lon.data(), lat.data());
    const std::vector<float>& q = e.lon ? lon : lat;
    double last = -1e9;  // where the previous label ends along the edge, pixels
    for (int k = 0; k + 1 < n; ++k) {
      const float a = q[std::size_t(k)], b = q[std::size_t(k) + 1];
      if (a == no_position || b == no_position) continue;
      const double fa = std::floor(a / graticule_step), fb = std::floor(b / graticule_step);
      if (fa == fb) continue;
      const double v = std::max(fa, fb) * graticule_step;
      const double t = (v - a) / (double(b) - a);
      const double along = k + 1 + t;
      const draw::point p = e.horizontal ? m.at(along, e.fixed, g.ny) : m.at(e.fixed, along, g.ny);
      draw::text_style st = base;
      st.h = e.h;
      st.v = e.v;
      const std::string s = degrees_text(v, e.lon);
      const double pos = e.horizontal ? p.x : p.y;
      const double half = e.horizontal ? c.text_width(s, st) / 2 + 4 : 8;
      if (std::abs(pos - last) < 2 * half) continue;
      last = pos;
      c.text({p.x + e.dx, p.y + e.dy}, s, st);
    }
  }
}

void draw_coast(draw::canvas& c, const suite_grid& g, const map_layout& m,
                const lonlat_box& box, const std::string& dir) {
  const char res = gshhg_resolution(g.dx);
  const std::string shores = dir + "/binned_GSHHS_" + res + ".nc";
  const std::string borders = dir + "/binned_border_" + res + ".nc";
  // A margin of a degree keeps lines that leave the box and come back.
  const lonlat_box wide{std::max(0.0, box.lon0 - 1), std::min(360.0, box.lon1 + 1),
                        box.lat0 - 1, box.lat1 + 1};
  map_lines ml;
  const line_sources src{shores, borders, g.name};
  if (!load_cached_lines(src, wide, ml)) {
    std::string why;
    // A cause that names its own remedy (the netCDF library missing) keeps it.
    const auto fail = [&](const std::string& file) {
      tool_fail("read", file,
                why.find("install") != std::string::npos
                    ? why
                    : why + " (install the Debian package gmt-gshhg-low)");
    };
    if (!read_shores(shores, wide, ml, why)) fail(shores);
    if (!read_borders(borders, wide, ml, why)) fail(borders);
    ml.gi.resize(ml.lon.size());
    ml.gj.resize(ml.lon.size());
    to_grid(g, ml.lon.size(), ml.lon.data(), ml.lat.data(), ml.gi.data(), ml.gj.data());
    store_cached_lines(src, wide, ml);
  }
  struct layer { line_kind kind; draw::pen pen; };
  const layer layers[] = {
      {line_kind::state, {{120, 120, 120}, 1, {}, true}},
      {line_kind::national, {{0, 0, 0}, 1.5, {}, true}},
      {line_kind::lake, {{0, 0, 0}, 1, {}, true}},
      {line_kind::shore, {{0, 0, 0}, 1, {}, true}},
  };
  for (const layer& l : layers) {
    picture_lines pl;
    project(g, m, ml, l.kind, ml.gi, ml.gj, pl);
    c.polylines(pl.pts, pl.start, l.pen);
  }
}

std::string figure(double v) {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

void draw_title(draw::canvas& c, const map_layout& m, const std::string& file,
                const record_file& f, std::int64_t k, const record_stats& s,
                const colour_scale& sc) {
  const std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  std::string t1 = base + "   record " + std::to_string(k) + " of " +
                   std::to_string(f.scan.records);
  std::string label = record_label(f.scan.records, k);
  if (const std::size_t ge = label.find(">="); ge != std::string::npos)
    label.replace(ge, 2, "\u2265");
  if (!label.empty()) t1 += "   (" + label + ")";
  std::string t2 = std::string(f.grid->description) + "   ";
  if (s.usable)
    t2 += "min " + figure(s.min) + "  max " + figure(s.max) + "  mean " + figure(s.mean) + " " +
          sc.unit;
  else
    t2 += "no usable value";
  t2 += "   missing " + std::to_string(s.missing);
  draw::text_style st1{14, draw::halign::left, draw::valign::baseline, draw::black, 0, true};
  draw::text_style st2{11, draw::halign::left, draw::valign::baseline, {40, 40, 40}};
  const double room = c.width() - 8.0;
  for (auto [st, t] : {std::pair{&st1, &t1}, std::pair{&st2, &t2}}) {
    const double w = c.text_width(*t, *st);
    if (w > room - 4) st->size = std::max(7.0, st->size * (room - 4) / w);
  }
  c.text({4, 17}, t1, st1);
  c.text({4, 33}, t2, st2);
  (void)m;
}

void draw_bar(draw::canvas& c, const map_layout& m, const colour_scale& sc) {
  const int steps = int(sc.bounds.size());
  const int boxes = steps + 2;  // dry, below the first step, the steps
  const double x = m.left + m.map_w + 44, w = 16;
  const double top = m.top + 18;
  const double h = std::min(24.0, (m.map_h - 30) / (boxes + 1.5));
  const draw::pen edge{{120, 120, 120}, 1, {}};
  const draw::text_style lab{10, draw::halign::left, draw::valign::middle, {30, 30, 30}};
  c.text({x, m.top + 8.0}, sc.unit,
         {11, draw::halign::left, draw::valign::middle, draw::black, 0, true});
  // Boxes from the top: the highest step first.
  for (int b = 0; b < boxes; ++b) {
    const int step = steps - 1 - b;  // -1: below the first step, -2: dry
    const draw::colour col = step >= 0 ? sc.colours[std::size_t(step)] : step == -1 ? sc.below : sc.dry;
    const double y = top + b * h;
    c.fill_rect(x, y, w, h, col);
    c.stroke_rect(x + 0.5, std::round(y) + 0.5, w - 1, std::round(h), edge);
    if (step >= 0) c.text({x + w + 4, y + h}, figure(sc.bounds[std::size_t(step)]), lab);
    if (step == -2) c.text({x + w + 4, y + h / 2}, sc.top_label[0] ? "0" : "dry", lab);
  }
  if (sc.top_label[0]) c.text({x + w + 4, top}, sc.top_label, lab);
  const double y = top + (boxes + 0.5) * h;
  c.fill_rect(x, y, w, h, sc.missing);
  c.stroke_rect(x + 0.5, std::round(y) + 0.5, w - 1, std::round(h), edge);
  c.text({x + w + 4, y + h / 2}, "missing", lab);
}

}  // namespace

map_layout layout_of(const suite_grid& g, int zoom) {
  map_layout m{};
  m.zoom = zoom;
  m.left = margin_left;
  m.top = margin_top;
  m.map_w = g.nx * zoom;
  m.map_h = g.ny * zoom;
  m.width = m.left + m.map_w + margin_right;
  m.height = m.top + m.map_h + margin_bottom;
  return m;
}

void write_map(const view_args& a) {
  record_file f;
  open_record_file(f, a.file);
  const std::int64_t records = f.scan.records;
  if (a.record < 1 || a.record > records)
    tool_fail("read", a.file,
              "record " + std::to_string(a.record) + " asked, the file has " +
                  std::to_string(records) + (records == 1 ? " record" : " records"));
  const suite_grid& g = *f.grid;
  // Filled by the read: no need to zero a field first.
  const std::unique_ptr<float[]> v(new float[std::size_t(f.scan.values)]);
  read_record_at(f, a.record, v.get());
  const colour_scale& sc = scale_for(a.scale, records);
  const record_stats s = stats_of(v.get(), f.scan.values);
  const std::string out = a.out.empty() ? default_png_name(a.file, a.record) : a.out;

  const map_layout m = layout_of(g, a.zoom);
  draw::canvas c(m.width, m.height, draw::white, out);
  {
    // Storage runs from the southern row up; the picture from the top down, a row at a time.
    std::vector<std::uint32_t> row(std::size_t(g.nx));
    for (int j = 1; j <= g.ny; ++j) {
      const float* src = v.get() + std::size_t(j - 1) * std::size_t(g.nx);
      for (int i = 0; i < g.nx; ++i) row[std::size_t(i)] = sc.colour_of(src[i]).word();
      c.blit(m.left, m.top + (g.ny - j) * a.zoom, g.nx, 1, row.data(), g.nx, a.zoom);
    }
  }
  const lonlat_box box = box_of(g);
  c.clip(m.left, m.top, m.map_w, m.map_h);
  draw_graticule(c, g, m, box);
  draw_coast(c, g, m, box, a.gshhg_dir);
  c.unclip();
  c.stroke_rect(m.left - 0.5, m.top - 0.5, m.map_w + 1, m.map_h + 1, draw::pen{});
  label_graticule(c, g, m);
  draw_title(c, m, a.file, f, a.record, s, sc);
  draw_bar(c, m, sc);
  c.save_png(out);
}
