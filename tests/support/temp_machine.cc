#include "tests/support/temp_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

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

void MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make test folder " + path);
  }
}

}  // namespace

TempMachine::TempMachine() {
  const char* tmpdir = getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                        "/kelvu-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  base_ = pattern;
  // Open to every user, so that a child that drops its privileges can reach
  // the folders that a test gives it.
  chmod(base_.c_str(), 0755);
  root_ = base_ + "/root";
  home_ = base_ + "/home";
  MakeFolder(root_, 0755);
  MakeFolder(root_ + "/tmp", 01777);
  MakeFolder(home_, 0755);
  SaveAndSet("KELVU_ROOT", root_, &had_root_, &saved_root_);
  SaveAndSet("KELVU_HOME", home_, &had_home_, &saved_home_);
}

TempMachine::~TempMachine() {
  Restore("KELVU_ROOT", had_root_, saved_root_);
  Restore("KELVU_HOME", had_home_, saved_home_);
  int folder = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) RemoveContents(folder);
  rmdir(base_.c_str());
}

bool TempMachine::SetConsoleUser(uid_t uid) const {
  const std::string seats = RootPath("/run/systemd/seats");
  return MakeFolders(seats) &&
         WriteFileText(seats + "/seat0", "ACTIVE_UID=" + std::to_string(uid) + "\n");
}

}  // namespace kelvu::test
