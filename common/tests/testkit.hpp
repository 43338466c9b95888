// testkit.hpp: what the tests share: scratch directories, running a built program in one, and
// reading and writing the files the programs exchange.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// A fresh, empty directory under the system's temporary directory, removed with its contents
// when the object goes out of scope.
struct scratch {
  std::string dir;
  scratch();
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// A fresh scratch directory that is the working directory while the object lives, for tests of
// the library, which opens names relative to it; the old working directory comes back at the end.
struct in_scratch {
  scratch dir;
  std::string old;
  in_scratch();
  ~in_scratch();
  in_scratch(const in_scratch&) = delete;
  in_scratch& operator=(const in_scratch&) = delete;
  std::string path(const std::string& name) const { return dir.path(name); }
};

struct run_result {
  int status = -1;  // exit status, or 128 + signal number when killed by a signal
  bool timed_out = false;
  std::string out, err;  // everything written on standard output and standard error
};

// Runs `program` (a path; a bare name is looked up in PRECIP_BIN_DIR) with `args` in directory
// `dir`, standard input from /dev/null, and kills it after `timeout_s` seconds.
run_result run(const std::string& program, const std::string& dir,
               const std::vector<std::string>& args = {}, double timeout_s = 120);

// The same, with `input` fed on standard input.
run_result run_with_input(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args, const std::string& input,
                          double timeout_s = 120);

// The same as run, but as the unprivileged user nobody when the tests run as root, so that file
// permissions bind the program (root writes into read-only directories regardless). `dir` and
// the program must be reachable by others; where they are not, status is 126.
run_result run_unprivileged(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args = {}, double timeout_s = 120);

// Drops root to the user nobody in this process (a forked child); false when that fails.
bool drop_root();

// Path of a built program.
std::string bin(const std::string& name);

bool exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Record files, framed as little-endian 32-bit length words around each payload.
std::string record_bytes(const std::vector<float>& values);
void write_records(const std::string& path, const std::vector<std::vector<float>>& records);
std::vector<std::vector<float>> read_records(const std::string& path);  // throws on bad framing

// Record k (1-based) of a Record file of n reals per record; a file that ends first fails the
// test (the values read so far, zeros after).
std::vector<float> read_record(const std::string& path, int k, std::int64_t n);

// A Record file of nrec records of n reals each, all 0.0, written sparsely: only the length
// words take room, so full-size inputs cost no disk. A failure to write it fails the test.
void zero_records(const std::string& path, int nrec, std::int64_t n);

// The lines of a text, without their line ends (a last line without one counts too).
std::vector<std::string> lines(const std::string& text);

// The fields of a CSV line, empty ones (also the last) kept.
std::vector<std::string> csv_fields(const std::string& line);

// A CSV file as rows of named fields (the header line names them); a row with more or fewer
// fields than the header fails the test (its fields that have a name are kept).
using csv_row = std::map<std::string, std::string>;
std::vector<csv_row> read_csv(const std::string& path);

// The names in a directory; none when it cannot be read.
std::set<std::string> listing(const std::string& dir);

// Width and height from a PNG file's header; {0, 0} when the file is not a PNG.
std::pair<int, int> png_size(const std::string& path);

// A real item of a Diagnostic line as the library writes it: a blank, the sign position (a
// minus sign or a blank) and the value.
std::string diag_real(float v);

// Bit pattern of a float, for comparisons where -0.0 is not 0.0.
std::uint32_t bits(float v);

}  // namespace testkit
