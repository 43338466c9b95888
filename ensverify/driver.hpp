// driver.hpp: the run of ensverify, from connecting its files to the normal stop.
#pragma once

#include <cstdint>

#include "disks.hpp"
#include "subsets.hpp"

// The Probability file and its unit.
constexpr const char* prob_file = "prob.dat";
constexpr int prob_unit = 60;

// Screens member values: a value strictly above `limit` is taken as missing and becomes 0.0;
// values equal to it, negative values and NaN pass unchanged.
void screen(float* f, std::int64_t n);

// Writes one Diagnostic line per subset with its member indices, then one with the count.
void list_subsets(const subset_table& t);

// Writes one Diagnostic line per offset of disk r with its x and y offsets.
void list_disk(const disks& d, int r);

// The whole run in the working directory; ends with stop_run (or a stop of the I/O library).
[[noreturn]] void ensverify_run();
