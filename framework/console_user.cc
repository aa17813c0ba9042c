#include "framework/console_user.h"

#include <unistd.h>

#include <cerrno>

#include "platform/users.h"

namespace kelvu::framework {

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
  if (group != static_cast<gid_t>(-1)) (void)setegid(group);
  if (seteuid(user) == 0) {
    switched_ = acting_ = true;
  } else {
    (void)setegid(saved_group_);
  }
  errno = saved_errno;
}

ActingAsUser::~ActingAsUser() {
  if (!switched_) return;
  const int saved_errno = errno;
  // A process that could leave root can come back: its real and saved
  // user ids are still those it had.
  (void)seteuid(saved_user_);
  (void)setegid(saved_group_);
  errno = saved_errno;
}

}  // namespace kelvu::framework
