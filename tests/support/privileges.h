#ifndef KELVU_TESTS_SUPPORT_PRIVILEGES_H_
#define KELVU_TESTS_SUPPORT_PRIVILEGES_H_

#include <sys/types.h>
#include <unistd.h>

#include "gtest/gtest.h"

// Skips the running test, with `why` as the reason, unless this process runs
// as root: for cases that give files to other users, drop to another user or
// check rules that apply to root alone.
#define KELVU_SKIP_UNLESS_ROOT(why) \
  if (geteuid() != 0) GTEST_SKIP() << (why)

namespace kelvu::test {

// The owner and group of a store's new file or folder that this process
// made: its own user, and group 80 when it is root, else its own group.
inline uid_t StoreOwner() { return geteuid(); }
inline gid_t StoreGroup() { return geteuid() == 0 ? 80 : getegid(); }

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_PRIVILEGES_H_
