#include "framework/native_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"

namespace {

using AnswerFunction = int (*)();

// Gives -1 when the lookup finds no function, which no sample used here answers, so one comparison
// covers both "nothing loaded" and "the wrong copy loaded".
int AnswerOf(const NativeLibrary& library) {
  auto answer =
      reinterpret_cast<AnswerFunction>(library.getMethodHandle("kelvuSampleAnswer"));
  return answer != nullptr ? answer() : -1;
}

// Whether the loader still holds the library at `path`.
bool IsMapped(const char* path) {
  // RTLD_NOLOAD opens nothing new: it gives a handle only if the library is already in the
  // process. That handle counts as one more reference, so without the dlclose below the check
  // itself would keep the library mapped and later checks would fail.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(NativeLibraryTest, NothingLoadedAnswersNothing) {
  NativeLibrary library;
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.getMethodHandle("kelvuSampleAnswer"), nullptr);
  EXPECT_FALSE(library.unloadLibrary());
  for (const char* path : {"/nonexistent/library.so", "",
                           KELVU_SAMPLE_LIBRARY_UNRESOLVED}) {
    EXPECT_FALSE(library.loadLibraryWithPath(path)) << path;
    EXPECT_FALSE(library.isLoaded());
  }
  // The same object went through the failed loads above, so this also shows that a failure leaves
  // it usable.
  EXPECT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_1));
  EXPECT_EQ(AnswerOf(library), 1);
}

TEST(NativeLibraryTest, FirstLibraryStaysUntilUnloaded) {
  NativeLibrary library;
  ASSERT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_1));
  // A load on an object that already holds a library reports success but opens nothing: the answer
  // stays 1 and the loader does not know the second file.
  EXPECT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_2));
  EXPECT_EQ(AnswerOf(library), 1);
  EXPECT_FALSE(IsMapped(KELVU_SAMPLE_LIBRARY_2));
  EXPECT_EQ(library.getMethodHandle("kelvuSampleMissing"), nullptr);
  EXPECT_EQ(library.getMethodHandle(nullptr), nullptr);

  EXPECT_TRUE(library.unloadLibrary());
  EXPECT_FALSE(library.isLoaded());
  EXPECT_FALSE(IsMapped(KELVU_SAMPLE_LIBRARY_1));
  EXPECT_EQ(library.getMethodHandle("kelvuSampleAnswer"), nullptr);
  EXPECT_FALSE(library.unloadLibrary());

  // After an unload the object can be used again, and only now does the second library take
  // effect.
  ASSERT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_2));
  EXPECT_EQ(AnswerOf(library), 2);
}

TEST(NativeLibraryTest, DestructorUnloads) {
  {
    // The inner scope ends the object's life before the last check, with no call to unloadLibrary.
    NativeLibrary library;
    ASSERT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_1));
    EXPECT_TRUE(IsMapped(KELVU_SAMPLE_LIBRARY_1));
  }
  EXPECT_FALSE(IsMapped(KELVU_SAMPLE_LIBRARY_1));
}

// A root process loads only code that nobody but root can change: the file
// and every folder above it are writable by neither group nor others (a
// sticky folder of root's aside), and each belongs to root (or lies on a
// file system that is read-only itself, below).
class RootOnlyCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies below may rely on being
    // root.
    if (geteuid() != 0) GTEST_SKIP() << "the checks apply to root only";
  }

  std::string Folder(const std::string& name) const { return machine_.base() + "/" + name; }

  // A folder of root's at `folder`, 0755, holding a copy of the first sample
  // library that is root's, 0644; its path.
  static std::string InstallRootLibrary(const std::string& folder) {
    EXPECT_TRUE(kelvu::test::MakeFolderAs(folder, 0755, false));
    const std::string path = folder + "/library.so";
    std::filesystem::copy_file(KELVU_SAMPLE_LIBRARY_1, path);
    EXPECT_EQ(chmod(path.c_str(), 0644), 0);
    return path;
  }

  kelvu::test::TempMachine machine_;
};

TEST_F(RootOnlyCodeTest, LoadsOnlyWhatNobodyButRootCanChange) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool foreign_folder;
    mode_t file_mode;
    bool foreign_file;
    bool loads;
  };
  const Case cases[] = {
      {"root's file in root's folder", 0755, false, 0644, false, true},
      {"read-only for everyone", 0555, false, 0444, false, true},
      {"file of another user", 0755, false, 0644, true, false},
      {"file writable by others", 0755, false, 0666, false, false},
      {"file writable by the group", 0755, false, 0664, false, false},
      {"root's sticky folder, writable by others", 01777, false, 0644, false, true},
      {"sticky folder of another user", 01777, true, 0644, false, false},
      {"folder writable by the group", 0775, false, 0644, false, false},
      {"folder of another user", 0755, true, 0644, false, false},
      {"planted in a shared folder", 01777, false, 0666, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Folder("case" + std::to_string(index++));
    // Planted while anyone may write the folder, then the folder as the case has it.
    ASSERT_TRUE(kelvu::test::MakeFolderAs(folder, 0777, false));
    const std::string path = folder + "/library.so";
    if (c.foreign_file) {
      ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_SAMPLE_LIBRARY_1, path, c.file_mode));
    } else {
      std::filesystem::copy_file(KELVU_SAMPLE_LIBRARY_1, path);
      ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    }
    if (c.foreign_folder) {
      ASSERT_EQ(chown(folder.c_str(), kelvu::test::kUnprivilegedUid,
                      kelvu::test::kUnprivilegedGid), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

    NativeLibrary library;
    EXPECT_EQ(library.loadLibraryWithPath(path), c.loads);
    EXPECT_EQ(AnswerOf(library), c.loads ? 1 : -1);
    EXPECT_EQ(IsMapped(path.c_str()), c.loads);
  }
}

// Whoever can write a folder above the one that holds the library can put
// a folder of their own in its place.
TEST_F(RootOnlyCodeTest, EveryFolderAboveCounts) {
  const struct {
    const char* name;
    mode_t mode;
    bool foreign;
    bool loads;
  } cases[] = {
      {"root's folder", 0755, false, true},
      {"root's sticky folder", 01777, false, true},
      {"writable by others", 0777, false, false},
      {"writable by the group", 0775, false, false},
      {"folder of another user", 0755, true, false},
      {"sticky folder of another user", 01777, true, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string above = Folder("above" + std::to_string(index++));
    ASSERT_TRUE(kelvu::test::MakeFolderAs(above, c.mode, c.foreign));
    const std::string path = InstallRootLibrary(above + "/app");
    NativeLibrary library;
    EXPECT_EQ(library.loadLibraryWithPath(path), c.loads);
  }
}

// A relative path is judged on the folders it leads through.
TEST_F(RootOnlyCodeTest, RelativePathLoads) {
  const std::string path = InstallRootLibrary(Folder("app"));
  const std::string base = machine_.base();
  EXPECT_EQ(kelvu::test::RunInChild(
                [&] {
                  NativeLibrary library;
                  return chdir(base.c_str()) == 0 &&
                                 library.loadLibraryWithPath("app/../app/library.so") &&
                                 AnswerOf(library) == 1
                             ? 0
                             : 1;
                },
                false),
            0);
}

// A link could make root load whatever its maker chose: root follows only
// the links that root made in root-only folders, and loads the file by its
// own path, so that $ORIGIN is the folder that holds the file.
TEST_F(RootOnlyCodeTest, LinksThatRootMadeInRootOnlyFoldersAreFollowed) {
  const std::string trusted = Folder("trusted");
  const std::string shared = Folder("shared");
  const std::string foreign = Folder("foreign");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(trusted, 0755, false));
  ASSERT_TRUE(kelvu::test::MakeFolderAs(shared, 01777, false));
  ASSERT_TRUE(kelvu::test::MakeFolderAs(foreign, 0777, true));
  const std::string target = trusted + "/library.2.so";
  std::filesystem::copy_file(KELVU_SAMPLE_LIBRARY_1, target);
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_SAMPLE_LIBRARY_1, foreign + "/library.so", 0644));
  std::filesystem::create_symlink("library.2.so", trusted + "/library.so");
  std::filesystem::create_symlink(trusted + "/library.so", shared + "/root.so");
  std::filesystem::create_symlink(target, foreign + "/root.so");
  std::filesystem::create_symlink(foreign + "/library.so", trusted + "/foreign.so");
  ASSERT_TRUE(kelvu::test::PlantLink(target, shared + "/planted.so"));

  const struct {
    std::string path;
    bool loads;
  } cases[] = {
      {trusted + "/library.so", true},   // a version link
      {shared + "/root.so", true},       // root's link to root's link
      {shared + "/planted.so", false},   // another user's link
      {foreign + "/root.so", false},     // in a folder that another user can write
      {trusted + "/foreign.so", false},  // to a file of another user
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    NativeLibrary library;
    EXPECT_EQ(library.loadLibraryWithPath(c.path), c.loads);
    if (!library.isLoaded()) continue;
    Dl_info info;
    ASSERT_NE(dladdr(library.getMethodHandle("kelvuSampleAnswer"), &info), 0);
    EXPECT_STREQ(info.dli_fname, target.c_str());
  }
}

// Another user loads what it likes: only root is guarded.
TEST_F(RootOnlyCodeTest, OtherUsersLoadTheirOwnFiles) {
  const std::string shared = Folder("shared");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(shared, 01777, false));
  const std::string path = shared + "/library.so";
  ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_SAMPLE_LIBRARY_1, path, 0666));
  // The same layout as the last row of the case table, a 0666 copy in a 01777 folder, which root
  // refuses. The child returns 0 for success because its result is an exit status.
  EXPECT_EQ(kelvu::test::RunInChild([&] {
              NativeLibrary library;
              return library.loadLibraryWithPath(path) && AnswerOf(library) == 1 ? 0 : 1;
            }),
            0);
}

// A root process above a folder of another user, who exchanges that folder
// (root's, holding root's library) with one of their own holding their
// library while root loads it again and again.
TEST_F(RootOnlyCodeTest, FolderExchangedAboveTheCheckedOneNeverLoads) {
  constexpr int kLoads = 10000;
  const std::string user = Folder("user");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(user, 0755, true));
  const std::string app = user + "/app";
  const std::string path = InstallRootLibrary(app);
  const std::string own = user + "/own";
  ASSERT_TRUE(kelvu::test::MakeFolderAs(own, 0755, true));
  ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_SAMPLE_LIBRARY_2, own + "/library.so", 0644));

  struct Shared {
    std::atomic<bool> stop;
    std::atomic<long> exchanges;
    std::atomic<int> exchange_error;
    std::atomic<long> loads_of_root;
    std::atomic<long> loads_of_user;
  };
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  std::unique_ptr<Shared, std::function<void(Shared*)>> shared(
      new (memory) Shared{}, [](Shared* s) { munmap(s, sizeof(Shared)); });

  const std::vector<int> statuses = kelvu::test::RunInChildrenAtOnce(2, [&](int index) {
    if (index == 0) {
      if (!kelvu::test::BecomeUser(kelvu::test::kUnprivilegedUid)) {
        shared->stop = true;
        return 1;
      }
      while (!shared->stop) {
        if (renameat2(AT_FDCWD, app.c_str(), AT_FDCWD, own.c_str(), RENAME_EXCHANGE) != 0) {
          shared->exchange_error = errno;
          shared->stop = true;
          return 2;
        }
        ++shared->exchanges;
      }
      return 0;
    }
    while (shared->exchanges == 0 && !shared->stop) {
    }
    for (int i = 0; i < kLoads && !shared->stop; ++i) {
      NativeLibrary library;
      if (!library.loadLibraryWithPath(path)) continue;
      ++(AnswerOf(library) == 1 ? shared->loads_of_root : shared->loads_of_user);
    }
    shared->stop = true;
    return 0;
  });
  EXPECT_EQ(statuses, (std::vector<int>{0, 0})) << "exchange error " << shared->exchange_error;
  EXPECT_GT(shared->exchanges, 0);
  EXPECT_EQ(shared->loads_of_user, 0)
      << "of " << kLoads << " loads (" << shared->loads_of_root << " of root's library), with "
      << shared->exchanges << " exchanges";
}

// Enters a mount namespace of this process's own in which no mount is
// shared; false when the system does not allow it.
bool EnterPrivateMounts() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

constexpr int kNoMounts = 77;
constexpr char kNoMountsReason[] = "this machine lets no test mount a file system";

// An installation medium mounted read-only may hold files of any owner,
// unless the mount table that tells so cannot be read.
TEST_F(RootOnlyCodeTest, ReadOnlyFileSystemHoldsFilesOfAnyOwner) {
  const std::string medium = Folder("medium");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(medium, 0755, false));
  const std::string path = medium + "/library.so";
  // A file system of its own, seen by the child alone.
  const int status = kelvu::test::RunInChild(
      [&] {
        if (!EnterPrivateMounts() ||
            mount("kelvu-medium", medium.c_str(), "tmpfs", 0, "mode=0755") != 0) {
          return kNoMounts;
        }
        std::error_code error;
        std::filesystem::copy_file(KELVU_SAMPLE_LIBRARY_1, path, error);
        if (error || chmod(path.c_str(), 0644) != 0 ||
            chown(path.c_str(), kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid) != 0 ||
            chown(medium.c_str(), kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid) !=
                0) {
          return 2;
        }
        {
          NativeLibrary writable;
          if (writable.loadLibraryWithPath(path)) return 3;
        }
        if (mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
          return kNoMounts;
        }
        {
          NativeLibrary library;
          if (!library.loadLibraryWithPath(path) || AnswerOf(library) != 1) return 4;
        }
        if (mount("kelvu-no-proc", "/proc", "tmpfs", 0, nullptr) != 0) return kNoMounts;
        NativeLibrary untold;
        return untold.loadLibraryWithPath(path) ? 5 : 0;
      },
      false);
  if (status == kNoMounts) GTEST_SKIP() << kNoMountsReason;
  EXPECT_EQ(status, 0);
}

// A read-only bind mount of another user's folder leaves the folder
// writable through its own path: no waiver.
TEST_F(RootOnlyCodeTest, ReadOnlyBindMountWaivesNothing) {
  const std::string folder = Folder("writable");
  const std::string view = Folder("view");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(folder, 0755, true));
  ASSERT_TRUE(kelvu::test::MakeFolderAs(view, 0755, false));
  ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_SAMPLE_LIBRARY_1, folder + "/library.so", 0644));
  const std::string path = view + "/library.so";
  const int status = kelvu::test::RunInChild(
      [&] {
        if (!EnterPrivateMounts() ||
            mount(folder.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
          return kNoMounts;
        }
        if (access(path.c_str(), W_OK) == 0 || errno != EROFS) return 2;
        NativeLibrary library;
        return library.loadLibraryWithPath(path) ? 1 : 0;
      },
      false);
  if (status == kNoMounts) GTEST_SKIP() << kNoMountsReason;
  EXPECT_EQ(status, 0);
}

}  // namespace
