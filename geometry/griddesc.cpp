// griddesc.cpp: the description blocks of the two grids the suite is built on, word by word.
// Every word not set here is 0; word 20 carries 255, which no routine reads.
#include "griddesc.hpp"

namespace {

griddesc block(const std::int32_t (&words)[13]) {
  griddesc g;
  for (int k = 1; k <= 13; ++k) g.set(k, words[k - 1]);
  g.set(20, 255);
  return g;
}

}  // namespace

griddesc verification_grid() {
  // Lambert conformal, 4 km, secant at 32 and 45 N, oriented along 263 E, x fastest.
  return block({3, verification_nx, verification_ny, 28760, 255010, 8, 263000, 4000, 4000, 0, 64,
                32000, 45000});
}

griddesc observation_grid() {
  // Polar stereographic about the north pole, 4763 m, oriented along 255 E, x fastest.
  return block({5, observation_nx, observation_ny, 23117, 240977, 8, 255000, 4763, 4763, 0, 64, 0,
                0});
}
