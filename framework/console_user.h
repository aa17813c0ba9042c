#ifndef KELVU_FRAMEWORK_CONSOLE_USER_H_
#define KELVU_FRAMEWORK_CONSOLE_USER_H_

#include <sys/types.h>

#include <string>

namespace kelvu::framework {

// The home folder of the console user, the user whose files (the log, the
// per-user lock key, the support-files folder) the library keeps there.
//
// When a user is logged in at the console and differs from the effective
// user, the lookup runs with the effective uid switched to the console
// user's (seteuid) and switched back before returning; `owner` is then the
// console user. When nobody is logged in at the console, or the switch is
// refused (a process that is not root), the effective user stands for the
// console user. False when that user has no usable home folder (no entry, or
// a home of "" or "/"); `home` and `owner` are then unchanged.
bool ConsoleUserHome(std::string* home, uid_t* owner);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_CONSOLE_USER_H_
