/*
 * Checks NativeLibrary against small sample libraries that are really opened through the dynamic
 * loader. Each sample answers with its own number, so AnswerOf tells which copy an object holds,
 * while IsMapped asks the loader itself and so notices a library left open. The first tests walk
 * through loading, lookup and unloading. The RootOnlyCodeTest cases lay out folders and files with
 * chosen owners and modes and check what a root process accepts. Work that needs another user or a
 * private mount runs in a child process, whose exit status carries the verdict back to the test.
 */
#include "framework/native_library.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
// and the folder that holds it are writable by neither group nor others,
// and each belongs to root (or lies on a read-only file system, below).
class RootOnlyCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies below may rely on being
    // root.
    if (geteuid() != 0) GTEST_SKIP() << "the checks apply to root only";
  }

  std::string Folder(const std::string& name) const { return machine_.base() + "/" + name; }

  kelvu::test::TempMachine machine_;
};

TEST_F(RootOnlyCodeTest, LoadsOnlyWhatNobodyButRootCanChange) {
  // "Foreign" means owned by the unprivileged test user instead of root; `loads` is the result
  // expected for a root process.
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool foreign_folder;
    mode_t file_mode;
    bool foreign_file;
    bool loads;
  };
  // The first two rows are accepted. The next six each change one field of the first row, so a
  // wrong result points at a single check; the last row combines three. For the modes, the write
  // bits of group and others decide: 0644 & 022 is 0, but 0664 & 022 is 020. The sticky bit does
  // not help a folder, because it limits deleting and renaming while anyone may still add files.
  const Case cases[] = {
      {"root's file in root's folder", 0755, false, 0644, false, true},
      {"read-only for everyone", 0555, false, 0444, false, true},
      {"file of another user", 0755, false, 0644, true, false},
      {"file writable by others", 0755, false, 0666, false, false},
      {"file writable by the group", 0755, false, 0664, false, false},
      {"folder writable by others, sticky", 01777, false, 0644, false, false},
      {"folder writable by the group", 0775, false, 0644, false, false},
      {"folder of another user", 0755, true, 0644, false, false},
      {"planted in a shared folder", 01777, false, 0666, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, case0 to case8, so that IsMapped asks about this case's file and not
    // one from an earlier row.
    const std::string folder = Folder("case" + std::to_string(index++));
    // Planted while anyone may write the folder, then the folder as the case has it.
    ASSERT_TRUE(kelvu::test::MakeFolderAs(folder, 0777, false));
    const std::string path = folder + "/library.so";
    if (c.foreign_file) {
      ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_SAMPLE_LIBRARY_1, path, c.file_mode));
    } else {
      std::filesystem::copy_file(KELVU_SAMPLE_LIBRARY_1, path);
      // copy_file takes no mode, so the exact one is set afterwards; chmod is not cut down by the
      // umask.
      ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    }
    if (c.foreign_folder) {
      ASSERT_EQ(chown(folder.c_str(), kelvu::test::kUnprivilegedUid,
                      kelvu::test::kUnprivilegedGid), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

    NativeLibrary library;
    EXPECT_EQ(library.loadLibraryWithPath(path), c.loads);
    // The return value, the answer and the loader's view must agree, so a refused file may not
    // stay open behind a false result.
    EXPECT_EQ(AnswerOf(library), c.loads ? 1 : -1);
    EXPECT_EQ(IsMapped(path.c_str()), c.loads);
  }
}

// A link could make root load whatever its maker chose; root loads the file
// itself only.
TEST_F(RootOnlyCodeTest, LinksAreNotFollowed) {
  const std::string trusted = Folder("trusted");
  const std::string shared = Folder("shared");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(trusted, 0755, false));
  ASSERT_TRUE(kelvu::test::MakeFolderAs(shared, 01777, false));
  const std::string target = trusted + "/library.so";
  std::filesystem::copy_file(KELVU_SAMPLE_LIBRARY_1, target);
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(kelvu::test::PlantLink(target, shared + "/library.so"));
  // This link is made by root in a folder that passes the checks, so being a link is the only
  // reason left to refuse it.
  std::filesystem::create_symlink(target, trusted + "/link.so");

  for (const std::string& link : {shared + "/library.so", trusted + "/link.so"}) {
    NativeLibrary library;
    EXPECT_FALSE(library.loadLibraryWithPath(link)) << link;
  }
  NativeLibrary library;
  // The target loads by its own path, which shows that the refusals above came from the links and
  // not from its mode or folder.
  EXPECT_TRUE(library.loadLibraryWithPath(target));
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

// An installation medium mounted read-only may hold files of any owner.
TEST_F(RootOnlyCodeTest, ReadOnlyFileSystemHoldsFilesOfAnyOwner) {
  // Kept apart from the failure statuses in the child: 2 for a failed setup, 3 for a load while
  // still writable, 4 for a refusal once read-only.
  constexpr int kNoMounts = 77;
  const std::string medium = Folder("medium");
  ASSERT_TRUE(kelvu::test::MakeFolderAs(medium, 0755, false));
  const std::string path = medium + "/library.so";
  // A file system of its own, seen by the child alone.
  const int status = kelvu::test::RunInChild(
      [&] {
        // The order matters: the child first gets its own mount namespace, then makes every mount
        // in it private. Without the second step, a shared mount would pass the tmpfs on to the
        // namespace of the parent.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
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
        // With the same owners but a writable mount the load must fail, so the success after the
        // remount can come only from the file system being read-only.
        NativeLibrary writable;
        if (writable.loadLibraryWithPath(path)) return 3;
        if (mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
          return kNoMounts;
        }
        NativeLibrary library;
        return library.loadLibraryWithPath(path) && AnswerOf(library) == 1 ? 0 : 4;
      },
      false);
  // The child cannot mark the test as skipped, so it reports the status and the parent skips.
  if (status == kNoMounts) GTEST_SKIP() << "this machine lets no test mount a file system";
  EXPECT_EQ(status, 0);
}

}  // namespace
