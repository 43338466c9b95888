// linecache.hpp: the shore and border lines of a box, kept between runs.
//
// Reading GSHHG's compressed files is the largest part of drawing a map, and a user draws the
// same grid over and over. The lines read for a box are kept in a file of the user's cache
// directory ($XDG_CACHE_HOME/gridview, else $HOME/.cache/gridview; none when neither is set),
// stamped with the size and modification time of both source files and the box. A kept file
// is used only when its stamp matches and its contents check out in every count and index;
// anything else (missing, stale, damaged, unreadable) is a miss, and the lines are read again.
// The cache is an aid: failing to write it changes nothing else.
#pragma once

#include <string>

#include "gshhg.hpp"

struct line_sources {
  std::string shores, borders;  // the two GSHHG files
  std::string grid;             // the grid whose coordinates of the points are kept with them
};

// The lines of the box and their grid coordinates from the cache, when a fresh and sound copy
// is there.
bool load_cached_lines(const line_sources& src, const lonlat_box& box, map_lines& out);

// Keeps the lines read from src for the box, with their grid coordinates (lines.gi, lines.gj, one
// each per point), written under a temporary name and renamed.
void store_cached_lines(const line_sources& src, const lonlat_box& box, const map_lines& lines);

// The file that holds (or would hold) the lines of the box; empty when there is no cache
// directory.
std::string cached_lines_path(const line_sources& src, const lonlat_box& box);
