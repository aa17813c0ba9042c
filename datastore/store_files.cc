#include "datastore/store_files.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kelvunative/datastore.h"
#include "platform/folders.h"
#include "platform/scoped_fd.h"
#include "platform/settings.h"

namespace kelvu::datastore {
namespace {

using platform::ScopedFd;

constexpr mode_t kCreatedFolderMode = 0775;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kWorldWritableFolderMode = 01777;
constexpr mode_t kWorldWritableFileMode = 0666;

bool StatPath(const std::string& path, struct stat* info) {
  return stat(path.c_str(), info) == 0;
}

mode_t AccessMode(bool isFolder, bool worldWritable) {
  if (isFolder) return worldWritable ? kWorldWritableFolderMode : kFolderMode;
  return worldWritable ? kWorldWritableFileMode : kFileMode;
}

bool NeedsOwner(const struct stat& info, uid_t uid, gid_t gid) {
  return geteuid() == 0 && (info.st_uid != uid || info.st_gid != gid);
}

// fchmodat2 (Linux 6.6), which also sets the mode of the file that an O_PATH
// descriptor names; the C library here has no call for it. Its number is the
// same on every architecture.
constexpr long kSysFchmodat2 = 452;

// Sets the mode of the file that the O_PATH descriptor `fd` names, without
// /proc where the kernel allows; false when neither way works (a kernel or
// a seccomp profile that refuses fchmodat2, and no /proc).
bool SetModeOfPath(int fd, mode_t mode) {
  if (syscall(kSysFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return true;
  return chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
}

// Whether only root can rename or replace `file`'s entry in `folder`: a
// folder of root's that no one else may write, or a sticky one of root's
// and a file of root's.
bool OnlyRootRenames(const struct stat& folder, const struct stat& file) {
  if (folder.st_uid != 0) return false;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return (folder.st_mode & S_ISVTX) != 0 && file.st_uid == 0;
}

// Gives the store's file `name` in the open folder `folder` its owner (as
// root) and `mode` when it is a regular file there; a link or anything else
// is left alone, and every failure is silent. The file is reached through an
// O_PATH descriptor opened without following a link, whose close, unlike
// that of a descriptor for reading or writing, leaves the locks that
// SQLite's connections in this process hold on the file. Where its mode
// cannot be set through that descriptor, it is set by name, which follows a
// link, once only root can put another entry in the file's place.
void SetFileAccess(int folder, const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
  ScopedFd file(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (NeedsOwner(info, uid, gid)) (void)fchownat(file.get(), "", uid, gid, AT_EMPTY_PATH);
  if (SetModeOfPath(file.get(), mode)) return;
  struct stat folderInfo;
  if (fstat(file.get(), &info) == 0 && fstat(folder, &folderInfo) == 0 &&
      OnlyRootRenames(folderInfo, info)) {
    (void)fchmodat(folder, name.c_str(), mode, 0);
  }
}

}  // namespace

bool pembiDbPath(std::string& out) {
  std::string folder;
  if (!platform::LocalApplicationSupportFolder(&folder)) return false;
  out = folder + "/Tavrin";
  return true;
}

bool pembiPathAppend(const std::string& first, const std::string& second,
                     std::string& out) {
  if (first.size() + second.size() > kPembiMaxJoinedLength) return false;
  size_t start = second.find_first_not_of('/');
  if (second.empty()) {
    out = first;
    return true;
  }
  std::string joined = first;
  if (joined.empty() || joined.back() != '/') joined += '/';
  if (start != std::string::npos) joined.append(second, start, std::string::npos);
  out = std::move(joined);
  return true;
}

bool pembiBasePath(std::initializer_list<const char*> components,
                   std::string& out) {
  std::string path;
  if (!pembiDbPath(path)) return false;
  for (const char* component : components) {
    if (!pembiPathAppend(path, component, path)) return false;
  }
  out = std::move(path);
  return true;
}

bool pembiPathExists(const std::string& path) {
  struct stat info;
  return StatPath(path, &info);
}

bool pembiFileExists(const std::string& path) {
  struct stat info;
  return StatPath(path, &info) && S_ISREG(info.st_mode);
}

bool pembiDirectoryExists(const std::string& path) {
  struct stat info;
  return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

time_t pembiGetFileModTime(const std::string& path) {
  struct stat info;
  return StatPath(path, &info) ? info.st_mtime : 0;
}

bool pembiPathParent(const std::string& path, std::string& out) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  const char* parent = dirname(buffer.data());
  if (parent == nullptr) return false;
  out = parent;
  return true;
}

int pembiCreateDirectory(const std::string& path) {
  if (geteuid() != 0) return PEMB_ACCESS_DENIED;
  if (mkdir(path.c_str(), kCreatedFolderMode) != 0) {
    switch (errno) {
      case EEXIST:
        return pembiDirectoryExists(path) ? PEMB_OK : PEMB_IO_ERROR;
      case ENAMETOOLONG:
        return PEMB_INVALID_ARGUMENT;
      case EACCES:
        return PEMB_ACCESS_DENIED;
      default:
        return PEMB_IO_ERROR;
    }
  }
  // The umask may have narrowed the mode; widen it on the folder just made
  // rather than changing the process-wide mask.
  ScopedFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() >= 0) fchmod(folder.get(), kCreatedFolderMode);
  return PEMB_OK;
}

int pembiCreatePath(const std::string& path) {
  if (pembiPathExists(path)) return pembiDirectoryExists(path) ? PEMB_OK : PEMB_IO_ERROR;
  std::string parent;
  if (!pembiPathParent(path, parent)) return PEMB_IO_ERROR;
  // "/" or "." that cannot be examined (a current folder without search
  // permission, say) is its own parent: the recursion ends there.
  if (parent == path) return pembiCreateDirectory(path);
  int code = pembiCreatePath(parent);
  if (code != PEMB_OK) return code;
  return pembiCreateDirectory(path);
}

int pembiSetDbAccess(const std::string& dir, const std::string& name,
                     bool worldWritable) {
  const uid_t uid = platform::StoreOwnerUid();
  const gid_t gid = platform::StoreOwnerGid();
  // The folder is opened without following a link, and the file is reached
  // only through that descriptor, also without following one. Owner and
  // mode are set on descriptors where the kernel allows.
  ScopedFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return PEMB_OK;
  struct stat info;
  if (fstat(folder.get(), &info) == 0) {
    if (NeedsOwner(info, uid, gid)) (void)fchown(folder.get(), uid, gid);
    (void)fchmod(folder.get(), AccessMode(true, worldWritable));
  }
  // A file whose path would be over the joining limit is left alone.
  std::string path;
  if (!pembiPathAppend(dir, name, path)) return PEMB_OK;
  SetFileAccess(folder.get(), name, uid, gid, AccessMode(false, worldWritable));
  return PEMB_OK;
}

}  // namespace kelvu::datastore
