#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kelvu::platform {

bool MountIdOf(int fd, uint64_t* id) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
      (info.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  *id = info.stx_mnt_id;
  return true;
}

// A line reads "<id> <parent> <device> <root> <mount point> <mount options>
// [<optional fields>] - <type> <source> <file system options>".
bool OptionsOfMount(uint64_t id, MountOptions* options) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    uint64_t line_id;
    std::string parent, device, root, point, mount;
    if (!(fields >> line_id >> parent >> device >> root >> point >> mount) || line_id != id) {
      continue;
    }
    std::string field, type, source, file_system;
    while (fields >> field && field != "-") {
    }
    if (!(fields >> type >> source >> file_system)) return false;
    options->mount = mount;
    options->file_system = file_system;
    return true;
  }
  return false;
}

bool HoldsOption(const std::string& options, const std::string& option) {
  std::istringstream items(options);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == option) return true;
  }
  return false;
}

}  // namespace kelvu::platform
