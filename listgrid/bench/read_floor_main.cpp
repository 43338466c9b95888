// read_floor_main.cpp: the floor of any program that reads a Grid listing: start, read
// "gempak.txt" whole into memory obtained as the converters obtain theirs, end. Built and linked
// like the converters, so that comparing their runs with its run leaves only the conversion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "field.hpp"

int main() {
  const int fd = open("gempak.txt", O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  const std::size_t size = std::size_t(st.st_size);
  const field buf = alloc_field(std::int64_t(size / 4 + 1));
  char* into = reinterpret_cast<char*>(buf.get());
  std::size_t got = 0;
  for (ssize_t n; (n = read(fd, into + got, size + 1 - got)) > 0;) got += std::size_t(n);
  close(fd);
  return got == size ? 0 : 2;
}
