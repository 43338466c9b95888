// gdswiz.cpp: being written.
#include "gdswiz.hpp"
#include "transform.hpp"
void unsupported(int, int, float, float*, float*, float*, float*) {}
void gdswiz(const griddesc&, int, int, float, float*, float*, float*, float*, int&, int, float*,
            float*) {}
