#include "platform/volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdint>

#include "platform/scoped_fd.h"

namespace kelvu::platform {
namespace {

// statfs types of the file systems that compare names without case.
constexpr uint32_t kCaseInsensitiveTypes[] = {
    0x4d44,      // MSDOS_SUPER_MAGIC: FAT, VFAT
    0x2011BAB0,  // EXFAT_SUPER_MAGIC
    0x5346544e,  // NTFS_SB_MAGIC: the ntfs driver
    0x7366746e,  // the ntfs3 driver
    0x4244,      // HFS_SUPER_MAGIC
};

bool IsCaseInsensitiveType(uint32_t type) {
  for (uint32_t insensitive : kCaseInsensitiveTypes) {
    if (type == insensitive) return true;
  }
  return false;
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

}  // namespace

bool VolumeIsCaseSensitive(const std::string& path, bool* sensitive) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;
  const std::string folder = S_ISDIR(info.st_mode) ? path : FolderHolding(path);

  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct statfs volume;
  if (fd.get() < 0 || fstatfs(fd.get(), &volume) != 0) return false;
  // File systems that keep no attributes refuse the request; they fold
  // nothing.
  int flags = 0;
  const bool folds = ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                     (static_cast<unsigned>(flags) & FS_CASEFOLD_FL) != 0;
  *sensitive =
      !folds && !IsCaseInsensitiveType(static_cast<uint32_t>(volume.f_type));
  return true;
}

}  // namespace kelvu::platform
