#include "platform/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/scoped_fd.h"
#include "platform/uuid.h"

namespace kelvu::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The next entry of `folder` other than "." and ".."; null at the end, with
// errno 0, or on an error, with its errno.
dirent* NextEntry(DIR* folder) {
  for (;;) {
    errno = 0;
    dirent* entry = readdir(folder);
    if (entry == nullptr || (strcmp(entry->d_name, ".") != 0 &&
                             strcmp(entry->d_name, "..") != 0)) {
      return entry;
    }
  }
}

bool Fail(int error_number, std::string* error) {
  if (error != nullptr) *error = ErrorDescription(error_number);
  return false;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes one folder whose parent exists; an existing folder is fine.
int MakeFolder(const std::string& path) {
  if (IsFolder(path)) return 0;
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  int error_number = errno;
  if (error_number == EEXIST) return IsFolder(path) ? 0 : ENOTDIR;
  return error_number;
}

int RemoveFolderContents(int folder_fd);

// Removes the entry `name` of the folder `parent_fd` (AT_FDCWD for a path)
// with everything below it, never following a link; 0 or the first errno.
int RemoveEntryAt(int parent_fd, const char* name) {
  struct stat info;
  if (fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) {
    return unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
  }
  int folder_fd = openat(parent_fd, name,
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return errno;
  int error_number = RemoveFolderContents(folder_fd);
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && error_number == 0) {
    error_number = errno;
  }
  return error_number;
}

// Removes every entry of the folder open as `folder_fd`, which it takes over;
// 0 or the first errno met.
int RemoveFolderContents(int folder_fd) {
  DirHandle folder(fdopendir(folder_fd));
  if (folder == nullptr) {
    int error_number = errno;
    close(folder_fd);
    return error_number;
  }
  int first_error = 0;
  for (;;) {
    dirent* entry = NextEntry(folder.get());
    if (entry == nullptr) {
      if (errno != 0 && first_error == 0) first_error = errno;
      return first_error;
    }
    int error_number = RemoveEntryAt(dirfd(folder.get()), entry->d_name);
    // An entry that vanished meanwhile is as good as removed.
    if (first_error == 0 && error_number != ENOENT) first_error = error_number;
  }
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Length of the valid UTF-8 sequence that starts at text[0], or 0.
size_t Utf8SequenceLength(const uint8_t* text, size_t available) {
  const uint8_t lead = text[0];
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (available < length || text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(const std::string& text) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    size_t length = Utf8SequenceLength(bytes, left);
    if (length == 0) return false;
    bytes += length;
    left -= length;
  }
  return true;
}

}  // namespace

std::string ErrorDescription(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof(buffer));
}

std::string ErrorName(int error_number) {
  const char* name = strerrorname_np(error_number);
  return name != nullptr ? name : std::to_string(error_number);
}

bool CreateFolderWithParents(const std::string& path, std::string* error) {
  if (path.empty()) return Fail(ENOENT, error);
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    int error_number = MakeFolder(path.substr(0, slash));
    if (error_number != 0) return Fail(error_number, error);
  }
  int error_number = MakeFolder(path);
  return error_number == 0 || Fail(error_number, error);
}

bool CreateFolderExclusively(const std::string& path, std::string* error) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return Fail(path.empty() ? ENOENT : EEXIST, error);
  const size_t slash = path.rfind('/', end);
  if (slash != std::string::npos && slash > 0 &&
      !CreateFolderWithParents(path.substr(0, slash), error)) {
    return false;
  }
  return mkdir(path.c_str(), 0700) == 0 || Fail(errno, error);
}

bool RemoveItem(const std::string& path, std::string* error) {
  // "link/" would name the folder the link points to.
  const size_t end = path.find_last_not_of('/');
  const std::string item = end == std::string::npos ? path : path.substr(0, end + 1);
  int error_number = RemoveEntryAt(AT_FDCWD, item.c_str());
  return error_number == 0 || Fail(error_number, error);
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries,
                std::string* error) {
  DirHandle folder(opendir(path.c_str()));
  if (folder == nullptr) return Fail(errno, error);
  std::vector<FolderEntry> found;
  while (dirent* entry = NextEntry(folder.get())) {
    struct stat info;
    bool is_folder = fstatat(dirfd(folder.get()), entry->d_name, &info, 0) == 0 &&
                     S_ISDIR(info.st_mode);
    found.push_back({entry->d_name, is_folder});
  }
  if (errno != 0) return Fail(errno, error);
  entries->insert(entries->end(), found.begin(), found.end());
  return true;
}

bool WriteFileAtomically(const std::string& path, const void* bytes,
                         size_t size, WrittenFileMode mode, std::string* error) {
  if (path.empty()) return Fail(ENOENT, error);
  struct stat existing;
  const bool keep_mode = mode == WrittenFileMode::kKeepExisting &&
                         stat(path.c_str(), &existing) == 0;
  std::string uuid;
  if (!NewUuidString(&uuid)) return Fail(EIO, error);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string temporary =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
      uuid + ".tmp";

  ScopedFd file(open(temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0666));
  if (file.get() < 0) return Fail(errno, error);
  if (!WriteAll(file.get(), static_cast<const uint8_t*>(bytes), size) ||
      (keep_mode && fchmod(file.get(), existing.st_mode & 07777) != 0) ||
      fsync(file.get()) != 0 || !file.close() ||
      rename(temporary.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    unlink(temporary.c_str());
    return Fail(error_number, error);
  }
  // Make the rename itself durable; the new content is in place already.
  ScopedFd parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) fsync(parent.get());
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes,
                   std::string* error) {
  ScopedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Fail(errno, error);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(file.get(), buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, error);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  *bytes = std::move(content);
  return true;
}

bool ReadUtf8TextFile(const std::string& path, std::string* text,
                      std::string* error) {
  std::string content;
  if (!ReadWholeFile(path, &content, error)) return false;
  if (!IsValidUtf8(content)) return Fail(EILSEQ, error);
  *text = std::move(content);
  return true;
}

}  // namespace kelvu::platform
