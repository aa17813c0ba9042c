#include "tests/support/temp_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/files.h"

namespace kelvu::test {
namespace {

void SaveAndSet(const char* name, const std::string& value, bool* had,
                std::string* saved) {
  const char* old = getenv(name);
  *had = old != nullptr;
  if (old != nullptr) *saved = old;
  setenv(name, value.c_str(), 1);
}

void Restore(const char* name, bool had, const std::string& saved) {
  if (had) {
    setenv(name, saved.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Removes everything below the folder open at `folder` (which it closes),
// through descriptors, so that trees deeper than PATH_MAX and folders that a
// test left without permissions go too.
void RemoveContents(int folder) {
  fchmod(folder, 0700);
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return;
  }
  while (dirent* entry = readdir(listing)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (unlinkat(dirfd(listing), name, 0) == 0) continue;
    int child = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    RemoveContents(child);
    unlinkat(dirfd(listing), name, AT_REMOVEDIR);
  }
  closedir(listing);
}

void RemoveTree(const std::string& path) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) RemoveContents(folder);
  rmdir(path.c_str());
}

// The project ids of the system's semaphore sets on the home folder and the
// temporary folder (ftok keeps their low 8 bits).
constexpr int kSetProjectIDs[] = {0x7fffff9b, 0x049DB953};
constexpr int kFolderAttempts = 8;

// Whether a set is in the system under a key of `folder`, which the sets of
// a test on it would meet: ftok keys are made of only part of the folder's
// inode number, so a set left by an earlier process can share them.
bool MeetsLeftSet(const std::string& folder) {
  for (int id : kSetProjectIDs) {
    key_t key = ftok(folder.c_str(), id);
    if (key != -1 && (semget(key, 0, 0) >= 0 || errno != ENOENT)) return true;
  }
  return false;
}

void MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make test folder " + path);
  }
}

// The stores' folders below the base folder, parents first, with the modes
// that the stores give them.
constexpr struct {
  const char* path;
  mode_t mode;
} kStoreFolders[] = {
    {"", 0775},           {"/pemb", 0755},        {"/backup", 0775},
    {"/Tavrin QELT", 0755}, {"/Tavrin QELT/cache", 01777},
};

// Whether `folder` below the base folder is one of kStoreFolders.
bool IsStoreFolder(const std::string& folder) {
  for (const auto& made : kStoreFolders) {
    if ("/" + folder == made.path) return true;
  }
  return false;
}

}  // namespace

TempMachine::TempMachine() {
  const char* tmpdir = getenv("TMPDIR");
  const std::string pattern =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/kelvu-test-XXXXXX";
  // A folder whose keys name a set left in the system by someone else is
  // set aside (kept until another one is made, so that it differs).
  std::vector<std::string> set_aside;
  for (int attempt = 0;; ++attempt) {
    std::string base = pattern;
    if (mkdtemp(base.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder");
    }
    base_ = base;
    // Open to every user, so that a child that drops its privileges can
    // reach the folders that a test gives it.
    chmod(base_.c_str(), 0755);
    root_ = base_ + "/root";
    home_ = base_ + "/home";
    MakeFolder(root_, 0755);
    MakeFolder(root_ + "/tmp", 01777);
    MakeFolder(home_, 0755);
    if (attempt == kFolderAttempts || (!MeetsLeftSet(home_) && !MeetsLeftSet(root_ + "/tmp"))) {
      break;
    }
    set_aside.push_back(base_);
  }
  for (const std::string& folder : set_aside) RemoveTree(folder);
  if (geteuid() != 0) {
    MakeFolder(RootPath("/Library"), 0775);
    MakeFolder(RootPath("/Library/Application Support"), 0775);
    for (const auto& folder : kStoreFolders) MakeFolder(StoreBase() + folder.path, folder.mode);
  }
  SaveAndSet("KELVU_ROOT", root_, &had_root_, &saved_root_);
  SaveAndSet("KELVU_HOME", home_, &had_home_, &saved_home_);
}

TempMachine::~TempMachine() {
  Restore("KELVU_ROOT", had_root_, saved_root_);
  Restore("KELVU_HOME", had_home_, saved_home_);
  RemoveTree(base_);
}

bool TempMachine::StoreFolderAsMade(const std::string& folder) const {
  const std::string path = folder.empty() ? StoreBase() : StoreBase() + "/" + folder;
  if (geteuid() == 0) return access(path.c_str(), F_OK) != 0;
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return false;
  bool as_made = true;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string below = folder.empty() ? name : folder + "/" + name;
    as_made = as_made && IsStoreFolder(below) && StoreFolderAsMade(below);
  }
  closedir(listing);
  return as_made;
}

bool TempMachine::SetConsoleUser(uid_t uid) const {
  const std::string seats = RootPath("/run/systemd/seats");
  return MakeFolders(seats) &&
         WriteFileText(seats + "/seat0", "ACTIVE_UID=" + std::to_string(uid) + "\n");
}

}  // namespace kelvu::test
