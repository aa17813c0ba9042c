#include "framework/console_user.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/users.h"

namespace kelvu::framework {
namespace {

// The system calls that change the ids of the calling thread alone (their
// 32-bit id forms on i386). The C library's seteuid and setegid change every
// thread of the process, and the host's other threads must go on as they
// were while this one acts as the console user.
#ifdef SYS_setresuid32
constexpr long kSetThreadUserIds = SYS_setresuid32;
constexpr long kSetThreadGroupIds = SYS_setresgid32;
#else
constexpr long kSetThreadUserIds = SYS_setresuid;
constexpr long kSetThreadGroupIds = SYS_setresgid;
#endif
constexpr long kKeep = -1;

bool SetThreadEffectiveUser(uid_t user) {
  return syscall(kSetThreadUserIds, kKeep, static_cast<long>(user), kKeep) == 0;
}

bool SetThreadEffectiveGroup(gid_t group) {
  return syscall(kSetThreadGroupIds, kKeep, static_cast<long>(group), kKeep) == 0;
}

}  // namespace

gid_t PrimaryGroupOf(uid_t user) {
  platform::UserRecord record;
  return platform::LookUpUser(user, &record) ? record.group : static_cast<gid_t>(-1);
}

ActingAsUser::ActingAsUser(uid_t user, gid_t group)
    : saved_user_(geteuid()), saved_group_(getegid()) {
  if (saved_user_ == user) {
    acting_ = true;
    return;
  }
  const int saved_errno = errno;
  // The group first, while the process may still change it.
  if (group != static_cast<gid_t>(-1)) (void)SetThreadEffectiveGroup(group);
  if (SetThreadEffectiveUser(user)) {
    switched_ = acting_ = true;
  } else {
    (void)SetThreadEffectiveGroup(saved_group_);
  }
  errno = saved_errno;
}

ActingAsUser::~ActingAsUser() {
  if (!switched_) return;
  const int saved_errno = errno;
  // A process that could leave root can come back: its real and saved
  // user ids are still those it had.
  (void)SetThreadEffectiveUser(saved_user_);
  (void)SetThreadEffectiveGroup(saved_group_);
  errno = saved_errno;
}

}  // namespace kelvu::framework
