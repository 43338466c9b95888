// remaptable.cpp: the neighbour budget's table for a pair of grids, and its application.
//
// The build is the interpolation's own loop without the value sums: for every sub-point of the
// pattern (in the interpolation's order, ib fastest) the output points' sub-point positions are
// carried to earth coordinates by the target grid's transform and onto the source grid, and each
// takes the nearest source element. It runs over blocks of output points with every sub-point
// of a block at once, so that a block's codes can be packed as soon as they are known; every
// conversion of a point is the same whatever the block, so the table is the one the whole-grid
// loop would find. On a suite source the source side is the suite's transform in float and the
// nearest point rounds as the interpolation does; on a described grid it is the placement in
// double.
//
// Applying the table forms, for each output point, the sums of the interpolation in its order
// and precision: value and weight each a float, every step formed in double and rounded once.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "numerics.hpp"
#include "regrid.hpp"

namespace {

constexpr int block = 2048;    // output points per block
constexpr int max_nsub = 255;  // a point's count of distinct elements fits a byte

struct pattern {
  int ring_count = 0, width = 0, nsub = 0;
  std::vector<double> dx, dy;  // offsets of the sub-points with weight, in order
  std::vector<float> w;
  std::int64_t total = 0;
};

pattern pattern_of(const budget_options& o) {
  pattern p;
  const std::int32_t* opts = o.opts;
  const bool equal = opts[1] == -1;
  p.ring_count = opts[0] == -1 ? 2 : opts[0];
  if (p.ring_count < 0 || p.ring_count > 7)
    throw std::invalid_argument("ring count outside 0 to 7");
  p.width = 2 * p.ring_count + 1;
  p.total = equal ? 1 : opts[1];
  for (std::int64_t r = 1; r <= p.ring_count; ++r) p.total += 8 * r * (equal ? 1 : opts[r + 1]);
  for (int q = 1; q <= p.width * p.width; ++q) {
    const int jb = (q - 1) / p.width - p.ring_count;
    const int ib = (q - 1) - (jb + p.ring_count) * p.width - p.ring_count;
    const int ring = std::max(std::abs(ib), std::abs(jb));
    const float w = equal ? 1.0f : float(opts[ring + 1]);
    if (w == 0.0f) continue;
    p.dx.push_back(double(ib) / double(p.width));
    p.dy.push_back(double(jb) / double(p.width));
    p.w.push_back(w);
  }
  p.nsub = int(p.w.size());
  if (p.nsub > max_nsub) throw std::invalid_argument("more than 255 sub-points");
  return p;
}

std::string options_text(const budget_options& o) {
  std::string s = "options";
  for (std::int32_t v : o.opts) s.append(" ").append(std::to_string(v));
  return s;
}

std::string target_text(const suite_grid& g) {
  std::string s = std::string("target ") + g.name + " " + std::to_string(g.nx) + "x" +
                  std::to_string(g.ny) + " shift " + std::to_string(g.shift_i) + "," +
                  std::to_string(g.shift_j) + " block";
  for (int k = 1; k <= 20; ++k) s.append(" ").append(std::to_string(g.block.word(k)));
  return s;
}

// Nearest element on a suite source from float grid coordinates, as the interpolation finds it:
// halves away from zero, in float; no element off the grid or where there is no position.
std::int64_t suite_nearest(const suite_grid& g, float x, float y) {
  if (x == no_position || y == no_position) return 0;
  const float i = geo::nint(x), j = geo::nint(y);
  if (!(i >= 1.0f && i <= float(g.nx) && j >= 1.0f && j <= float(g.ny))) return 0;
  return std::int64_t(i) + (std::int64_t(j) - 1) * g.nx;
}

// The elements of a block of output points: e[k * nsub + p] for point k, sub-point p.
void block_elements(const source_grid& s, const source_placement* place, const suite_grid& t,
                    const pattern& pt, std::int64_t first, int m, std::int64_t* e) {
  float x[block], y[block], xs[block], ys[block], lon[block], lat[block];
  for (int k = 0; k < m; ++k) {
    const std::int64_t n = first + k;
    x[k] = float(n % t.nx + 1);
    y[k] = float(n / t.nx + 1);
  }
  for (int p = 0; p < pt.nsub; ++p) {
    for (int k = 0; k < m; ++k) {
      xs[k] = float(double(x[k]) + pt.dx[std::size_t(p)]);
      ys[k] = float(double(y[k]) + pt.dy[std::size_t(p)]);
    }
    grid_to_earth(t, m, xs, ys, lon, lat);
    if (s.kind == source_kind::suite) {
      earth_to_grid(*s.suite, m, lon, lat, xs, ys);
      for (int k = 0; k < m; ++k) e[std::size_t(k) * pt.nsub + p] = suite_nearest(*s.suite, xs[k], ys[k]);
    } else {
      for (int k = 0; k < m; ++k)
        e[std::size_t(k) * pt.nsub + p] =
            lon[k] == no_position ? 0 : place->nearest(double(lon[k]), double(lat[k]));
    }
  }
}

// Bytes of the table being written, through a pointer. Its capacity is reserved for the most a
// table can take (address space only: a page costs memory when it is written), and the size
// grows in steps of 64 kB within it, so nothing is copied on the way.
struct byte_sink {
  std::vector<unsigned char> v;
  std::size_t n = 0;
  unsigned char* room(std::size_t k) {
    if (n + k > v.size()) v.resize(n + k + (std::size_t(1) << 16));
    return v.data() + n;
  }
};

constexpr std::size_t most_bytes(int nsub) { return 1 + 4 * std::size_t(nsub) + std::size_t(nsub); }

// Packs one point's elements; returns whether the point is reachable.
bool pack_point(const std::int64_t* e, const pattern& pt, byte_sink& out) {
  std::int64_t distinct[max_nsub];
  unsigned char code[max_nsub];
  int k = 0;
  double reach = 0;
  for (int p = 0; p < pt.nsub; ++p) {
    if (e[p] == 0) {
      code[p] = 0;
      continue;
    }
    reach += double(pt.w[std::size_t(p)]);
    int c = 0;
    while (c < k && distinct[c] != e[p]) ++c;
    if (c == k) distinct[k++] = e[p];
    code[p] = static_cast<unsigned char>(c + 1);
  }
  unsigned char* b = out.room(most_bytes(pt.nsub));
  unsigned char* const start = b;
  *b++ = static_cast<unsigned char>(k);
  for (int c = 0; c < k; ++c) {
    const std::uint32_t v = std::uint32_t(distinct[c]);
    *b++ = static_cast<unsigned char>(v);
    *b++ = static_cast<unsigned char>(v >> 8);
    *b++ = static_cast<unsigned char>(v >> 16);
    *b++ = static_cast<unsigned char>(v >> 24);
  }
  if (k < 16) {
    for (int p = 0; p < pt.nsub; p += 2)
      *b++ = static_cast<unsigned char>(code[p] | (p + 1 < pt.nsub ? code[p + 1] << 4 : 0));
  } else {
    std::memcpy(b, code, std::size_t(pt.nsub));
    b += pt.nsub;
  }
  out.n += std::size_t(b - start);
  return reach >= 0.5 * double(pt.total);
}

std::uint32_t le32(const unsigned char* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}

std::size_t code_bytes(int k, int nsub) { return k < 16 ? std::size_t(nsub + 1) / 2 : std::size_t(nsub); }

}  // namespace

std::string table_key(const source_grid& s, const suite_grid& target, const budget_options& o) {
  return "source " + describe_source(s) + "\n" + target_text(target) + "\n" + options_text(o) + "\n";
}

remap_table table_frame(const source_grid& s, const suite_grid& target, const budget_options& o) {
  const pattern pt = pattern_of(o);
  remap_table t;
  t.key = table_key(s, target, o);
  t.target = &target;
  t.source_points = s.points();
  t.nsub = pt.nsub;
  t.weight = pt.w;
  t.budget = 0.5 * double(pt.total);
  return t;
}

namespace {

// Source coordinates of sub-points by the conversions themselves: the target grid's transform
// to earth coordinates, then the suite source's transform in float (halves rounding away from
// zero, in float, as the interpolation does) or the described grid's placement in double.
struct exact_path {
  const source_grid& s;
  const source_placement* place;
  const suite_grid& t;
  // Elements of m sub-points at grid coordinates (x, y) of the target; the arrays are work space.
  void elements(int m, float* x, float* y, float* lon, float* lat, std::int64_t* e) const {
    grid_to_earth(t, m, x, y, lon, lat);
    if (s.kind == source_kind::suite) {
      earth_to_grid(*s.suite, m, lon, lat, x, y);
      for (int k = 0; k < m; ++k) e[k] = suite_nearest(*s.suite, x[k], y[k]);
    } else {
      for (int k = 0; k < m; ++k)
        e[k] = lon[k] == no_position ? 0 : place->nearest(double(lon[k]), double(lat[k]));
    }
  }
  // Source coordinates of m points (no element yet); false where there are none.
  void coordinates(int m, float* x, float* y, float* lon, float* lat, double* sx, double* sy,
                   bool* ok) const {
    grid_to_earth(t, m, x, y, lon, lat);
    if (s.kind == source_kind::suite) {
      earth_to_grid(*s.suite, m, lon, lat, x, y);
      for (int k = 0; k < m; ++k) {
        ok[k] = x[k] != no_position;
        sx[k] = double(x[k]);
        sy[k] = double(y[k]);
      }
    } else {
      for (int k = 0; k < m; ++k)
        ok[k] = lon[k] != no_position && place->locate(double(lon[k]), double(lat[k]), sx[k], sy[k]);
    }
  }
  // The element of the source point (i, j), whole numbers known to be the nearest point as the
  // conversions' own rounding finds it.
  std::int64_t element(double i, double j) const {
    if (s.kind != source_kind::suite) return place->element(i, j);
    if (!(i >= 1.0 && i <= double(s.nx) && j >= 1.0 && j <= double(s.ny))) return 0;
    return std::int64_t(i) + (std::int64_t(j) - 1) * s.nx;
  }
};

// The table's rows from first to last (1-based) by the cell model below, packed into out.
//
// Within an output cell the map from target grid coordinates to source grid coordinates is
// smooth to far below a grid length: the conversions place the output point itself and its
// eight neighbours, and a sub-point at offsets (a, b) from its output point lies, to within a
// few millionths of a grid length, at S + a dS/di + b dS/dj (S the point's source coordinates,
// the derivatives central differences of the neighbours'). Its element is then that of the
// model's coordinates, except where they lie within `margin` of a rounding boundary (a half
// way between source points), where the conversions' own rounding decides: those sub-points
// are converted as the plain loop converts them. A point whose neighbourhood is not smooth to
// `bend` (the edge of the source grid's plane, the seam of a global grid, no position) has all
// its sub-points converted. So the table equals the plain loop's (the tests compare them byte
// for byte), at the cost of converting the output points and a few sub-points in twenty.
constexpr double margin = 0.02;  // grid lengths; the float conversions err by about 1e-3
constexpr double bend = 1e-3;    // grid lengths; second differences of the map

void model_rows(const exact_path& ex, const pattern& pt, int first, int last, byte_sink& out,
                std::int64_t& reachable) {
  const suite_grid& t = ex.t;
  const int w = t.nx + 2;  // columns 0 .. nx + 1
  const std::size_t cols = std::size_t(w);
  std::vector<double> sx(3 * cols), sy(3 * cols);
  std::unique_ptr<bool[]> okv(new bool[3 * cols]);
  std::vector<float> x(cols), y(cols), lon(cols), lat(cols);
  auto centres = [&](int j, int slot) {
    for (int i = 0; i < w; ++i) {
      x[std::size_t(i)] = float(i);
      y[std::size_t(i)] = float(j);
    }
    const std::size_t at = std::size_t(slot) * cols;
    ex.coordinates(w, x.data(), y.data(), lon.data(), lat.data(), sx.data() + at, sy.data() + at,
                   okv.get() + at);
  };
  // The rows j - 1, j, j + 1 in slots that turn round.
  centres(first - 1, (first - 1) % 3);
  centres(first, first % 3);
  const int nsub = pt.nsub;
  std::vector<std::int64_t> e(std::size_t(t.nx) * std::size_t(nsub));
  std::vector<int> todo;  // k * nsub + p of the sub-points to convert
  std::vector<float> bx, by, blon, blat;
  std::vector<std::int64_t> be;
  for (int j = first; j <= last; ++j) {
    centres(j + 1, (j + 1) % 3);
    const std::size_t rm = std::size_t((j - 1) % 3) * w, r0 = std::size_t(j % 3) * w,
                      rp = std::size_t((j + 1) % 3) * w;
    const bool* ok = okv.get();
    todo.clear();
    for (int i = 1; i <= t.nx; ++i) {
      const std::size_t c = std::size_t(i);
      std::int64_t* ek = e.data() + std::size_t(i - 1) * nsub;
      bool smooth = true;
      for (const std::size_t r : {rm, r0, rp})
        smooth = smooth && ok[r + c - 1] && ok[r + c] && ok[r + c + 1];
      double di[2] = {0, 0}, dj[2] = {0, 0}, s0[2] = {0, 0};
      if (smooth) {
        const double* v[2] = {sx.data(), sy.data()};
        for (int q = 0; q < 2 && smooth; ++q) {
          const double* a = v[q];
          const double ii = a[r0 + c + 1] - 2 * a[r0 + c] + a[r0 + c - 1];
          const double jj = a[rp + c] - 2 * a[r0 + c] + a[rm + c];
          const double ij = (a[rp + c + 1] - a[rp + c - 1] - a[rm + c + 1] + a[rm + c - 1]) / 4;
          smooth = std::fabs(ii) <= bend && std::fabs(jj) <= bend && std::fabs(ij) <= bend;
          s0[q] = a[r0 + c];
          di[q] = (a[r0 + c + 1] - a[r0 + c - 1]) / 2;
          dj[q] = (a[rp + c] - a[rm + c]) / 2;
        }
      }
      for (int p = 0; p < nsub; ++p) {
        if (smooth) {
          const double ax = s0[0] + pt.dx[std::size_t(p)] * di[0] + pt.dy[std::size_t(p)] * dj[0];
          const double ay = s0[1] + pt.dx[std::size_t(p)] * di[1] + pt.dy[std::size_t(p)] * dj[1];
          if (std::fabs(ax) < 1e9 && std::fabs(ay) < 1e9) {
            // floor by truncation (the coordinates are bounded), the distance to the half way
            // between two source points, and the nearest one.
            double qx = double(std::int64_t(ax)), qy = double(std::int64_t(ay));
            qx -= qx > ax;
            qy -= qy > ay;
            const double hx = ax - qx - 0.5, hy = ay - qy - 0.5;
            if (std::fabs(hx) >= margin && std::fabs(hy) >= margin) {
              ek[p] = ex.element(qx + (hx > 0), qy + (hy > 0));
              continue;
            }
          }
        }
        todo.push_back((i - 1) * nsub + p);
      }
    }
    const std::size_t m = todo.size();
    bx.resize(m);
    by.resize(m);
    blon.resize(m);
    blat.resize(m);
    be.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
      const int i = todo[k] / nsub + 1, p = todo[k] % nsub;
      bx[k] = float(double(i) + pt.dx[std::size_t(p)]);
      by[k] = float(double(j) + pt.dy[std::size_t(p)]);
    }
    for (std::size_t at = 0; at < m; at += 65536) {
      const int n = int(std::min<std::size_t>(65536, m - at));
      ex.elements(n, bx.data() + at, by.data() + at, blon.data() + at, blat.data() + at, be.data() + at);
    }
    for (std::size_t k = 0; k < m; ++k) e[std::size_t(todo[k])] = be[k];
    for (int i = 1; i <= t.nx; ++i)
      reachable += pack_point(e.data() + std::size_t(i - 1) * nsub, pt, out);
  }
}

struct part {
  byte_sink data;
  std::int64_t reachable = 0;
};

// Runs f(first, last, part) over two halves of the rows on two threads (each point's elements
// are the same on either) and joins the parts in order.
template <class F>
void in_two(int rows, std::int64_t most, remap_table& t, F f) {
  part parts[2];
  parts[0].data.v.reserve(std::size_t(most));  // room for both halves: no copy of the first
  parts[1].data.v.reserve(std::size_t(most / 2 + most / rows + 1));
  const int half = rows / 2;
  if (std::thread::hardware_concurrency() >= 2 && rows >= 16) {
    std::thread other([&] { f(half + 1, rows, parts[1]); });
    f(1, half, parts[0]);
    other.join();
  } else {
    f(1, rows, parts[0]);
  }
  byte_sink& all = parts[0].data;
  std::memcpy(all.room(parts[1].data.n), parts[1].data.v.data(), parts[1].data.n);
  all.n += parts[1].data.n;
  all.v.resize(all.n);
  t.data = std::move(all.v);
  t.reachable = parts[0].reachable + parts[1].reachable;
}

}  // namespace

remap_table build_table(const source_grid& s, const suite_grid& target, const budget_options& o) {
  const pattern pt = pattern_of(o);
  remap_table t = table_frame(s, target, o);
  std::unique_ptr<source_placement> place;
  if (s.kind != source_kind::suite) place = std::make_unique<source_placement>(s);
  const exact_path ex{s, place.get(), target};
  const std::int64_t most = target.points * std::int64_t(most_bytes(pt.nsub));
  in_two(target.ny, most, t, [&](int first, int last, part& out) {
    model_rows(ex, pt, first, last, out.data, out.reachable);
  });
  return t;
}

remap_table build_table_plain(const source_grid& s, const suite_grid& target,
                              const budget_options& o) {
  const pattern pt = pattern_of(o);
  remap_table t = table_frame(s, target, o);
  std::unique_ptr<source_placement> place;
  if (s.kind != source_kind::suite) place = std::make_unique<source_placement>(s);
  const std::int64_t most = target.points * std::int64_t(most_bytes(pt.nsub));
  in_two(target.ny, most, t, [&](int first, int last, part& out) {
    std::vector<std::int64_t> e(std::size_t(block) * std::size_t(std::max(pt.nsub, 1)));
    const std::int64_t from = std::int64_t(first - 1) * target.nx, to = std::int64_t(last) * target.nx;
    for (std::int64_t at = from; at < to; at += block) {
      const int m = int(std::min<std::int64_t>(block, to - at));
      block_elements(s, place.get(), target, pt, at, m, e.data());
      for (int k = 0; k < m; ++k)
        out.reachable += pack_point(e.data() + std::size_t(k) * pt.nsub, pt, out.data);
    }
  });
  return t;
}

void apply_table(const remap_table& t, const float* field, float* out) {
  const unsigned char* c = t.data.data();
  const int nsub = t.nsub;
  const float* w = t.weight.data();
  float v[max_nsub + 1];
  bool use[max_nsub + 1];
  use[0] = false;
  v[0] = 0.0f;
  for (std::int64_t n = 0; n < t.target->points; ++n) {
    const int k = *c++;
    for (int q = 1; q <= k; ++q, c += 4) {
      v[q] = field[le32(c) - 1];
      use[q] = !(v[q] > 1e10f);  // a NaN stays usable, as in the suite's screen
    }
    float go = 0.0f, s = 0.0f;
    if (k < 16) {
      for (int p = 0; p < nsub; ++p) {
        const int q = (c[p >> 1] >> ((p & 1) * 4)) & 15;
        if (use[q]) {
          go = float(double(go) + double(w[p]) * double(v[q]));
          s = float(double(s) + double(w[p]));
        }
      }
    } else {
      for (int p = 0; p < nsub; ++p) {
        const int q = c[p];
        if (use[q]) {
          go = float(double(go) + double(w[p]) * double(v[q]));
          s = float(double(s) + double(w[p]));
        }
      }
    }
    c += code_bytes(k, nsub);
    out[n] = double(s) >= t.budget ? float(double(go) / double(s)) : regrid_missing;
  }
}

bool table_sound(remap_table& t) {
  if (!t.target || t.nsub < 1 || t.nsub > max_nsub || std::int64_t(t.weight.size()) != t.nsub)
    return false;
  const unsigned char* c = t.data.data();
  const unsigned char* end = c + t.data.size();
  std::int64_t reachable = 0;
  for (std::int64_t n = 0; n < t.target->points; ++n) {
    if (c >= end) return false;
    const int k = *c++;
    if (k > t.nsub || std::size_t(end - c) < 4 * std::size_t(k) + code_bytes(k, t.nsub)) return false;
    for (int q = 0; q < k; ++q, c += 4) {
      const std::uint32_t e = le32(c);
      if (e < 1 || std::int64_t(e) > t.source_points) return false;
    }
    double reach = 0;
    for (int p = 0; p < t.nsub; ++p) {
      const int q = k < 16 ? (c[p >> 1] >> ((p & 1) * 4)) & 15 : c[p];
      if (q > k) return false;
      if (q) reach += double(t.weight[std::size_t(p)]);
    }
    reachable += reach >= t.budget;
    c += code_bytes(k, t.nsub);
  }
  if (c != end || reachable != t.reachable) return false;
  return true;
}

bool same_plane(const suite_grid& a, const suite_grid& b, int& di, int& dj) {
  if (a.block.w != b.block.w) return false;
  di = b.shift_i - a.shift_i;
  dj = b.shift_j - a.shift_j;
  return true;
}

regridder::regridder(const suite_grid& target, bool use_cache, std::string cache_dir)
    : target_(&target), cache_(use_cache, std::move(cache_dir)) {}

const remap_table* regridder::table_for(const source_grid& s) {
  int di = 0, dj = 0;
  if (s.kind == source_kind::suite && same_plane(*s.suite, *target_, di, dj)) return nullptr;
  const std::string key = table_key(s, *target_, options_);
  if (table_ && table_->key == key) return table_.get();
  table_.reset();
  auto t = std::make_unique<remap_table>(table_frame(s, *target_, options_));
  from_cache_ = cache_.load(key, *t);
  if (!from_cache_) {
    *t = build_table(s, *target_, options_);
    if (t->reachable > 0) cache_.store(*t);
  }
  table_ = std::move(t);
  return table_.get();
}

bool regridder::remap(const source_grid& s, const float* values, float* out) {
  const remap_table* t = table_for(s);
  if (t) {
    if (t->reachable == 0) return false;
    apply_table(*t, values, out);
    return true;
  }
  // Same plane: point (i, j) of the target is point (i + di, j + dj) of the source.
  int di = 0, dj = 0;
  same_plane(*target_, *s.suite, di, dj);
  const suite_grid& g = *target_;
  for (int j = 1; j <= g.ny; ++j)
    for (int i = 1; i <= g.nx; ++i) {
      const int si = i + di, sj = j + dj;
      const bool in = si >= 1 && si <= s.nx && sj >= 1 && sj <= s.ny;
      const float v = in ? values[std::size_t(sj - 1) * s.nx + std::size_t(si - 1)] : regrid_missing;
      out[std::size_t(j - 1) * g.nx + std::size_t(i - 1)] = v > 1e10f ? regrid_missing : v;
    }
  return true;
}
