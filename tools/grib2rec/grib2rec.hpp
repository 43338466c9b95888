// grib2rec.hpp: GRIB messages (edition 1 or 2) into records of the suite's grids.
//
// Every message taken becomes one record of a suite grid: its grid is checked against the suite
// grid from the message's own keys (type, point counts, first point, grid lengths, projection
// parameters, earth), its values are decoded by ecCodes and delivered in the suite's order (i
// fastest, j from the southern row) whatever the message's scanning mode, each rounded once to a
// 32-bit real; points the message marks missing become grib_missing. Positions are never taken
// from the message beyond this check: the suite's grids are placed by the project's transforms.
// With --to, a message on a grid of its own is taken too: its grid is described by its keys
// (regrid.hpp places it), and every record is remapped onto the named suite grid.
//
// Tolerances of the grid check (real data round their grid keys):
//   Nx, Ny, grid type         exactly the suite grid's
//   Dx, Dy                    within 1 m of the suite's (4000 m or 4763 m)
//   first point               within 0.25 grid lengths, in i and in j, of the suite grid's
//                             corner the scanning mode starts from, placed by the project's
//                             inverse transform
//   orientation, standard     within 0.001 degrees (LoV 263, Latin 32 and 45 for the Lambert
//   parallels, LaD            grids; orientation 255, LaD 60, north pole for the polar grid)
//   earth                     a sphere of radius 6367470 m to 6371229 m (GRIB1 states no other)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "regrid.hpp"
#include "suitegrid.hpp"
#include "windows.hpp"

struct grib_handle;  // ecCodes' codes_handle

// The value of a missing point: every program of the suite takes a value above 1e10 as missing.
inline constexpr float grib_missing = 9.999e20f;

// One --select: a message is taken when key KEY has value VALUE, compared as the key's own
// type (integer, real or text).
struct grib_selection {
  std::string key, value;
};

struct grib_place;

// What decides whether a message is taken, and onto which grid.
struct grib_filter {
  const suite_grid* grid = nullptr;  // the named suite grid, or null: whichever one fits
  std::vector<grib_selection> select;
  bool any_grid = false;  // also messages on grids of their own (for --to): see decode_grib_field
  // When set and false for a message's place, decode_grib_field reads its keys and checks its
  // grid but decodes no values (out.values empty): a window's first look at its inputs.
  std::function<bool(const grib_place&)> decode_values;
};

// Where a message comes from, for messages: "FILE: message 3 (byte 1234)".
struct grib_place {
  std::string file;
  std::int64_t index = 1;   // 1-based within its file
  std::int64_t offset = 0;  // byte where "GRIB" starts
};

// "message 3 (byte 1234)": where a message is in its file.
std::string message_where(const grib_place& p);

// Stops the tool with one line naming the message's file and place, and the cause.
[[noreturn]] void fail_at(const grib_place& p, const std::string& cause);

// The keys of one message, read through ecCodes; a key the message lacks stops the tool (its
// text form answers "(none)" instead).
struct message_keys {
  grib_handle* h;
  const grib_place& place;

  bool has(const char* k) const;
  long get_long(const char* k) const;
  double get_double(const char* k) const;
  std::string get_string(const char* k) const;
};

// A message's ecCodes handle, deleted with codes_handle_delete.
struct grib_handle_free {
  void operator()(grib_handle* h) const;
};
using grib_handle_ptr = std::unique_ptr<grib_handle, grib_handle_free>;

// One field as it comes from its input, before it is combined with others or remapped.
//   grid    where its points lie: a suite grid, or a grid its message describes
//   values  grid.points() values in the canonical order (i fastest from the western column, j
//           from the southern row: the suite's order on a suite grid), each ecCodes' decode
//           rounded once to a 32-bit real; a point the message marks missing is grib_missing
//           (a record's values as they are, above 1e10 missing)
//   place   the file and the message (or record) number and byte it came from
//   handle  the message's ecCodes handle (with its own copy of the message), for any key of it
//           (dataDate, startStep, ...) while the field lives; null for a record of a Record file
struct source_field {
  source_grid grid;
  std::vector<float> values;
  grib_place place;
  grib_handle_ptr handle;
};

// Decodes one whole GRIB message held in memory (bytes[0..size), from "GRIB" to "7777") into
// `out`. Returns false when the message does not match the selection. Without filter.any_grid
// (or with filter.grid set) the message must lie on a suite grid, checked as decode_grib_message
// says. With filter.any_grid, a message within those tolerances of a suite grid is placed as that
// grid, and any other regular latitude-longitude, Mercator, Lambert conformal or polar
// stereographic grid (or part of one) on a sphere as its keys describe it; other grid types and
// projected grids on an oblate earth stop the tool by name. Faults stop the tool as for
// decode_grib_message.
bool decode_grib_field(const unsigned char* bytes, std::size_t size, const grib_filter& filter,
                       const grib_place& place, source_field& out);

// Decodes one whole GRIB message held in memory (bytes[0..size), from "GRIB" to "7777"). Returns
// null when the message does not match the selection. Otherwise checks its grid, fills `field`
// with the grid's points in the suite's order and returns that grid. Any fault (a message ecCodes
// cannot read, a grid outside the tolerances, a refused scanning mode, a failed decode) stops the
// tool through tool_fail, operation "read", file place.file; with a stop hook set, that is an
// exception from this call, and nothing it allocated is left behind.
const suite_grid* decode_grib_message(const unsigned char* bytes, std::size_t size,
                                      const grib_filter& filter, const grib_place& place,
                                      std::vector<float>& field);

struct grib2rec_args {
  grib_filter filter;
  std::int64_t message = 0;  // --message N: only the N-th message of each file; 0: all
  const suite_grid* to = nullptr;  // --to GRID: every record remapped onto that grid
  bool cache = true;               // --no-cache: the remap table is built and not kept
  std::optional<window_request> window;  // --hours or --period: one record of that window
  std::vector<std::string> in;
  std::string out;
};

// Calls `take` with every selected field of one input in order: the messages of a GRIB file,
// or, with a.to, the records of a Record file of a suite grid (told from its content: record
// framing and a suite grid's length; --message N takes its N-th record, --select does not apply
// to records, which carry no keys). Returns the number of fields taken; a file that gives none
// stops the tool, as does any fault of the file.
std::int64_t read_fields(const std::string& path, const grib2rec_args& a, const grib_filter& filter,
                         const std::function<void(source_field&)>& take);

// Reads the command line; --help prints the usage and exits 0, a wrong argument stops the tool
// with the usage line (status 2).
grib2rec_args parse_grib2rec_args(int argc, char** argv);

// Runs the tool: every selected message of every input in order becomes one record of OUT, which
// is written whole under a temporary name and renamed over OUT at the end. Each input must
// contribute at least one record. With a.to, each field is remapped onto that grid by the
// neighbour budget (its table kept in the user's cache unless a.cache is false), points left
// unfilled being grib_missing; a field whose grid reaches no point of it stops the tool. Stops
// through tool_fail on any fault, leaving OUT as it was. With a.window, OUT gets one record: the
// window's accumulation made of the inputs' messages (combine_window), remapped when a.to is set.
// Returns the number of records written.
std::int64_t run_grib2rec(const grib2rec_args& a);
