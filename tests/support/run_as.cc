#include "tests/support/run_as.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kelvu::test {

int RunInChild(const std::function<int()>& body, bool drop_privileges) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (drop_privileges && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGid) != 0 ||
          setuid(kUnprivilegedUid) != 0) {
        _exit(126);
      }
    }
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace kelvu::test
