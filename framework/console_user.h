#ifndef KELVU_FRAMEWORK_CONSOLE_USER_H_
#define KELVU_FRAMEWORK_CONSOLE_USER_H_

#include <sys/types.h>

#include <string>

namespace kelvu::framework {

// The home folder of the console user, the user whose files (the log, the
// per-user lock key, the support-files folder) the library keeps there.
//
// When a user is logged in at the console and differs from the effective
// user, the lookup runs with the calling thread acting as the console user
// (ActingAsUser); `owner` is then the console user. When nobody is logged
// in at the console, or the switch is refused (a process that is not root),
// the effective user stands for the console user. False when that user has no usable home folder (no entry, or
// a home of "" or "/"); `home` and `owner` are then unchanged.
bool ConsoleUserHome(std::string* home, uid_t* owner);

// The primary group of `user`; (gid_t)-1 when the user has no entry.
gid_t PrimaryGroupOf(uid_t user);

// While it lives, the calling thread acts as `user`: its effective user is
// `user` and its effective group `group` (-1 keeps the group), so that the
// files and semaphore sets it makes are the user's from the moment they
// exist. The process's other threads keep their ids. Nothing is switched
// when the effective user is `user` already. When the switch is refused (a
// process that is not root), nothing changes and acting() is false. The
// destructor switches back; errno is kept.
class ActingAsUser {
 public:
  ActingAsUser(uid_t user, gid_t group);
  ~ActingAsUser();
  ActingAsUser(const ActingAsUser&) = delete;
  ActingAsUser& operator=(const ActingAsUser&) = delete;

  // Whether the thread acts as the user now.
  bool acting() const { return acting_; }

 private:
  uid_t saved_user_;
  gid_t saved_group_;
  bool switched_ = false;  // whether the destructor switches back
  bool acting_ = false;
};

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_CONSOLE_USER_H_
