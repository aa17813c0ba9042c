#include "tests/support/temp_machine.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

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

int RemoveEntry(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

int OpenUp(const char* path, const struct stat* info, int type, FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, (info->st_mode & 07777) | 0700);
  return 0;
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
  nftw(base_.c_str(), OpenUp, 16, FTW_PHYS);
  nftw(base_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace kelvu::test
