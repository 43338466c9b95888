// remap.hpp: remapping a field from one grid to another by neighbor-budget interpolation.
//
// ipolates picks the method (only 6, the neighbor budget, computes anything); polates6 samples
// every output point on a square pattern of sub-points, each taking the value of the input
// point nearest to it; ijkgds0/ijkgds1 find the element of a field that holds a grid point
// (with longitude wrap and pole folds on global grids); polfixs gives all points at one pole one
// common value. Everything works on flat arrays, 1-based in the formulas and 0-based at the
// array: element (n, k) of a field array of capacity m per field is a[(k - 1) * m + (n - 1)].
// Logical arrays are one byte per point (true = 1). Nothing here stops a run on its own account:
// results come back as status, counts and bitmaps. The one output is the Diagnostic lines that
// every polates6 call writes on standard output through the I/O library (whose failure to write
// them is a stop like any other failed write).
#pragma once

#include <cstdint>

#include "griddesc.hpp"

// The field-position parameter set of one grid, made by ijkgds0 and read by ijkgds1.
struct field_pos_params {
  std::int32_t pos_nx = 0, pos_ny = 0;  // points along x and y
  std::int32_t wrap_period = 0;         // columns in one full turn of longitude; <= 0: no wrap
  std::int32_t fold_low = 0;            // fold value for rows below 1, or 0
  std::int32_t fold_high = 0;           // fold value for rows above pos_ny, or 0
  std::int32_t storage_order = 0;       // 0: x fastest, 1: y fastest, 2: type 201, 3: type 203
  std::int32_t stagger_phase = 0;       // 0 or 1 for types 201 and 203 (-1 from a negative word)
};

// Derives the parameter set of a grid from its block. Wrap and folds are found for the global
// types 0, 1 and 4 only; a longitude spacing that gives no finite column count means no wrap.
field_pos_params ijkgds0(const griddesc& g);

// Element number (1-based) of integer grid point (i, j) in a field stored on the grid of `p`,
// or 0 when the point is not on the grid. Any i and j are accepted: on a wrapping grid i is
// taken round the circle, and rows beyond a folding pole come back mirrored half a turn away.
std::int32_t ijkgds1(std::int32_t i, std::int32_t j, const field_pos_params& p);

// Gives all output points at one pole (latitude >= 89.9995 or <= -89.9995, in float) a common
// value per field when there are at least two of them: the mean of the usable ones when they
// are at least half of the pole's points, else 0.0. A point is usable when out_bitmap_flags(k)
// is 0 or lo(n, k) is true; with the bitmap applying, lo of the pole points becomes the pole's
// verdict. nout points of out_capacity per field, nfields fields; rlon is not read.
void polfixs(int nout, int out_capacity, int nfields, const float* rlat, const float* rlon,
             const int* out_bitmap_flags, bool* lo, float* go);

// Neighbor-budget interpolation of nfields scalar fields from in_griddesc to out_griddesc.
//   opts            20 words: word 1 the ring count (-1: 2), words 2 .. ring_count + 2 the
//                   integer weights of rings 0 .. ring_count (word 2 = -1: all weights 1)
//   in_capacity     points per input field of gi and li
//   out_capacity    points per output field of go and lo, and the size of rlat and rlon
//   in_bitmap_flags per field: 0 = every input value is usable, otherwise li decides
//   nout            out: number of output points (kept as given for status 31 or an output type
//                   that cannot be converted; no element past out_capacity is ever touched)
//   out_bitmap_flags per field: in_bitmap_flags, or 1 when some output point is invalid
//   interp_status   0; 31 output block type negative; 3 no output points; 32 bad ring options
//                   (ring count < 0, > 18 with explicit weights, or so large that the pattern's
//                   sub-point count passes 2^31 - 1); 2 no centre sub-point inside the input grid
// After status 31 or 32 no sub-point is processed: every lo(n, k) is false, every go(n, k) 0.0
// for n <= nout, and every out_bitmap_flags(k) is 1. The work storage (about 8 words per output
// point) is allocated once per call and released on return; positions past in_capacity count
// as off the input grid.
// Every call writes these Diagnostic lines on standard output, each as soon as its values are
// known (so a run that stops later has already shown them):
//   " in polates lat and lon " rlon(30) rlat(30) rlon(300) rlat(300) rlon(3000) rlat(3000)
//   " true bitmap"                          (only when some li of field 1 is true)
//   " in polates gi max " gimax nout        (gimax: the max rule over gi of field 1)
//   " nb3 is " nb3 pattern_width ring_count (nb3 and pattern_width 0 after status 31 or 32)
//   " ppmax in ipolates is " ppmax interp_status   (max rule over go of field 1)
//   " ppmax in ipolates is " ppmax nout            (the same after the pole values)
// An element of rlon or rlat past out_capacity is shown as 0.0.
void polates6(const std::int32_t opts[20], const griddesc& in_griddesc,
              const griddesc& out_griddesc, int in_capacity, int out_capacity, int nfields,
              const int* in_bitmap_flags, const bool* li, const float* gi, int& nout,
              float* rlat, float* rlon, int* out_bitmap_flags, bool* lo, float* go,
              int& interp_status);

// The interpolation driver. Method 6 is polates6 with the other arguments unchanged; methods
// 0 to 4 write nothing at all; any other method sets nout = 0 (when word 1 of out_griddesc is
// >= 0), every out_bitmap_flags(k) = 1 and interp_status = 1. Only method 6 writes lines.
void ipolates(int interp_method, const std::int32_t opts[20], const griddesc& in_griddesc,
              const griddesc& out_griddesc, int in_capacity, int out_capacity, int nfields,
              const int* in_bitmap_flags, const bool* li, const float* gi, int& nout,
              float* rlat, float* rlon, int* out_bitmap_flags, bool* lo, float* go,
              int& interp_status);

// The input screen of obsremap: li(n) is false where gi(n) > 1e10 (strictly; NaN stays usable),
// true elsewhere. Returns pmax, the largest of all n values by the max rule (start at 0.0, take
// a value >= the current maximum, so a NaN is never taken), missing values included.
float screen_input(const float* gi, bool* li, int n);

// The max rule over n values.
float max_rule(const float* v, std::int64_t n);
