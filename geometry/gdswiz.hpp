// gdswiz.hpp: conversions between grid coordinates and earth coordinates.
//
// Every routine here takes the same twelve arguments:
//   g         the grid description block
//   mode      0: enumerate every grid point into gx, gy, then grid -> earth;
//             +1: grid -> earth; -1: earth -> grid; anything else converts nothing
//   npoints   number of points (modes +-1), capacity of the arrays (mode 0)
//   fill      value stored for every point that is not converted (the suite passes -9999)
//   gx, gy    grid coordinates, 1-based: point (i, j) is at gx = i, gy = j
//   elon, elat earth longitude and latitude, degrees; a computed longitude is east and lies in
//             [0, 360], reaching 360 only when a longitude just below 360 rounds up to it as a
//             float (it names the same meridian as 0)
//   nvalid    out: number of points converted
//   rot_flag  1: also store rot_cos, rot_sin, the cosine and sine of the vector rotation
//   rot_cos, rot_sin  npoints reals each, written only when rot_flag is 1 (may be null otherwise)
// A routine given a block of another type stores fill (elon, elat for mode >= 0; gx, gy for
// mode <= 0) and leaves nvalid unwritten. Nothing here prints, throws or allocates.
#pragma once

#include <cstdint>

#include "griddesc.hpp"

void gdswiz(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
            float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);

// Whether word 1 names a type that has a transform (0, 1, 3, 5, 201, 202, 203).
bool has_transform(const griddesc& g);

// The listing of mode 0 in pieces, for callers that cannot hold a whole grid at once.
// listed_points: the number N of points mode 0 lists for the block (any type; 0 when the
// extents make it zero or negative), or -1 when N does not fit in 64 bits.
// list_points: points first + 1 ... first + count of that listing (first counted from 0) into
// gx, gy, whole numbers as reals; the caller keeps first + count <= N.
std::int64_t listed_points(const griddesc& g);
void list_points(const griddesc& g, std::int64_t first, int count, float* gx, float* gy);

// Modes +1 (grid -> earth) and -1 (earth -> grid) of a Lambert conformal block (type 3) on its
// whole map plane, the grid's valid range not applied: points beyond the grid's edges, where a
// larger window of the same plane lies (point (i, j) of the 903 x 675 listing grid is point
// (i - 168, j - 87) of the Verification grid). Each converted point gets exactly what gdswiz03
// would give it if the range allowed it. A block of another type or without a finite set-up, a
// coordinate that is not finite and a point without an image get fill; any other mode converts
// nothing. nvalid counts the converted points.
void gdswiz03_plane(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
                    float* elon, float* elat, int& nvalid);

// The transforms, one per grid type (two hexadecimal digits of the type).
void gdswiz00(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
void gdswiz01(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
void gdswiz03(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
void gdswiz05(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
void gdswizc9(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
void gdswizca(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
void gdswizcb(const griddesc& g, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int& nvalid, int rot_flag, float* rot_cos, float* rot_sin);
