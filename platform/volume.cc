#include "platform/volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <fstream>
#include <sstream>

#include "platform/scoped_fd.h"

namespace kelvu::platform {
namespace {

// statfs types of the file systems whose case rule is not the usual one.
constexpr uint32_t kMsdosType = 0x4d44;      // FAT, VFAT
constexpr uint32_t kExfatType = 0x2011BAB0;
constexpr uint32_t kNtfsType = 0x5346544e;   // the ntfs driver
constexpr uint32_t kNtfs3Type = 0x7366746e;  // the ntfs3 driver
constexpr uint32_t kHfsType = 0x4244;
constexpr uint32_t kHfsPlusType = 0x482b;

// Whether the comma-separated option list holds `option` as one of its items.
bool HoldsOption(const std::string& options, const std::string& option) {
  std::istringstream items(options);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == option) return true;
  }
  return false;
}

// The mount options and the file system's own options of the mount with
// the id `mount_id`, from /proc/self/mountinfo, joined by a comma; "" when
// they cannot be read. A line reads "<id> <parent> <device> <root> <mount
// point> <mount options> [<optional fields>] - <type> <source> <file system
// options>".
std::string OptionsOfMount(uint64_t mount_id) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    uint64_t id;
    std::string parent, device, root, point, options;
    if (!(fields >> id >> parent >> device >> root >> point >> options) || id != mount_id) {
      continue;
    }
    std::string field, type, source, own;
    while (fields >> field && field != "-") {
    }
    fields >> type >> source >> own;
    return options + "," + own;
  }
  return std::string();
}

// The folder whose names `path` is looked up in.
std::string FolderHolding(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  size_t folder_end = path.find_last_not_of('/', slash);
  return folder_end == std::string::npos ? "/" : path.substr(0, folder_end + 1);
}

// Whether the folder carries the case-folding attribute. The attribute can
// be read only through a descriptor opened for reading, so a folder that
// can be searched but not read shows none.
bool FolderFoldsCase(const std::string& folder) {
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  // File systems that keep no attributes refuse the request; they fold
  // nothing.
  int flags = 0;
  return fd.get() >= 0 && ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (static_cast<unsigned>(flags) & FS_CASEFOLD_FL) != 0;
}

}  // namespace

bool FileSystemIsCaseSensitive(uint32_t type, const std::string& options) {
  switch (type) {
    case kMsdosType:
    case kExfatType:
    case kNtfsType:
    case kHfsType:
    case kHfsPlusType:
      return false;
    case kNtfs3Type:
      return !HoldsOption(options, "nocase");
    default:
      return true;
  }
}

bool VolumeIsCaseSensitive(const std::string& path, bool* sensitive) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;
  const std::string folder = S_ISDIR(info.st_mode) ? path : FolderHolding(path);

  // Only search rights are needed to reach the folder's file system.
  ScopedFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct statfs volume;
  if (fd.get() < 0 || fstatfs(fd.get(), &volume) != 0) return false;
  const uint32_t type = static_cast<uint32_t>(volume.f_type);
  std::string options;
  struct statx mount;
  if (type == kNtfs3Type &&
      statx(fd.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 &&
      (mount.stx_mask & STATX_MNT_ID) != 0) {
    options = OptionsOfMount(mount.stx_mnt_id);
  }
  *sensitive = FileSystemIsCaseSensitive(type, options) && !FolderFoldsCase(folder);
  return true;
}

}  // namespace kelvu::platform
