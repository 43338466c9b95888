// paths.hpp: where a file of a given name is, for writers that replace files by rename.
#pragma once

#include <string>

// The directory part of a path ("." for a bare name, "/" for a name in the root).
std::string dir_of(const std::string& p);

// The last component of a path.
std::string base_of(const std::string& p);

// Where a write to p lands: p itself, or the end of its chain of symbolic links (at most 40
// links are followed; a link that cannot be read ends the chain). A relative link is taken
// from the directory of the link.
std::string link_target(const std::string& p);
