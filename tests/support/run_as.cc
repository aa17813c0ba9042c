#include "tests/support/run_as.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kelvu::test {
namespace {

// Runs `body` in the forked child and leaves with its value.
[[noreturn]] void LeaveWith(const std::function<int()>& body) {
  int status = body();
  std::fflush(nullptr);
  _exit(status);
}

// Waits for `child` to end: its exit status, or 128 + the signal that ended
// it; -1 for no child.
int StatusOf(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// RunInChild drops to the unprivileged user through BecomeUser.
static_assert(kUnprivilegedGid == kUnprivilegedUid, "the unprivileged group has the user's number");

bool BecomeUser(uid_t uid) {
  if (uid == 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(uid)) == 0 && setuid(uid) == 0;
}

int RunInChild(const std::function<int()>& body, bool drop_privileges) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (drop_privileges && geteuid() == 0 && !BecomeUser(kUnprivilegedUid)) _exit(126);
    LeaveWith(body);
  }
  return StatusOf(child);
}

std::vector<int> RunInChildrenAtOnce(int count, const std::function<int(int index)>& body,
                                     const std::function<void()>& prepare) {
  // The children wait for the end of the gate, which comes when this process
  // has closed its write end: after the last fork.
  int gate[2];
  if (pipe(gate) != 0) return std::vector<int>(static_cast<size_t>(count), -1);
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t child = fork();
    if (child == 0) {
      close(gate[1]);
      if (prepare) prepare();
      char byte;
      (void)read(gate[0], &byte, 1);
      LeaveWith([&] { return body(i); });
    }
    children.push_back(child);
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<int> statuses;
  for (pid_t child : children) statuses.push_back(StatusOf(child));
  return statuses;
}

}  // namespace kelvu::test
