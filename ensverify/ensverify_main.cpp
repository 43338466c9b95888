// ensverify_main.cpp: neighborhood exceedance probabilities of the nine-member ensemble.
// Reads the Member files, "ST4.dat" and the Tally files of the working directory and writes
// "prob.dat"; lists the subsets and the largest disk on standard output.
#include "driver.hpp"

int main() { ensverify_run(); }
