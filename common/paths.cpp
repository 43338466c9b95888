// paths.cpp: directory, base name and link target of a path.
#include "paths.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

// Splits a path at its last slash into directory and base name, and follows symbolic links to
// where a write would land; for example "a/b" gives "a" and "b", and "/x" gives "/" and "x".
std::string dir_of(const std::string& p) {
  const std::size_t s = p.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

std::string base_of(const std::string& p) {
  const std::size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string link_target(const std::string& p) {
  std::string at = p;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
    if (n < 0) return at;
    buf[n] = '\0';
    // A relative target is joined to the current link's directory: link "d/l" pointing at "t"
    // becomes "d/t".
    at = buf[0] == '/' ? std::string(buf) : dir_of(at) + "/" + buf;
  }
  // After 40 hops the path reached is returned even if it is still a link.
  return at;
}
