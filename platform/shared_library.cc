#include "platform/shared_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/mounts.h"
#include "platform/scoped_fd.h"

namespace kelvu::platform {
namespace {

// How many links one path may lead through, as the system counts them.
constexpr int kMaxLinks = 40;

// Whether the file system that holds the entry open as `fd` is read-only
// itself, not merely mounted read-only here (a read-only bind mount of a
// writable folder leaves it writable through its other paths).
bool FileSystemIsReadOnly(int fd) {
  uint64_t id;
  MountOptions options;
  return MountIdOf(fd, &id) && OptionsOfMount(id, &options) &&
         HoldsOption(options.file_system, "ro");
}

// Whether nobody but root may change the entry open as `fd` by owning it.
bool OwnerIsRoot(int fd, const struct stat& info) {
  return info.st_uid == 0 || FileSystemIsReadOnly(fd);
}

bool WritableByOthers(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether nobody but root can change which entries the folder holds. Others
// may write a sticky folder of root's, as they may not rename or remove
// root's entries in it.
bool FolderIsRootOnly(int fd, const struct stat& info) {
  return S_ISDIR(info.st_mode) && OwnerIsRoot(fd, info) &&
         (!WritableByOthers(info) || (info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0));
}

// Opens the entry `name` of the folder `folder_fd` as itself, a link as the
// link, and reads its status; -1 on failure. O_PATH: the checks need no
// access to the contents, and a FIFO cannot block the open.
int OpenEntry(int folder_fd, const char* name, struct stat* info) {
  const int fd = openat(folder_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && fstat(fd, info) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the folder at the absolute path `folder`, which names no link, one
// name at a time from "/", when it and every folder above it are root-only
// (FolderIsRootOnly); -1 otherwise. From then on only root can change what
// the path names.
int OpenRootOnlyFolder(const std::string& folder) {
  struct stat info;
  ScopedFd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !FolderIsRootOnly(fd.get(), info)) {
    return -1;
  }
  for (size_t start = 1; start < folder.size();) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string name = folder.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    fd.reset(OpenEntry(fd.get(), name.c_str(), &info));
    if (fd.get() < 0 || !FolderIsRootOnly(fd.get(), info)) return -1;
  }
  return fd.release();
}

// The target of the link open as `fd`; false when it cannot be read.
bool LinkTarget(int fd, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length = readlinkat(fd, "", buffer, sizeof(buffer));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return false;
  target->assign(buffer, static_cast<size_t>(length));
  return true;
}

// The path to load the library at `path` by when nobody but root can change
// the file or choose it, nullopt otherwise: the path of the file itself,
// every link resolved, whose folders from "/" down are root-only, and the
// file a regular file of root's that neither group nor others can write. A
// link on the way to it is followed when root made it in a root-only folder.
std::optional<std::string> PathOfRootOnlyCode(std::string path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    const size_t slash = path.rfind('/');
    const std::string folder_path =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;

    std::unique_ptr<char, decltype(&free)> resolved(realpath(folder_path.c_str(), nullptr),
                                                    &free);
    if (resolved == nullptr) return std::nullopt;
    const std::string folder(resolved.get());
    ScopedFd folder_fd(OpenRootOnlyFolder(folder));
    if (folder_fd.get() < 0) return std::nullopt;
    struct stat info;
    ScopedFd entry(OpenEntry(folder_fd.get(), name.c_str(), &info));
    if (entry.get() < 0) return std::nullopt;

    if (S_ISLNK(info.st_mode)) {
      std::string target;
      if (!OwnerIsRoot(entry.get(), info) || !LinkTarget(entry.get(), &target)) {
        return std::nullopt;
      }
      path = target[0] == '/' ? target : folder + "/" + target;
      continue;
    }
    if (!S_ISREG(info.st_mode) || !OwnerIsRoot(entry.get(), info) || WritableByOthers(info)) {
      return std::nullopt;
    }
    return (folder == "/" ? std::string() : folder) + "/" + name;
  }
  return std::nullopt;
}

}  // namespace

void* OpenSharedLibrary(const std::string& path, int mode) {
  // The loader takes "" as the running program itself, which is no library.
  if (path.empty()) return nullptr;
  if (geteuid() != 0) return dlopen(path.c_str(), mode);
  std::optional<std::string> checked = PathOfRootOnlyCode(path);
  return checked ? dlopen(checked->c_str(), mode) : nullptr;
}

}  // namespace kelvu::platform
