// io.hpp: the I/O library every program links.
//
// Numbered units bound to files in the working directory, Record files (length-framed binary
// records of little-endian 32-bit reals, the common sequential unformatted layout), free-form
// text reading, the fixed-form Tally line, Diagnostic lines on standard output, and the normal
// end of a run.
//
// No operation returns an error. The first failed open, read or write ends the process with one
// line on standard error and status 2:
//
//     ensverify: read_record unit 12 (p1.dat): file ends inside record 30 (1090352 bytes needed, 412 left)
//
// naming the program, the operation, the unit, its file and the cause. Callers are written on
// that assumption: a program either runs to its end with all its inputs read in full, or stops
// at the first failed transfer. Transfers go through a buffer per unit; a record is one bulk
// copy, never a system call per value.
//
// Outputs are atomic: a written file is built under a temporary name beside it
// (".NAME.tmpPID-UNIT") and renamed over its real name only at the normal end, stop_run or close_unit. A run that
// stops, is killed or crashes leaves every earlier output as it was and nothing half-written
// under a real name; a stop (and SIGTERM, SIGINT, SIGHUP, SIGPIPE) removes the temporary files.
// A symbolic link stays and its target is replaced; a pipe or device is written directly.
// Replacing a file needs a directory that may be written, as creating one always did.
// Inputs are opened for reading only, so a pipe's end of file reaches the reader.
// Descriptors 0 to 2 are taken (closed ones by /dev/null, read-only) before anything is opened,
// so a file of a unit never becomes standard output; writing a closed standard output still
// fails and is reported.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

enum class form { records, text };

// Binds `unit` (0 to 99, not 6) to the file `name` in the working directory, positioned at its
// start. A missing file is created empty when the unit is first read (the read's stop then
// begins "missing (created empty):") or when the run ends without using the unit. An existing
// file keeps its contents until the end of the run that writes the unit: its new contents,
// everything the unit wrote and nothing more, replace it at close_unit or stop_run. Stops the
// run if the file exists and cannot be opened, if a missing file could not be created (no such
// directory, no permission), if the name is a directory, or if the unit is bound already.
void open_unit(int unit, const char* name, form f);

// Ends the binding. A unit that was written becomes its file now: every buffered byte is
// written and the close checked (a full disk often shows only at the flush), standard output
// is flushed and checked, and the file is renamed over the real name. A failure stops the run
// with the earlier file untouched. Closing an unbound unit does nothing.
void close_unit(int unit);

// Reads the next record and delivers its first n reals in file order (n >= 0; a negative n
// stops the run). A longer record
// is not a failure: its rest and the trailing length word are skipped. Stops the run at end of
// file, when the record holds fewer than n reals, when the length word is negative or claims
// more bytes than the file holds (checked before anything is copied), or when the unit is bound
// for text. An unbound unit is first bound to "fort.<unit>" for records.
void read_record(int unit, float* dst, std::int64_t n);

// Checks, from the length words alone and without reading the payloads, that the next `count`
// records of the unit each hold at least n reals and that the file holds them whole. Stops the
// run with exactly the message that the first failing read_record of those `count` reads would
// give. The position is unchanged, so the reads that follow deliver the same records. Lets a
// program that streams its records find a short or missing file before it writes anything.
// Only a regular file can be looked ahead in: on a pipe or device this checks nothing, and the
// reads themselves find what is wrong.
void check_records(int unit, std::int64_t n, int count);

// Writes one record holding the n reals at the current position: length word 4n, the reals,
// 4n again. An unbound unit is first bound to "fort.<unit>" for records.
void write_record(int unit, const float* src, std::int64_t n);

// One item of a free-form read statement: a real destination, or a text destination of fixed
// length `len` that receives its characters left-justified and padded with blanks (or cut).
struct list_item {
  float* real = nullptr;
  char* text = nullptr;
  int len = 0;
};
inline list_item real_item(float& v) { return {&v, nullptr, 0}; }
inline list_item text_item(char* buf, int len) { return {nullptr, buf, len}; }

// One free-form read statement on a text unit. It starts on a fresh line, fills the items in
// order from the next values (passing over blanks, tabs and line ends, so empty lines are
// skipped) and then skips the rest of its last line: values left there are lost.
//  - A real takes a token running to the next blank, tab, comma, slash or line end: an optional
//    sign, digits with at most one decimal point, an optional exponent (E, e, D or d and an
//    optionally signed integer). It becomes the nearest 32-bit real (overflow gives infinity).
//  - A text item takes a string in apostrophes or quotation marks (a doubled delimiter stands
//    for one; the string may run over line ends, each line end contributing nothing), or an
//    undelimited token ending at the next blank, tab, comma, slash or line end.
//  - One comma after a value, with blanks around it, separates like a blank.
//  - A carriage return counts as a blank, so a carriage return before a line feed is part of
//    the line end.
// Not accepted, each stopping the run with the line number: a repeat count (3*1.5 is not a
// number), an empty value between two commas or before the first value, and a slash (which
// other readers take as the end of a statement). Also stops the run at end of file before every
// item has its value, and at a real token that is not a number (the token and its line number
// are in the message). Tokens longer than 65536 characters are refused.
void read_list(int unit, std::span<const list_item> items);
void read_list(int unit, std::initializer_list<list_item> items);
// The same statement with n real items, in order: the fast path for long lists of values.
void read_list(int unit, float* dst, int n);

// Reads one Tally line, format (8(F9.0,1X)): field k is columns 10k-9 to 10k-1; a short line
// reads as padded with blanks; blanks inside a field are ignored and an all-blank field is 0.
// A field otherwise holds an optional sign, digits with an optional decimal point and an
// optional exponent as in read_list. Anything else, or end of file, stops the run.
void read_tally_line(int unit, float v[8]);

// Writes one Tally line: each value rounded to the nearest whole number (halves away from
// zero), as digits and a decimal point, right-justified in 9 columns, fields joined by single
// blanks, 79 characters. A value whose text would need more than 9 characters, or that is not
// finite, is written as nine asterisks.
void write_tally_line(int unit, const float v[8]);

// One item of a Diagnostic line: a text as it stands, a 32-bit integer, or a real.
struct diag_item {
  enum kind { text, integer, real } k;
  std::string_view s;
  std::int32_t i = 0;
  float r = 0;
  diag_item(const char* t) : k(text), s(t) {}
  diag_item(std::string_view t) : k(text), s(t) {}
  diag_item(std::int32_t v) : k(integer), i(v) {}
  diag_item(float v) : k(real), r(v) {}
};

// Writes one Diagnostic line on standard output (unit 6): a leading blank, then each item in
// order. A text item stands as it is; an integer is a blank, a minus sign if negative and its
// digits; a real is a blank, a sign position (minus or blank) and at most nine significant
// digits with trailing zeros of the fraction dropped and always a decimal point ("100.",
// "2.5"); below 1e-3 or from 1e9 on, in magnitude, it takes an exponent ("1.5E+10"). Lines are
// not broken. write_diag({"pmax is ", 2.5f}) writes " pmax is   2.5".
void write_diag(std::initializer_list<diag_item> items);

// Formats one real as write_diag does (without the leading blank and sign position).
// Exposed for tests.
void format_diag_real(float v, char out[32]);

// The normal end of a run: writes out and closes every output, flushes standard output, and only
// when all of that succeeded renames the outputs over their real names (a run that writes two
// files replaces both or neither); then ends the process with status 0 and no message. A
// failure to write an output or standard output is reported, replaces nothing and gives
// status 2.
[[noreturn]] void stop_run();

// For tests and fuzz harnesses, which take a stop as one outcome among others in one process:
// when set, each stop hands its message line (without the line end) to the hook instead of
// writing it to standard error and ending the process. The units are left as a stopped run
// leaves them (temporary outputs removed, every unit unbound), so the next call starts afresh.
// The hook must not return: it throws or jumps. The programs never set it.
using io_stop_hook = void (*)(const char* line);
void set_io_stop_hook(io_stop_hook h);
