// listgrid_full_main.cpp: converts "gempak.txt" into one record of the whole 903 x 675 grid in
// "fort.51", every negative (missing) value replaced by 1.0e37.
#include "io.hpp"
#include "listgrid.hpp"

int main() {
  const field fprec = alloc_field(listgrid::npoints);
  open_unit(70, "gempak.txt", form::text);
  listgrid::read_listing(70, fprec.get());
  listgrid::fill_missing(fprec.get(), listgrid::npoints);
  write_record(51, fprec.get(), listgrid::npoints);  // unit 51 is never opened: "fort.51"
  stop_run();
}
