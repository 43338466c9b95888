// transform.hpp: what the transforms share.
#pragma once

// The unsupported-type rule: fill into elon, elat when mode >= 0 and into gx, gy when mode <= 0,
// for all npoints; nvalid and the rotation arrays are not written.
void unsupported(int mode, int npoints, float fill, float* gx, float* gy, float* elon, float* elat);
