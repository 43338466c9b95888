// gdswiz05.cpp: not converted yet; every block is refused as an unsupported type.
#include "gdswiz.hpp"
#include "transform.hpp"

void gdswiz05(const griddesc&, int mode, int npoints, float fill, float* gx, float* gy,
              float* elon, float* elat, int&, int, float*, float*) {
  unsupported(mode, npoints, fill, gx, gy, elon, elat);
}
