// blocks.hpp: small grid description blocks for the tests, word by word.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "griddesc.hpp"

// A block with the listed words set (word number, value) and every other word 0.
inline griddesc block(std::initializer_list<std::pair<int, std::int32_t>> words) {
  griddesc g;
  for (const auto& [k, v] : words) g.set(k, v);
  return g;
}
