#include "datastore/scratch_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

#include "datastore/store_files.h"
#include "platform/file_identity.h"
#include "platform/folder_listing.h"

namespace kelvu::datastore {
namespace {

// What a scratch file's name puts after the destination's name, before
// "<pid>-<n>", and what SQLite puts after a database's name for its
// rollback journal.
constexpr char kScratchMark[] = ".tmp";
constexpr char kJournalSuffix[] = "-journal";

// Creates a new file named after `destination` with the scratch mark, the
// process id and a counter appended. Its descriptor, open for writing, with
// *path its name; -1 on failure.
int CreateScratchName(const std::string& destination, mode_t mode, std::string* path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = destination + kScratchMark + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1));
    int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The process id that `name` records when it is one that CreateScratchName
// gives a scratch file beside a destination named `destinationName`; -1
// for any other name.
pid_t ScratchMaker(const std::string& destinationName, const std::string& name) {
  const std::string prefix = destinationName + kScratchMark;
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  // <pid>-<n>: two runs of digits joined by one "-".
  const std::string rest = name.substr(prefix.size());
  const size_t dash = rest.find('-');
  auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dash == std::string::npos || !digits(rest.substr(0, dash)) ||
      !digits(rest.substr(dash + 1))) {
    return -1;
  }
  // No process has an id of more digits than an int holds.
  constexpr size_t kMaxPidDigits = 9;
  return dash > kMaxPidDigits ? 0 : static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

// Whether a process with id `pid` runs, as far as this process can tell: one
// of another user's counts too.
bool Runs(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

int Lock(int fd, int operation) {
  int locked;
  do {
    locked = flock(fd, operation);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

// True when `path` still names the file open at `fd`.
bool Names(const std::string& path, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         platform::SameFile(held, named);
}

// True when nothing but a regular file, if anything, is at `path`.
bool RegularOrMissing(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

void RemoveWithJournal(const std::string& path) {
  if (RegularOrMissing(path + kJournalSuffix)) unlink((path + kJournalSuffix).c_str());
  unlink(path.c_str());
}

// Removes the scratch file at `path` and its journal when its maker `maker`
// has gone and no process holds its lock: a maker that takes no lock (an
// older build's) is still told apart by its process id. A journal without
// its file is removed under the lock of a file made for the purpose, so
// that no new maker of that name can start meanwhile.
void RemoveIfAbandoned(const std::string& path, pid_t maker) {
  if (Runs(maker) || !RegularOrMissing(path)) return;
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (Lock(fd, LOCK_EX | LOCK_NB) == 0 && Names(path, fd)) RemoveWithJournal(path);
  close(fd);
}

}  // namespace

PembiScratchFile::PembiScratchFile(const std::string& destination, mode_t mode)
    : destination_(destination) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = CreateScratchName(destination, mode, &path_);
    if (fd < 0) break;
    // Another process's sweep may take the name before the lock is held;
    // then the file is no longer this one's, and a new name is tried.
    const bool locked = Lock(fd, LOCK_EX) == 0;
    if (Names(path_, fd)) {
      if (locked) {
        // A journal of that name can only be a dead maker's.
        unlink((path_ + kJournalSuffix).c_str());
        fd_ = fd;
        return;
      }
      unlink(path_.c_str());
    }
    close(fd);
  }
  path_.clear();
}

PembiScratchFile::~PembiScratchFile() {
  if (fd_ < 0) return;
  // The names go while the lock is still held.
  if (!path_.empty()) RemoveWithJournal(path_);
  close(fd_);
}

bool PembiScratchFile::replaceDestination() {
  if (fd_ < 0 || rename(path_.c_str(), destination_.c_str()) != 0) return false;
  path_.clear();
  return true;
}

void pembiRemoveScratchLeftovers(const std::string& destination) {
  std::string folder;
  if (!pembiPathParent(destination, folder)) return;
  const std::string destinationName = destination.substr(destination.rfind('/') + 1);
  std::map<std::string, pid_t> scratchNames;
  {
    platform::FolderListing dir(opendir(folder.c_str()));
    if (dir == nullptr) return;
    const size_t suffixLength = sizeof kJournalSuffix - 1;
    while (const dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name.size() > suffixLength &&
          name.compare(name.size() - suffixLength, suffixLength, kJournalSuffix) == 0) {
        name.resize(name.size() - suffixLength);
      }
      const pid_t maker = ScratchMaker(destinationName, name);
      if (maker >= 0) scratchNames.emplace(name, maker);
    }
  }
  for (const auto& [name, maker] : scratchNames) RemoveIfAbandoned(folder + "/" + name, maker);
}

}  // namespace kelvu::datastore
