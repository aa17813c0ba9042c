#include "platform/volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "platform/mounts.h"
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
constexpr uint32_t kIso9660Type = 0x9660;

// The mount options and the file system's own options of the mount that
// holds the entry open as `fd`, joined by a comma; "" when they cannot be
// read.
std::string OptionsOfMountHolding(int fd) {
  uint64_t id;
  MountOptions options;
  if (!MountIdOf(fd, &id) || !OptionsOfMount(id, &options)) return std::string();
  return options.mount + "," + options.file_system;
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
    case kIso9660Type:
      return !HoldsOption(options, "check=r");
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
  // Only these file systems' answers depend on their options.
  const std::string options = type == kNtfs3Type || type == kIso9660Type
                                  ? OptionsOfMountHolding(fd.get())
                                  : std::string();
  *sensitive = FileSystemIsCaseSensitive(type, options) && !FolderFoldsCase(folder);
  return true;
}

}  // namespace kelvu::platform
