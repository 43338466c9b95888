// field.cpp: aligned, huge-page-advised storage for whole fields.
#include "field.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdio>

field alloc_field(std::int64_t n) {
  constexpr std::size_t align = std::size_t(2) << 20;
  const std::size_t bytes =
      (std::size_t(n > 0 ? n : 1) * sizeof(float) + align - 1) / align * align;
  void* p = std::aligned_alloc(align, bytes);
  if (!p) {  // a run cannot go on without its fields: stop as a failed transfer does
    std::fflush(stdout);
    std::fprintf(stderr, "alloc_field: cannot allocate %zu bytes for a field\n", bytes);
    std::_Exit(2);
  }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without it the field is still whole
#endif
  return field(static_cast<float*>(p));
}
