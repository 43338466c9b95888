// driver.cpp: the run of ensverify, in the order of its stages.
//
// 1. connect the nine Member files, the Observation file and "roc.txt";
// 2-4. make sure every member and observed record is there, to be read day by day;
// 5. the thresholds (a table of the estimator);
// 6. generate and list the member subsets;
// 7. read the hit and miss tallies of those subsets;
// 8. build the five disks and list the offsets of the largest;
// 9. the verification stage for one radius and one subset: list the subset's number, then for
//    every day read the fields, screen and average the members over the disk, estimate the
//    probabilities and write them to the Probability file "prob.dat";
// 10. stop.
//
// A day's probabilities need only that day's fields, so the run holds one day of every member
// at a time (a few fields in place of the 1.1 GB of all thirty days): record d of each Member
// file and of the Observation file is read, where it lies, just before day d is verified, and
// every input is read once. What a user sees is that of a run that reads everything first:
// before anything is written the record framing of all thirty days of every input is checked
// from the length words alone, in the order the reads come (member 1 to 9, then the
// observation), so that a short or missing input stops the run with the message its read would
// give and before any line on standard output. "prob.dat" is opened only when the verification
// stage writes it: a run that stops earlier creates none and leaves an earlier one untouched.
#include "driver.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

#include "estimator.hpp"
#include "field.hpp"
#include "io.hpp"
#include "tallies.hpp"

namespace {

struct member_file {
  const char* name;
  int unit;
};
constexpr member_file member_files[ens_size] = {
    {"cn.dat", 11}, {"p1.dat", 12}, {"p2.dat", 13}, {"p3.dat", 14}, {"p4.dat", 15},
    {"n1.dat", 16}, {"n2.dat", 17}, {"n3.dat", 18}, {"n4.dat", 19}};
constexpr const char* obs_file = "ST4.dat";
constexpr int obs_unit = 41;
constexpr int roc_unit = 69;
constexpr int hit_unit = 90, miss_unit = 91;

// `count` fields of npoints reals, not cleared: every point is written before it is read.
field fields(int count) {
  return alloc_field(std::int64_t(count) * npoints);
}

void connect_inputs() {
  for (const member_file& m : member_files) open_unit(m.unit, m.name, form::records);
  open_unit(obs_unit, obs_file, form::records);
  open_unit(roc_unit, "roc.txt", form::text);
}

void check_inputs() {
  for (const member_file& m : member_files) check_records(m.unit, npoints, days);
  check_records(obs_unit, npoints, days);
}

// The next record of every Member file (member m into field[m]) and of the Observation file.
void read_day(float* const* field, float* obs) {
  for (int m = 0; m < ens_size; ++m) read_record(member_files[m].unit, field[m], npoints);
  read_record(obs_unit, obs, npoints);
}

}  // namespace

void screen(float* f, std::int64_t n) {
  for (std::int64_t p = 0; p < n; ++p) f[p] = f[p] > limit ? 0.0f : f[p];
}

void list_subsets(const subset_table& t) {
  for (int s = 0; s < t.nsubsets; ++s) {
    // The members as a run of integer items: a blank and the digits each.
    char line[ens_size * 12];
    int len = 0;
    for (int k = 0; k < t.size; ++k)
      len += std::snprintf(line + len, sizeof line - std::size_t(len), " %d", t.subsets[s][k]);
    write_diag({std::string_view(line, std::size_t(len))});
  }
  write_diag({std::int32_t(t.nsubsets)});
}

void list_disk(const disks& d, int r) {
  for (int k = 0; k < int(d.disk_size[r - 1]); ++k)
    write_diag({d.disk_xoff[r - 1][k], d.disk_yoff[r - 1][k]});
}

void ensverify_run() {
  connect_inputs();
  check_inputs();  // the reads themselves come with the days of the verification stage

  subset_table sub;
  make_subsets(subset_size, sub);
  list_subsets(sub);

  open_unit(hit_unit, "hit.txt", form::text);
  open_unit(miss_unit, "miss.txt", form::text);
  const auto old_prob_hit = std::make_unique<float[]>(std::size_t(sub.nsubsets) * tally_block);
  const auto old_prob_miss = std::make_unique<float[]>(std::size_t(sub.nsubsets) * tally_block);
  read_tallies(hit_unit, miss_unit, sub.nsubsets, old_prob_hit.get(), old_prob_miss.get());

  const auto d = std::make_unique<disks>();
  build_disks(*d);
  list_disk(*d, nradii);

  // The verification stage. Every input record is read, but only the subset's members are
  // screened and averaged: the other members and the observation feed nothing. A day needs
  // two sets of fields, each used twice: raw_prec holds the subset's records as read until
  // they are averaged, and then the probabilities (prob, which each estimate fills whole);
  // prec takes the records that feed nothing until the averages overwrite it (the averages are
  // read at window points only).
  write_diag({std::int32_t(run_subset)});
  const int* chosen = sub.subsets[run_subset - 1];
  const auto raw_prec = fields(sub.size);
  const auto prec = fields(sub.size);
  float* const prob = raw_prec.get();
  float* day_field[ens_size];
  for (float*& f : day_field) f = prec.get();
  const float* members[ens_size];
  for (int k = 0; k < sub.size; ++k) {
    day_field[chosen[k] - 1] = raw_prec.get() + std::ptrdiff_t(k) * npoints;
    members[k] = prec.get() + std::ptrdiff_t(k) * npoints;
  }
  for (int day = 1; day <= days; ++day) {
    read_day(day_field, prec.get());
    // Opened once the first day is read: an input that fails its first read (one that is not
    // a regular file, whose framing could not be checked ahead) leaves no "prob.dat" behind.
    if (day == 1) open_unit(prob_unit, prob_file, form::records);
    for (int k = 0; k < sub.size; ++k) {
      float* raw = raw_prec.get() + std::ptrdiff_t(k) * npoints;
      screen(raw, npoints);
      average_field(*d, run_radius, raw, prec.get() + std::ptrdiff_t(k) * npoints);
    }
    // One threshold at a time, each written as soon as it is estimated.
    for (int t = 0; t < nthresholds; ++t) {
      estimate_field(members, sub.size, thresholds[t], prob);
      write_record(prob_unit, prob, npoints);
    }
  }
  stop_run();
}
