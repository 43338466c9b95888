// interop_test.cpp: Record files against another reader and writer of the common sequential
// unformatted layout, a Fortran program compiled on the spot (skipped where gfortran is absent).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "io.hpp"
#include "testkit.hpp"

namespace {

const char* fortran_source = R"(program peer
  implicit none
  real :: a(5), b(3), c(4)
  integer :: k
  a = (/ 1.5, -2.25, 0.0, 3.0e37, 1.0e-30 /)
  b = (/ 7.0, 8.0, 9.0 /)
  open(20, file='theirs.dat', form='unformatted', access='sequential', status='replace')
  write(20) a
  write(20) b
  close(20)
  open(21, file='ours.dat', form='unformatted', access='sequential', status='old')
  read(21) c(1:2)
  read(21) c(3:4)
  close(21)
  open(22, file='seen.txt', status='replace')
  do k = 1, 4
    write(22, '(z8.8)') c(k)
  end do
  close(22)
end program peer
)";

TEST(interop, records_cross_with_a_fortran_program) {
  if (std::system("command -v gfortran >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gfortran";
  testkit::scratch d;
  testkit::write_file(d.path("peer.f90"), fortran_source);
  // Ours, written by the library: a record of 3 reals (the peer reads the first 2) and one of 2.
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(d.dir.c_str()), 0);
  const float r1[3] = {0.1f, -0.0f, 42.0f}, r2[2] = {-9999.0f, 1e37f};
  open_unit(23, "ours.dat", form::records);
  write_record(23, r1, 3);
  write_record(23, r2, 2);
  close_unit(23);
  ASSERT_EQ(std::system("gfortran -o peer peer.f90 >/dev/null 2>&1 && ./peer"), 0);
  // Theirs, read back by the library.
  float a[5], b[3];
  open_unit(24, "theirs.dat", form::records);
  read_record(24, a, 5);
  read_record(24, b, 3);
  close_unit(24);
  const std::string seen = testkit::read_file("seen.txt");
  ASSERT_EQ(chdir(old), 0);
  const float wa[5] = {1.5f, -2.25f, 0.0f, 3.0e37f, 1.0e-30f}, wb[3] = {7, 8, 9};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(testkit::bits(a[k]), testkit::bits(wa[k])) << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b[k], wb[k]);
  char want[64];
  std::snprintf(want, sizeof want, "%08X\n%08X\n%08X\n%08X\n", testkit::bits(r1[0]),
                testkit::bits(r1[1]), testkit::bits(r2[0]), testkit::bits(r2[1]));
  EXPECT_EQ(seen, want);
}

}  // namespace
