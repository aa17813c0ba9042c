/*
 * Resolves a folder type and a domain to a path: the type is checked first, the domain then picks
 * the machine or home base, and creation comes last, so a failed lookup creates nothing.
 */
#include "platform/find_folder.h"

#include <unistd.h>

#include "platform/file_manager.h"
#include "platform/folders.h"

namespace kelvu::platform {
namespace {

constexpr char kApplicationSupport[] = "/Library/Application Support";

bool FindApplicationSupportFolder(int domain, std::string* path) {
  if (domain == kLocalDomain) return LocalApplicationSupportFolder(path);
  if (domain != kUserDomain) return false;
  std::string home;
  if (!HomeFolderOfUser(geteuid(), &home)) return false;
  *path = home + kApplicationSupport;
  return true;
}

}  // namespace

bool FindFolder(int domain, unsigned folder_type, bool create, std::string* path) {
  std::string found;
  if (folder_type != kApplicationSupportFolderType ||
      !FindApplicationSupportFolder(domain, &found)) {
    return false;
  }
  // The caller's string is assigned only after this step, so a failed creation leaves it
  // unchanged.
  if (create && !CreateFolderWithParents(found, nullptr)) return false;
  *path = std::move(found);
  return true;
}

}  // namespace kelvu::platform
