// griddesc.cpp: being written.
#include "griddesc.hpp"
griddesc verification_grid() { return {}; }
griddesc observation_grid() { return {}; }
