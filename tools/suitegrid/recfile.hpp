// recfile.hpp: Record files of the suite's grids, as the tools read them.
//
// A Record file is a sequence of records, each a 4-byte little-endian length L, L bytes of
// little-endian 32-bit reals and L again. A tool takes a file whose records all hold the same
// number of reals, that number being the point count of a suite grid; anything else is refused
// with a cause that says what is wrong and where. The whole file is checked from its length words
// before any value is read, so a bad file stops a tool before it writes anything.
#pragma once

#include <cstdint>
#include <string>

#include "suitegrid.hpp"

struct record_scan {
  std::int64_t records = 0;  // whole records in the file
  std::int64_t values = 0;   // reals in each
  std::int64_t bytes = 0;    // file size
};

// Checks the framing of the file open on fd from its length words alone (at most `limit`
// records are looked at; more is a failure). True when the file is one or more records of equal
// length; otherwise false and `why` says what is wrong ("empty", "record 3: length word 12 at
// byte 2180708 does not match its trailing word 8", ...). Reads with pread: the position of fd
// is not used.
bool scan_records(int fd, record_scan& out, std::string& why,
                  std::int64_t limit = 1000000);

// An open Record file of a suite grid. open_record_file stops the tool (tool_fail, operation
// "read") when the file cannot be opened, is not a Record file, has records of unequal length
// or a length of no suite grid, or when `want` is given and the grid is another one.
struct record_file {
  std::string path;
  int fd = -1;
  record_scan scan;
  const suite_grid* grid = nullptr;
  ~record_file();
};
void open_record_file(record_file& f, const std::string& path, const suite_grid* want = nullptr);

// Reads record k (1-based, 1 <= k <= records) into dst, scan.values reals in file order; a
// failed read stops the tool.
void read_record_at(const record_file& f, std::int64_t k, float* dst);

// Reads the n reals of record k from its value `first` (0-based, in file order) into dst, for a
// tool that reads a record in parts; a range outside the record, or a failed read, stops it.
void read_values_at(const record_file& f, std::int64_t k, std::int64_t first, std::int64_t n,
                    float* dst);
