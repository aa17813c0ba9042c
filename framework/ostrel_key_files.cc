/*
 * Looks up the folders from which the lock keys are derived; an unknown folder or an empty path
 * gives false and leaves the caller's outputs untouched.
 */
#include "framework/ostrel_key_files.h"

#include "framework/console_user.h"
#include "platform/folders.h"

namespace kelvu::framework {

bool UserKeyFile(std::string* path, uid_t* owner) {
  std::string home;
  uid_t user;
  if (!ConsoleUserHome(&home, &user) || home.empty()) return false;
  *path = std::move(home);
  *owner = user;
  return true;
}

bool MachineKeyFile(std::string* path) {
  std::string folder;
  if (!platform::TemporaryFolder(&folder) || folder.empty()) return false;
  *path = std::move(folder);
  return true;
}

}  // namespace kelvu::framework
