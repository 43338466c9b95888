// gridview_main.cpp: maps and summaries of any Record file of the suite's grids.
#include <cstdio>

#include "gridview.hpp"
#include "toolkit.hpp"

int main(int argc, char** argv) {
  tool_start("gridview");
  reserve_heap(std::size_t(16) << 20);  // a map of the largest grid: fields, canvas, lines
  const view_args a = parse_view_args(argc, argv);  // usage on --help, status 2 on a bad one
  if (a.verb == view_verb::summary)
    print_summary(a.file, stdout);
  else
    write_map(a);  // written under a temporary name, renamed when whole
  return tool_finish();
}
