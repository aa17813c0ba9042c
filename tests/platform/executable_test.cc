/*
 * Covers the lookup of the running program's own path and the rule that maps an executable path to
 * its bundle folder, or to the executable's own folder when the bundle layout is absent.
 */
#include "platform/executable.h"

#include <sys/stat.h>

#include "gtest/gtest.h"

namespace kelvu::platform {
namespace {

TEST(ExecutableTest, NamesThisProgram) {
  std::string path;
  ASSERT_TRUE(ExecutablePath(&path));
  ASSERT_EQ(path[0], '/');
  // The expected name is that of the test binary, so renaming the build target breaks this check.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_executable_test");
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
}

TEST(ExecutableTest, BundleHoldsTheExecutableInItsContentsMacOS) {
  // The innermost bundle wins, as with Inner.app inside Outer.app. A folder named just ".app" does
  // not count, and doubled slashes in the kept part stay: "//opt//Kit.app//tool" gives
  // "//opt//Kit.app".
  const struct {
    const char* executable;
    const char* bundle;
  } cases[] = {
      {"/Applications/Tool.app/Contents/MacOS/tool", "/Applications/Tool.app"},
      {"/A/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/inner",
       "/A/Outer.app/Contents/Helpers/Inner.app"},
      // Below a ".app" folder but not in its Contents/MacOS: the
      // executable's own folder.
      {"/A/Outer.app/Contents/Helpers/helper", "/A/Outer.app/Contents/Helpers"},
      {"/opt/Kit.app/bin/tool", "/opt/Kit.app/bin"},
      {"/opt/Kit.app/Contents/tool", "/opt/Kit.app/Contents"},
      {"/opt/Kit.app/Contents/MacOS/bin/tool", "/opt/Kit.app/Contents/MacOS/bin"},
      {"/opt/Kit.app/tool", "/opt/Kit.app"},
      {"/opt/Kit/Contents/MacOS/tool", "/opt/Kit/Contents/MacOS"},
      {"/opt/.app/Contents/MacOS/tool", "/opt/.app/Contents/MacOS"},
      {"/usr/bin/tool", "/usr/bin"},
      {"/opt/tool.app", "/opt"},  // the executable's own name is no bundle
      {"/opt/x.apps/bin/tool", "/opt/x.apps/bin"},
      {"/tool", "/"},
      {"//opt//Kit.app//tool", "//opt//Kit.app"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BundlePathOfExecutable(c.executable), c.bundle) << c.executable;
  }
}

}  // namespace
}  // namespace kelvu::platform
