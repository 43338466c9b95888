// listgrid.cpp: reading a Grid listing line by line into the 903 x 675 grid, the missing-value
// fill of the full grid and the window gather of the clipped one.
#include "listgrid.hpp"

#include "io.hpp"

namespace listgrid {

void read_listing(int unit, float* fprec) {
  char label[label_len];  // never used: header and labels only have to be passed over
  for (int k = 0; k < header_lines; ++k) read_list(unit, {text_item(label, label_len)});
  for (int j = ny; j >= 1; --j) {
    float* f = fprec + std::int64_t(j - 1) * nx;
    // "ROW 99" is two tokens, "ROW100" one: the label width is fixed, the number is not.
    if (j >= 100)
      read_list(unit, {text_item(label, label_len), real_item(f[0]), real_item(f[1]),
                       real_item(f[2]), real_item(f[3]), real_item(f[4]), real_item(f[5]),
                       real_item(f[6]), real_item(f[7])});
    else
      read_list(unit, {text_item(label, label_len), text_item(label, label_len), real_item(f[0]),
                       real_item(f[1]), real_item(f[2]), real_item(f[3]), real_item(f[4]),
                       real_item(f[5]), real_item(f[6]), real_item(f[7])});
    for (int k = 1; k <= 111; ++k) read_list(unit, f + 8 * k, 8);
    read_list(unit, f + 896, 7);
  }
}

void fill_missing(float* fprec, std::int64_t n) {
  // Written as a store of every value, so that the loop runs on whole vectors.
  for (std::int64_t k = 0; k < n; ++k) fprec[k] = fprec[k] < 0.0f ? missing : fprec[k];
}

void clip_window(const float* fprec, float* out) {
  for (int j = wj0; j <= wj1; ++j) {
    const float* row = fprec + std::int64_t(j - 1) * nx + (wi0 - 1);
    float* dst = out + std::int64_t(j - wj0) * wnx;
    for (int i = 0; i < wnx; ++i) dst[i] = row[i];
  }
}

}  // namespace listgrid
