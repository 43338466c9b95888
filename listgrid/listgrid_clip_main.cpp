// listgrid_clip_main.cpp: converts "gempak.txt" into one record of the 502 x 543 window that is
// the Verification grid in "fort.51", values unchanged.
#include "io.hpp"
#include "listgrid.hpp"

int main() {
  const field fprec = alloc_field(listgrid::npoints);
  const field window = alloc_field(listgrid::wnpoints);
  open_unit(70, "gempak.txt", form::text);
  listgrid::read_listing(70, fprec.get());
  listgrid::clip_window(fprec.get(), window.get());
  write_record(51, window.get(), listgrid::wnpoints);  // unit 51 is never opened: "fort.51"
  stop_run();
}
