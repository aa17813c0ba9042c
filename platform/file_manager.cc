#include "platform/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_listing.h"
#include "platform/scoped_fd.h"
#include "platform/uuid.h"

namespace kelvu::platform {
namespace {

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

// Answers false, describing the error when asked. Out of memory even for
// the description, `error` stays as it was.
bool Fail(int error_number, std::string* error) {
  if (error == nullptr) return false;
  try {
    *error = ErrorDescription(error_number);
  } catch (const std::bad_alloc&) {
  }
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

// How many folders of the walk below keep their listing open. Deeper
// folders are left and found again through "..", so a tree of any depth is
// removed with a bounded number of descriptors.
constexpr size_t kHeldListings = 16;

// A folder of the removal walk, from the top folder down to the current one.
struct WalkLevel {
  std::string name;  // its entry in the folder above (unused for the top)
  dev_t device;
  ino_t inode;
  FolderListing listing;         // null while the walk is below a held depth
  std::set<std::string> kept;    // entries that could not be removed
};

// Opens the folder above the current one of the walk, which must still be
// the folder the walk came from (same device and inode): a folder moved
// elsewhere meanwhile would lead the walk out of the tree. -1 with errno.
int ReopenParent(int current_fd, const WalkLevel& parent) {
  int fd = openat(current_fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_dev != parent.device || info.st_ino != parent.inode) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// The walk of RemoveFolderContents, depth first without recursion: down
// into each folder it meets, removing what is not a folder, and back up
// once a folder is listed to its end, removing that folder. Entries that
// vanish meanwhile count as removed; others that cannot be removed are kept
// and passed over, and the first error is noted.
class RemovalWalk {
 public:
  // Takes over the folder open as `folder_fd` as the top of the walk; 0 or
  // the errno that keeps the walk from starting.
  int Start(int folder_fd) {
    struct stat info;
    if (fstat(folder_fd, &info) != 0) {
      int error_number = errno;
      close(folder_fd);
      return error_number;
    }
    FolderListing top = ListingOfFolder(folder_fd);
    if (top == nullptr) return errno;
    current_ = top.get();
    levels_.push_back({std::string(), info.st_dev, info.st_ino, std::move(top), {}});
    return 0;
  }

  DIR* current() const { return current_; }
  int first_error() const { return first_error_; }

  void Note(int error_number) {
    if (first_error_ == 0 && error_number != ENOENT) first_error_ = error_number;
  }

  // The walk down: removes the entry `name` of the current folder when it is
  // no folder, or makes it the current folder.
  void RemoveOrEnter(const std::string& name) {
    WalkLevel& level = levels_.back();
    if (level.kept.count(name) != 0) return;
    const int fd = dirfd(current_);
    struct stat info;
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      Keep(name, errno);
      return;
    }
    if (S_ISDIR(info.st_mode)) {
      Enter(name);
    } else if (unlinkat(fd, name.c_str(), 0) != 0) {
      Keep(name, errno);
    }
  }

  // The way back up, once the current folder is listed to its end: makes the
  // folder above current again and removes the finished one from it. False
  // when the walk is over: at its top, or when the folder above cannot be
  // reached again.
  bool LeaveCurrent() {
    if (levels_.size() == 1) return false;
    const std::string name = std::move(levels_.back().name);
    const int fd = dirfd(current_);
    levels_.pop_back();
    WalkLevel& parent = levels_.back();
    if (parent.listing != nullptr) {
      reopened_.reset();
      current_ = parent.listing.get();
    } else {
      int parent_fd = ReopenParent(fd, parent);
      FolderListing listing = parent_fd >= 0 ? ListingOfFolder(parent_fd) : nullptr;
      if (listing == nullptr) {
        Note(errno);
        return false;
      }
      reopened_ = std::move(listing);
      current_ = reopened_.get();
    }
    if (unlinkat(dirfd(current_), name.c_str(), AT_REMOVEDIR) != 0) Keep(name, errno);
    return true;
  }

 private:
  // Notes the failure on the entry `name` of the current folder and keeps
  // the entry out of the walk, unless it vanished.
  void Keep(const std::string& name, int error_number) {
    if (error_number != ENOENT) levels_.back().kept.insert(name);
    Note(error_number);
  }

  // Makes the folder `name` of the current folder the current one.
  void Enter(const std::string& name) {
    int child_fd = openat(dirfd(current_), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat child;
    if (child_fd >= 0 && fstat(child_fd, &child) != 0) {
      int error_number = errno;
      close(child_fd);
      child_fd = -1;
      errno = error_number;
    }
    FolderListing listing = child_fd >= 0 ? ListingOfFolder(child_fd) : nullptr;
    if (listing == nullptr) {
      Keep(name, errno);
      return;
    }
    // Below the held depth the folder above gives up its listing; it is
    // listed again from its start when the walk comes back, passing over
    // the entries it kept.
    if (levels_.size() > kHeldListings) reopened_.reset();
    current_ = listing.get();
    const bool held = levels_.size() < kHeldListings;
    levels_.push_back({name, child.st_dev, child.st_ino, nullptr, {}});
    if (held) {
      levels_.back().listing = std::move(listing);
    } else {
      reopened_ = std::move(listing);
    }
  }

  std::vector<WalkLevel> levels_;  // from the top folder down to the current one
  DIR* current_ = nullptr;         // the current folder's listing
  FolderListing reopened_;         // the current listing when no level holds it
  int first_error_ = 0;
};

// Removes every entry below the folder open as `folder_fd`, which it takes
// over, never following a link; 0 or the first errno met.
int RemoveFolderContents(int folder_fd) {
  RemovalWalk walk;
  if (int error_number = walk.Start(folder_fd); error_number != 0) return error_number;
  for (;;) {
    if (const dirent* entry = NextEntry(walk.current())) {
      walk.RemoveOrEnter(entry->d_name);
      continue;
    }
    walk.Note(errno);
    if (!walk.LeaveCurrent()) return walk.first_error();
  }
}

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
  FolderListing folder(opendir(path.c_str()));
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
  // Opening without waiting: a FIFO would otherwise block the open until a
  // writer comes. Only a regular file is read.
  ScopedFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Fail(errno, error);
  struct stat info;
  if (fstat(file.get(), &info) != 0) return Fail(errno, error);
  if (!S_ISREG(info.st_mode)) return Fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, error);
  try {
    std::string content;
    if (static_cast<uintmax_t>(info.st_size) > content.max_size()) return Fail(EFBIG, error);
    content.reserve(static_cast<size_t>(info.st_size));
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
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM, error);
  }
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
