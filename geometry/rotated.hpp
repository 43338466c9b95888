// rotated.hpp: the rotated latitude-longitude frame shared by the grid types 201, 202 and 203.
//
// The sphere is turned so that the frame's centre (latc, lonc) lies on the rotated equator at
// rotated longitude 0; frame columns are equally spaced in rotated longitude (dlon) and rows in
// rotated latitude (dlat), frame point (cx, cy) being the centre. Type 202 addresses the frame
// directly; 201 and 203 hold every other frame point and address them along its diagonals
// (`stagger`). A type differs from the others only in how it finds the centre; the first grid
// point then fixes the spacings (`place`), and the per-point conversions, the rotation values
// and the loops over the points (`convert`) are the same for all three.
//
//   frame -> earth:  lonr = (x - cx) dlon, latr = (y - cy) dlat,
//                    sin lat = cos latc sin latr + sin latc cos latr cos lonr,
//                    cos(lon - lonc) = (cos latc cos latr cos lonr - sin latc sin latr) / cos lat,
//                    the side of the centre meridian taken from the column and the scanning sign;
//   earth -> frame:  sin latr = cos latc sin lat - sin latc cos lat cos(lon - lonc),
//                    cos lonr = (cos latc cos lat cos(lon - lonc) + sin latc sin lat) / cos latr,
//                    the side taken from the earth longitude; x = cx + lonr / dlon,
//                    y = cy + latr / dlat.
// Every named quantity is a float; each formula is evaluated in double and rounded once, where
// its result is stored, and every library result is rounded to float (numerics.hpp, the d*
// helpers). Valid frame range 0 <= x <= xmax, 0 <= y <= ymax.
#pragma once

#include <cmath>
#include <cstdint>

#include "griddesc.hpp"
#include "numerics.hpp"
#include "transform.hpp"

namespace geo {

struct frame {      // derived from the block once per call; the loops only read it
  float sx;         // +1 when the frame's columns run toward positive rotated longitude
  float sinc, cosc; // sine and cosine of the centre latitude
  float lonc;       // centre longitude, degrees
  float coslonc;    // cos lonc: the cos(lon - lonc) of a point at an earth pole
  float dlon, dlat; // spacings of the columns and rows, degrees, signed
  float cx, cy;     // frame column and row of the centre
  float xmax, ymax; // upper bounds of the valid range
  bool rot;         // rotation values are real (word 6 flag 8 equals 1), else 1 and 0
  bool ok;          // the set-up has a finite result with non-zero spacings
};

// The frame of the types that give nominal spacings (201, 202): the centre is found from the
// first point (words 4, 5) and the nominal spacings (words 9, 10) and rounded to whole degrees,
// then placed. nx, ny are the frame's columns and rows; words 6 and 11 give the rotation flag
// and the scanning signs. A block with no finite result (fewer than 3 columns or rows, a first
// point at a pole of either sphere, an inverse cosine of an argument beyond 1) comes back with
// ok = false.
frame nominal_frame(const griddesc& g, std::int64_t nx, std::int64_t ny);

// The frame of type 203, whose block gives the centre (words 7, 8) itself: used as it stands,
// not rounded, then placed with the first point of words 4, 5. nx = 2 m - 1 and ny are the
// frame's columns and rows; words 6 and 11 give the rotation flag and the x scanning sign (the y
// scanning flag plays no part: the row spacing takes its sign from the side of the centre the
// first point lies on). A block with no finite result comes back with ok = false.
frame centre_frame(const griddesc& g, std::int64_t nx, std::int64_t ny);

// The first point (lat1, lon1) in the rotated frame whose centre f.sinc, f.cosc, f.lonc is set:
// fixes the spacings so that frame point (1, 1) is the first point, the centre's frame point,
// the valid range, cos lonc and ok. No pole test and no limiting of the inverse cosine here.
void place(frame& f, float lat1, float lon1, std::int64_t nx, std::int64_t ny);

// What the rotation values of a point need, besides the frame and the earth longitude.
struct spot {
  float sinp, cosp;  // earth latitude
  float cosd;        // cos(lon - lonc)
  float sinr, cosr;  // rotated latitude
};

inline float limit1(float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

// Frame point (x, y), inside the valid range, to earth. A point whose earth latitude reaches a
// pole gets longitude 0 and latitude -90 or 90.
inline void frame_to_earth(const frame& f, float x, float y, float& lon, float& lat, spot& s) {
  using d = double;
  const float h = d(x) - f.cx >= 0 ? f.sx : -f.sx;
  const float lonr = float((d(x) - f.cx) * f.dlon), latr = float((d(y) - f.cy) * f.dlat);
  s.sinr = dsind(latr);
  s.cosr = dcosd(latr);
  const float coslonr = dcosd(lonr);
  s.sinp = float(d(f.cosc) * s.sinr + d(f.sinc) * s.cosr * coslonr);
  if (s.sinp <= -1.0f || s.sinp >= 1.0f) {
    lon = 0.0f;
    lat = s.sinp <= -1.0f ? -90.0f : 90.0f;
    s.cosp = 0.0f;
    s.cosd = f.coslonc;
    return;
  }
  s.cosp = dsqrt(1.0 - d(s.sinp) * s.sinp);
  s.cosd = limit1(float((d(f.cosc) * s.cosr * coslonr - d(f.sinc) * s.sinr) / s.cosp));
  lon = dreduce360(h * dacosd(s.cosd) + f.lonc);
  lat = float(dasind(s.sinp));
}

// Earth point (lon, lat), |lon| <= 360 and |lat| <= 90, to frame coordinates (x, y), which may
// lie outside the valid range.
inline void earth_to_frame(const frame& f, float lon, float lat, float& x, float& y, spot& s) {
  using d = double;
  const float h = dreduce360(d(lon) - f.lonc + 180.0) - 180.0 >= 0 ? 1.0f : -1.0f;
  s.cosd = dcosd(d(lon) - f.lonc);
  s.sinp = dsind(lat);
  s.cosp = dcosd(lat);
  s.sinr = float(d(f.cosc) * s.sinp - d(f.sinc) * s.cosp * s.cosd);
  float lonr = 0.0f, latr;
  if (s.sinr <= -1.0f || s.sinr >= 1.0f) {
    s.cosr = 0.0f;
    latr = s.sinr <= -1.0f ? -90.0f : 90.0f;
  } else {
    s.cosr = dsqrt(1.0 - d(s.sinr) * s.sinr);
    const float coslonr =
        limit1(float((d(f.cosc) * s.cosp * s.cosd + d(f.sinc) * s.sinp) / s.cosr));
    lonr = float(h * dacosd(coslonr));
    latr = float(dasind(s.sinr));
  }
  x = float(f.cx + d(lonr) / f.dlon);
  y = float(f.cy + d(latr) / f.dlat);
}

// Cosine and sine of the angle from the rotated frame's axes to the earth's at a converted
// point of earth longitude lon. At the rotated poles the axes flip: -1 on the centre's side of
// the rotated equator, +1 on the other.
inline void rotation(const frame& f, const spot& s, float lon, float& rc, float& rs) {
  using d = double;
  if (!f.rot) {
    rc = 1.0f, rs = 0.0f;
  } else if (s.cosr <= 0.0f) {
    rc = d(s.sinr) * f.sinc >= 0 ? -1.0f : 1.0f, rs = 0.0f;
  } else {
    rc = float((d(f.cosc) * s.cosp + d(f.sinc) * s.sinp * s.cosd) / s.cosr);
    rs = float(d(f.sinc) * dsind(d(lon) - f.lonc) / s.cosr);
  }
}

// Type 202: grid coordinates are the frame coordinates.
struct direct {
  void to_frame(float gx, float gy, float& x, float& y) const { x = gx, y = gy; }
  void to_grid(float x, float y, float& gx, float& gy) const { gx = x, gy = y; }
};

// Types 201 and 203: the grid holds the frame points whose x + y has the parity of the stagger
// phase p and numbers them along the frame's diagonals, shifted by s columns. Grid coordinates
// are not range-tested, only the frame point they address.
struct stagger {
  float p;  // stagger phase, word 11 value 256: 0, 1, or -1 for a negative word
  float s;  // column shift: (ny + 1) div 2 when p = 0, otherwise ny div 2
  void to_frame(float gx, float gy, float& x, float& y) const {
    x = float((double(gx) - s) + gy);
    y = float(p + (double(gy) - (double(gx) - s)));
  }
  void to_grid(float x, float y, float& gx, float& gy) const {
    gx = float((double(x) - (double(y) - p)) / 2 + s);
    gy = float(((double(y) - p) + x) / 2);
  }
};

stagger stagger_of(const griddesc& g, std::int64_t ny);

// The gdswiz convention on a set-up frame, for a type that accepts its block: modes 0 and +1
// grid -> earth, -1 earth -> grid, any other converts nothing; nvalid counts the converted
// points; fill goes into the outputs of every other point, whose rotation values are left alone.
// A frame without a usable set-up converts no point.
template <class Map>
void convert(const frame& f, const Map& map, int mode, int npoints, float fill, float* gx,
             float* gy, float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos,
             float* rot_sin) {
  nvalid = 0;
  if (mode == 0 || mode == 1) {
    if (!f.ok) return fill_all(npoints, fill, elon, elat);
    for (int n = 0; n < npoints; ++n) {
      float x, y;
      map.to_frame(gx[n], gy[n], x, y);
      if (!inside(x, y, f.xmax, f.ymax)) {
        elon[n] = elat[n] = fill;
        continue;
      }
      float lon, lat;
      spot s;
      frame_to_earth(f, x, y, lon, lat, s);
      elon[n] = lon;
      elat[n] = lat;
      ++nvalid;
      if (rot_flag == 1) rotation(f, s, lon, rot_cos[n], rot_sin[n]);
    }
  } else if (mode == -1) {
    if (!f.ok) return fill_all(npoints, fill, gx, gy);
    for (int n = 0; n < npoints; ++n) {
      const float lon = elon[n], lat = elat[n];
      if (!(std::fabs(lon) <= 360.0f && std::fabs(lat) <= 90.0f)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      float x, y;
      spot s;
      earth_to_frame(f, lon, lat, x, y, s);
      if (!inside(x, y, f.xmax, f.ymax)) {
        gx[n] = gy[n] = fill;
        continue;
      }
      map.to_grid(x, y, gx[n], gy[n]);
      ++nvalid;
      if (rot_flag == 1) rotation(f, s, lon, rot_cos[n], rot_sin[n]);
    }
  }
}

}  // namespace geo
