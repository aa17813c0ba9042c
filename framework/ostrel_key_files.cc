#include "framework/ostrel_key_files.h"

#include "kelvunative/util_paths.h"
#include "platform/folders.h"

namespace kelvu::framework {

bool UserKeyFile(std::string* path) {
  std::string home;
  if (!utilGetUserFolderPath(home) || home.empty()) return false;
  *path = std::move(home);
  return true;
}

bool MachineKeyFile(std::string* path) {
  std::string folder;
  if (!platform::TemporaryFolder(&folder) || folder.empty()) return false;
  *path = std::move(folder);
  return true;
}

}  // namespace kelvu::framework
