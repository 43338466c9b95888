// tallyblock_fuzz.cpp: the tally block reader of ensverify, the hit and miss files read in step.
//
// The first byte gives the number of subsets (1 to 9), the next two where the input splits into
// the hit file and the miss file. The reader fills both blocks or stops with one promised line.
#include <cstdint>
#include <memory>

#include "fuzzkit.hpp"
#include "io.hpp"
#include "tallies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzkit::memfile hit("hit"), miss("miss");
  static const bool hooked = (fuzzkit::take_stops(), true);
  (void)hooked;
  static const auto h = std::make_unique<float[]>(std::size_t(9) * tally_block);
  static const auto m = std::make_unique<float[]>(std::size_t(9) * tally_block);
  if (size < 3) return 0;
  const int nsubsets = 1 + data[0] % 9;
  const std::size_t rest = size - 3;
  const std::size_t split =
      rest ? (std::size_t(data[1]) | std::size_t(data[2]) << 8) % (rest + 1) : 0;
  hit.fill(data + 3, split);
  miss.fill(data + 3 + split, rest - split);
  try {
    open_unit(90, hit.path.c_str(), form::text);
    open_unit(91, miss.path.c_str(), form::text);
    read_tallies(90, 91, nsubsets, h.get(), m.get());
    close_unit(90);
    close_unit(91);
  } catch (const fuzzkit::stopped&) {
  }
  return 0;
}
