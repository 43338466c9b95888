// freeform_fuzz.cpp: free-form read statements, of reals and of text items, under any bytes.
//
// The first 8 bytes describe up to 8 statements: a long statement of reals (the fast path), or
// a statement of up to 4 items each a real or a text of length 1 to 120. The rest is the file.
// Each statement fills its items or stops with one promised line.
#include <cstdint>
#include <cstring>

#include "fuzzkit.hpp"
#include "io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzkit::memfile file("listing");
  static const bool hooked = (fuzzkit::take_stops(), true);
  (void)hooked;
  std::uint8_t ctl[8] = {};
  for (std::size_t k = 0; k < 8 && k < size; ++k) ctl[k] = data[k];
  const std::size_t skip = size < 8 ? size : 8;
  file.fill(data + skip, size - skip);
  static float reals[256];
  static char text[4][120];
  try {
    open_unit(70, file.path.c_str(), form::text);
    for (const std::uint8_t c : ctl) {
      if (c & 0x80) {
        read_list(70, reals, 1 + c % 128 + (c & 0x40 ? 100 : 0));
      } else {
        list_item items[4];
        const int count = 1 + (c & 3);
        for (int k = 0; k < count; ++k) {
          if ((c >> (2 + k)) & 1)
            items[k] = text_item(text[k], 1 + (c * 37 + k * 11) % 120);
          else
            items[k] = real_item(reals[k]);
        }
        read_list(70, std::span<const list_item>(items, std::size_t(count)));
      }
    }
    close_unit(70);
  } catch (const fuzzkit::stopped&) {
  }
  return 0;
}
