// tallyreset_main.cpp: writes the hit and miss Tally files with every count zero.
#include "io.hpp"
#include "tallyreset.hpp"

int main() {
  open_unit(31, "hit.txt", form::text);
  open_unit(32, "miss.txt", form::text);
  tallyreset::write_zero_tallies(31, 32);
  stop_run();
}
