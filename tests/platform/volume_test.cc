#include "platform/volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"

namespace kelvu::platform {
namespace {

TEST(VolumeTest, AnswerMatchesHowTheFolderLooksNamesUp) {
  kelvu::test::TempMachine machine;
  const std::string folder = machine.base();
  ASSERT_TRUE(kelvu::test::WriteFileText(folder + "/probe", "x"));
  struct stat info;
  // Finding "probe" under the name "PROBE" proves that names are folded, so the test holds on
  // either kind of file system.
  const bool folded = stat((folder + "/PROBE").c_str(), &info) == 0;
  for (const std::string& path : {folder, folder + "/probe", folder + "/"}) {
    SCOPED_TRACE(path);
    // Starts as the wrong answer, so a call that succeeds without setting it fails the next check.
    bool sensitive = folded;
    ASSERT_TRUE(VolumeIsCaseSensitive(path, &sensitive));
    EXPECT_EQ(sensitive, !folded);
  }
}

TEST(VolumeTest, FileSystemsThatCompareNamesWithoutCase) {
  const struct {
    uint32_t type;
    const char* options;
    bool sensitive;
  } cases[] = {
      {0xEF53, "rw,relatime", true},                      // ext4
      {0x01021994, "rw,nosuid,nodev", true},              // tmpfs
      {0x4d44, "rw,fmask=0022", false},                   // FAT, VFAT
      {0x2011BAB0, "rw", false},                          // exFAT
      {0x5346544e, "ro", false},                          // ntfs
      {0x7366746e, "rw,relatime,uid=0,gid=0,iocharset=utf8", true},  // ntfs3
      {0x7366746e, "rw,relatime,uid=0,nocase", false},
      {0x7366746e, "rw,nocase,relatime", false},
      {0x7366746e, "rw,nocaseless", true},
      {0x4244, "rw", false},                              // HFS
      {0x482b, "rw,nls=utf8", false},                     // HFS+
      {0x9660, "ro,relatime,nojoliet,check=s,map=n,blocksize=2048", true},  // ISO 9660
      {0x9660, "ro,relatime,check=r,map=n,blocksize=2048,iocharset=utf8", false},
      {0x9660, "ro,relatime", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemIsCaseSensitive(c.type, c.options), c.sensitive)
        << std::hex << c.type << " " << c.options;
  }
}

// Reaching a folder's file system needs only the right to search it.
TEST(VolumeTest, FolderThatCanBeSearchedButNotListed) {
  kelvu::test::TempMachine machine;
  const std::string folder = machine.base() + "/searchable";
  // The probe lies in the parent, on the same file system, and is tested before the folder loses
  // its read permission.
  ASSERT_TRUE(kelvu::test::WriteFileText(machine.base() + "/probe", "x"));
  struct stat info;
  const bool folded = stat((machine.base() + "/PROBE").c_str(), &info) == 0;
  ASSERT_TRUE(kelvu::test::MakeFolders(folder));
  ASSERT_TRUE(kelvu::test::WriteFileText(folder + "/file", "x"));
  // Root lists any folder: the child that drops to another user sees 0711
  // as a folder it cannot list; any other user sees 0311 so itself.
  ASSERT_EQ(chmod(folder.c_str(), geteuid() == 0 ? 0711 : 0311), 0);
  // The exit status names the failing step: 1 when the call failed, 2 when the answer was wrong, 3
  // when not both paths were answered.
  const int status = kelvu::test::RunInChild([&] {
    int answers = 0;
    for (const std::string& path : {folder, folder + "/file"}) {
      bool sensitive = folded;
      if (!VolumeIsCaseSensitive(path, &sensitive)) return 1;
      if (sensitive == folded) return 2;
      ++answers;
    }
    return answers == 2 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  // Makes the folder listable for its owner again, which removing its contents requires.
  chmod(folder.c_str(), 0755);
}

TEST(VolumeTest, MissingPathFails) {
  kelvu::test::TempMachine machine;
  for (const std::string& path : {machine.base() + "/missing", std::string()}) {
    bool sensitive = false;
    EXPECT_FALSE(VolumeIsCaseSensitive(path, &sensitive)) << path;
    // Failure leaves the output alone, for a missing path as for an empty one.
    EXPECT_FALSE(sensitive);
  }
}

}  // namespace
}  // namespace kelvu::platform
