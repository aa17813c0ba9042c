#ifndef KELVU_TESTS_SUPPORT_TEMP_MACHINE_H_
#define KELVU_TESTS_SUPPORT_TEMP_MACHINE_H_

#include <sys/types.h>

#include <string>

namespace kelvu::test {

// A private machine for one test: a temporary folder that holds a machine
// root (KELVU_ROOT) with an empty "tmp" folder, and a home folder
// (KELVU_HOME). Both settings are set while the object lives and restored
// afterwards; the folder is removed with everything in it. The semaphore
// sets keyed on the two folders are the test's own: no set is found under
// their keys when the machine is made, and a test removes what it leaves.
//
// Only root makes the data stores' folders: for a process that is not root
// the machine already holds them, as a root installer leaves them ("pemb",
// "backup", "Tavrin QELT" and its "cache" below StoreBase(), the process's
// own), so that the stores open there; root's machine holds none of them.
class TempMachine {
 public:
  TempMachine();
  ~TempMachine();

  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::string& base() const { return base_; }
  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }

  // `absolute_path` ("/Library/...") below the machine root.
  std::string RootPath(const std::string& absolute_path) const {
    return root_ + absolute_path;
  }
  // Makes `uid` the user logged in at the console (the seat file below the
  // machine root); false on failure.
  bool SetConsoleUser(uid_t uid) const;
  // The data stores' base folder: <root>/Library/Application Support/Tavrin.
  std::string StoreBase() const {
    return RootPath("/Library/Application Support/Tavrin");
  }
  // Whether `folder` below StoreBase() (StoreBase() itself when empty) is as
  // the machine was made: missing on root's machine; on anyone else's a
  // folder holding only the stores' folders it was made with, as made.
  bool StoreFolderAsMade(const std::string& folder) const;

 private:
  std::string base_;
  std::string root_;
  std::string home_;
  std::string saved_root_;
  std::string saved_home_;
  bool had_root_ = false;
  bool had_home_ = false;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_TEMP_MACHINE_H_
