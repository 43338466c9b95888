// read_floor_main.cpp: the floor of any one-pass tool over Record files, as
// `cat FILE... > /dev/null` is: start, read each file named on the command line from start to
// end through one buffer of a Verification-grid record's size, end. Built and linked like
// probscores, so that comparing their runs leaves out only what probscores does beyond reading.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

int main(int argc, char** argv) {
  constexpr std::size_t record = 4 * std::size_t(502 * 543) + 8;
  const std::unique_ptr<char[]> buf(new char[record]);
  for (int k = 1; k < argc; ++k) {
    const int fd = open(argv[k], O_RDONLY);
    if (fd < 0) return 2;
    ssize_t n;
    while ((n = read(fd, buf.get(), record)) > 0) {
    }
    close(fd);
    if (n < 0) return 2;
  }
  return 0;
}
