// listing_fuzz.cpp: the Grid listing reader as a whole, under any bytes.
//
// The whole input is "gempak.txt": the reader fills the grid or stops with one promised line.
#include <cstdint>

#include "fuzzkit.hpp"
#include "io.hpp"
#include "listgrid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzkit::memfile file("gempak");
  static const bool hooked = (fuzzkit::take_stops(), true);
  (void)hooked;
  static const field fprec = alloc_field(listgrid::npoints);
  file.fill(data, size);
  try {
    open_unit(70, file.path.c_str(), form::text);
    listgrid::read_listing(70, fprec.get());
    close_unit(70);
  } catch (const fuzzkit::stopped&) {
  }
  return 0;
}
