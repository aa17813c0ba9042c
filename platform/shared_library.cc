#include "platform/shared_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/scoped_fd.h"

namespace kelvu::platform {
namespace {

// Whether `fd` is of `kind` (S_IFREG, S_IFDIR) and only root can change it.
bool OnlyRootCanChange(int fd, mode_t kind, struct stat* info) {
  if (fstat(fd, info) != 0 || (info->st_mode & S_IFMT) != kind) return false;
  if ((info->st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (info->st_uid == 0) return true;
  struct statvfs volume;
  return fstatvfs(fd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path to load `path` by when only root can change the file and the
// folder that holds it; nullopt otherwise.
std::optional<std::string> PathOfRootOnlyCode(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder_path =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;

  // O_PATH: the checks need no access to the contents, and a FIFO cannot
  // block the open. A link at the end is opened as the link itself.
  ScopedFd folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folder_info;
  if (folder.get() < 0 || !OnlyRootCanChange(folder.get(), S_IFDIR, &folder_info)) {
    return std::nullopt;
  }
  ScopedFd file(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat file_info;
  if (file.get() < 0 || !OnlyRootCanChange(file.get(), S_IFREG, &file_info)) return std::nullopt;

  // The loader opens the library by a path; with every link resolved it
  // must still name the file checked.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  struct stat resolved_info;
  if (resolved == nullptr || stat(resolved.get(), &resolved_info) != 0 ||
      !SameFile(resolved_info, file_info)) {
    return std::nullopt;
  }
  return std::string(resolved.get());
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
