#include "tests/support/linux61_filter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "gtest/gtest.h"
#include "tests/support/run_as.h"

namespace kelvu::test {
namespace {

// In a child under the filter: 0 when every call from cachestat on answers
// ENOSYS and the calls of Linux 6.1 still reach the kernel; otherwise 1 +
// how far after cachestat the first call that does not is, 200 or 201 for a
// call of Linux 6.1 that fails, and 250 when the filter is refused.
// Every call gets null arguments, which a kernel that runs it refuses.
TEST(Linux61FilterTest, EveryCallAfterLinux61FailsWithNoSystemCall) {
  int status = RunInChild(
      [] {
        if (!InstallLinux61Filter()) return 250;
        // cachestat, fchmodat2, map_shadow_stack, futex_wake, futex_wait,
        // futex_requeue, statmount, listmount, lsm_get_self_attr,
        // lsm_set_self_attr, lsm_list_modules, mseal, setxattrat, getxattrat,
        // listxattrat, removexattrat, open_tree_attr, and numbers to come.
        for (long number = kFirstCallAfterLinux61; number < 600; ++number) {
          errno = 0;
          if (syscall(number, 0, 0, 0, 0, 0, 0) != -1 || errno != ENOSYS) {
            return static_cast<int>(number - kFirstCallAfterLinux61 + 1);
          }
        }
        // set_mempolicy_home_node, the last call of Linux 6.1.
        errno = 0;
        syscall(450, 0, 0, 0, 0);
        if (errno == ENOSYS) return 200;
        return syscall(SYS_getpid) == getpid() ? 0 : 201;
      },
      /*drop_privileges=*/false);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelvu::test
