// field.hpp: storage for whole fields that live for the whole run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

struct free_field {
  void operator()(float* p) const { std::free(p); }
};
using field = std::unique_ptr<float[], free_field>;

// n reals (n >= 0), not initialized. The block is aligned to 2 MB and, on Linux, advised for
// transparent huge pages: on virtual machines a first touch of a 4 KB page is a fault that costs
// more than the work done on it, and a few large pages replace the hundreds of faults of one
// field. When no memory is left the run stops with a message on standard error and status 2.
field alloc_field(std::int64_t n);
