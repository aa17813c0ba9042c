/*
 * Checks where the platform code looks for machine folders, home folders, the console user and the
 * owner of the store. TempMachine supplies a scratch root and home, and the tests then change
 * KELVU_ROOT, KELVU_HOME or the KELVU_STORE variables to reach the defaults and the refusals.
 * Lookups that fail must leave their output as it was, which the preset values make visible.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "gtest/gtest.h"
#include "platform/settings.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"

namespace kelvu::platform {
namespace {

using kelvu::test::TempMachine;

TEST(MachineRootTest, LocalFoldersGoBelowTheRoot) {
  TempMachine machine;
  std::string path;
  ASSERT_TRUE(LocalApplicationSupportFolder(&path));
  EXPECT_EQ(path, machine.root() + "/Library/Application Support");
  ASSERT_TRUE(LocalApplicationsFolder(&path));
  EXPECT_EQ(path, machine.root() + "/Applications");
  ASSERT_TRUE(TemporaryFolder(&path));
  EXPECT_EQ(path, machine.root() + "/tmp");
}

TEST(MachineRootTest, UnsetRootLeavesTheMachinePaths) {
  TempMachine machine;
  unsetenv("KELVU_ROOT");
  std::string path;
  ASSERT_TRUE(LocalApplicationSupportFolder(&path));
  EXPECT_EQ(path, "/Library/Application Support");
  // An empty root counts as unset and is not taken for a relative path.
  setenv("KELVU_ROOT", "", 1);
  ASSERT_TRUE(TemporaryFolder(&path));
  EXPECT_EQ(path, "/tmp");
}

TEST(MachineRootTest, TrailingSlashesAreDroppedAndRelativeRootsRefused) {
  TempMachine machine;
  // With the two slashes kept, the result would contain "///Applications".
  setenv("KELVU_ROOT", (machine.root() + "//").c_str(), 1);
  std::string path = "unchanged";
  ASSERT_TRUE(LocalApplicationsFolder(&path));
  EXPECT_EQ(path, machine.root() + "/Applications");
  setenv("KELVU_ROOT", "relative/root", 1);
  path = "unchanged";
  EXPECT_FALSE(LocalApplicationsFolder(&path));
  EXPECT_EQ(path, "unchanged");
}

TEST(HomeFolderTest, OverrideServesEveryUser) {
  TempMachine machine;
  std::string path;
  ASSERT_TRUE(HomeFolderOfUser(0, &path));
  EXPECT_EQ(path, machine.home());
  // The override is used before any account lookup matters, so the uid need not belong to anyone.
  ASSERT_TRUE(HomeFolderOfUser(12345, &path));
  EXPECT_EQ(path, machine.home());
}

TEST(HomeFolderTest, UserDatabaseWithoutOverride) {
  TempMachine machine;
  unsetenv("KELVU_HOME");
  std::string path;
  ASSERT_TRUE(HomeFolderOfUser(geteuid(), &path));
  EXPECT_EQ(path, getpwuid(geteuid())->pw_dir);
  path = "unchanged";
  // This uid fits in 32 bits but is expected to have no account, so the database lookup itself
  // must fail.
  EXPECT_FALSE(HomeFolderOfUser(4000000000u, &path));
  EXPECT_EQ(path, "unchanged");
}

TEST(HomeFolderTest, RootFolderIsNoHome) {
  TempMachine machine;
  setenv("KELVU_HOME", "/", 1);
  std::string path = "unchanged";
  EXPECT_FALSE(HomeFolderOfUser(0, &path));
  EXPECT_EQ(path, "unchanged");
}

TEST(ConsoleUserTest, ReadsTheActiveUserOfTheSeat) {
  TempMachine machine;
  uid_t uid = 7;
  // No seat file exists below the fresh root yet, so there is no console user and the preset 7
  // stays.
  EXPECT_FALSE(ConsoleUser(&uid));
  EXPECT_EQ(uid, 7u);

  std::string seats = machine.RootPath("/run/systemd/seats");
  ASSERT_TRUE(kelvu::test::MakeFolders(seats));
  const struct {
    const char* content;
    bool found;
    // Rows that find nobody expect the preset 7. 4294967296 is 2^32 and would become 0, root, if
    // cut to 32 bits; 4294967295 is the value of (uid_t)-1, which marks "no user".
    uid_t uid;
  } cases[] = {
      {"# This is private data.\nIS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=1000\n", true, 1000},
      {"IS_SEAT0=1\n", false, 7},
      {"ACTIVE_UID=\n", false, 7},
      {"ACTIVE_UID=12x\n", false, 7},
      {"ACTIVE_UID=-1\n", false, 7},
      // Beyond uid_t: must not wrap round to root on a 64-bit build.
      {"ACTIVE_UID=4294967296\n", false, 7},
      {"ACTIVE_UID=4294967295\n", false, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(kelvu::test::WriteFileText(seats + "/seat0", c.content));
    // Reset for each row, or the 1000 of the first row would remain and hide what the later ones
    // do.
    uid = 7;
    EXPECT_EQ(ConsoleUser(&uid), c.found);
    EXPECT_EQ(uid, c.uid);
  }
}

TEST(DisplayComponentsTest, ComponentsOfExistingPaths) {
  TempMachine machine;
  ASSERT_TRUE(kelvu::test::MakeFolders(machine.home() + "/a/b"));
  std::vector<std::string> components;
  ASSERT_TRUE(DisplayComponentsOfPath(machine.home() + "//a/b/", &components));
  // The depth of the temporary home varies by machine, so only the first and the last two
  // components are compared. The doubled and trailing slashes must add no empty components.
  ASSERT_GE(components.size(), 3u);
  EXPECT_EQ(components.front(), "/");
  EXPECT_EQ(components[components.size() - 2], "a");
  EXPECT_EQ(components.back(), "b");
  ASSERT_TRUE(DisplayComponentsOfPath("/", &components));
  EXPECT_EQ(components, std::vector<std::string>{"/"});
  EXPECT_FALSE(DisplayComponentsOfPath(machine.home() + "/missing", &components));
  EXPECT_FALSE(DisplayComponentsOfPath("", &components));
  // Both failed calls leave the result of the last successful one in place.
  EXPECT_EQ(components, std::vector<std::string>{"/"});
}

TEST(StoreOwnerTest, DefaultsAndSettings) {
  unsetenv("KELVU_STORE_UID");
  unsetenv("KELVU_STORE_GID");
  EXPECT_EQ(StoreOwnerUid(), 0u);
  EXPECT_EQ(StoreOwnerGid(), 80u);
  setenv("KELVU_STORE_UID", "1001", 1);
  setenv("KELVU_STORE_GID", "staff", 1);
  EXPECT_EQ(StoreOwnerUid(), 1001u);
  // "staff" is not a number, and group names are not looked up here, so the default 80 remains.
  EXPECT_EQ(StoreOwnerGid(), 80u);
  // Beyond the id types: the default on every build, never a wrapped value.
  setenv("KELVU_STORE_UID", "4294968296", 1);
  setenv("KELVU_STORE_GID", "4294967295", 1);
  // Cut to 32 bits, 4294968296 would become 1000, an ordinary looking uid, instead of the default.
  EXPECT_EQ(StoreOwnerUid(), 0u);
  EXPECT_EQ(StoreOwnerGid(), 80u);
  // There is no TempMachine in this test, so the variables are removed by hand before another test
  // in the process can see them.
  unsetenv("KELVU_STORE_UID");
  unsetenv("KELVU_STORE_GID");
}

}  // namespace
}  // namespace kelvu::platform
