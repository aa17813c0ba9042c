// kelvu-linux61 PROGRAM [ARGUMENT...]: runs the program with every system
// call that came after Linux 6.1 failing with ENOSYS (linux61_filter.h), so
// that the suite meets the fallbacks that Debian 12's kernel needs.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/linux61_filter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  if (!kelvu::test::InstallLinux61Filter()) {
    std::fprintf(stderr, "%s: cannot install the filter: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
  return 127;
}
