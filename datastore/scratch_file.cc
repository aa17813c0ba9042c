#include "datastore/scratch_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "datastore/store_files.h"

namespace kelvu::datastore {
namespace {

// What pembiCreateTemporaryFile puts after the destination's name, and what
// SQLite puts after a database's name for its rollback journal.
constexpr char kScratchMark[] = ".tmp";
constexpr char kJournalSuffix[] = "-journal";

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
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void RemoveWithJournal(const std::string& path) {
  unlink((path + kJournalSuffix).c_str());
  unlink(path.c_str());
}

// Removes the scratch file at `path` and its journal unless a living maker
// holds its lock. A journal without its file is removed under the lock of
// a file made for the purpose, so that no new maker of that name can start
// meanwhile.
void RemoveIfAbandoned(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (Lock(fd, LOCK_EX | LOCK_NB) == 0 && Names(path, fd)) RemoveWithJournal(path);
  close(fd);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

PembiScratchFile::PembiScratchFile(const std::string& destination, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = pembiCreateTemporaryFile(destination, mode, &path_);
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
  RemoveWithJournal(path_);
  close(fd_);
}

void pembiRemoveScratchLeftovers(const std::string& destination) {
  std::string folder;
  if (!pembiPathParent(destination, folder)) return;
  const std::string prefix = destination.substr(destination.rfind('/') + 1) + kScratchMark;
  std::set<std::string> scratchNames;
  {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (dir == nullptr) return;
    const size_t suffixLength = sizeof kJournalSuffix - 1;
    while (const dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      if (name.size() > prefix.size() + suffixLength &&
          name.compare(name.size() - suffixLength, suffixLength, kJournalSuffix) == 0) {
        name.resize(name.size() - suffixLength);
      }
      scratchNames.insert(name);
    }
  }
  for (const std::string& name : scratchNames) RemoveIfAbandoned(folder + "/" + name);
}

}  // namespace kelvu::datastore
