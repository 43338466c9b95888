// griddesc.hpp: the 200-word grid description block and the two grids the suite is built on.
//
// Words are numbered 1 to 200 as in every description of a grid: word 1 is the data
// representation type (0, 1, 3, 5, 201, 202, 203 are converted), words 2 to 13 its parameters,
// angles in integer millidegrees and lengths in metres. Every word a producer does not set is 0.
#pragma once

#include <array>
#include <cstdint>

struct griddesc {
  std::array<std::int32_t, 200> w{};  // w[k - 1] is word k
  std::int32_t word(int k) const { return w[std::size_t(k - 1)]; }
  void set(int k, std::int32_t v) { w[std::size_t(k - 1)] = v; }
};

// The Verification grid: 502 x 543 points, Lambert conformal, 4000 m, standard latitudes 32 and
// 45 degrees, orientation 263 E, first point 28.760 N 255.010 E.
griddesc verification_grid();

// The Observation grid: 1121 x 881 points, polar stereographic about the north pole, true at
// 60 degrees, 4763 m, orientation 255 E, first point 23.117 N 240.977 E.
griddesc observation_grid();

inline constexpr int verification_nx = 502, verification_ny = 543;
inline constexpr int verification_points = verification_nx * verification_ny;  // 272586
inline constexpr int observation_nx = 1121, observation_ny = 881;
inline constexpr int observation_points = observation_nx * observation_ny;  // 987601
