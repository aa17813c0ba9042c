#include "platform/volume.h"

#include <sys/stat.h>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"

namespace kelvu::platform {
namespace {

TEST(VolumeTest, AnswerMatchesHowTheFolderLooksNamesUp) {
  kelvu::test::TempMachine machine;
  const std::string folder = machine.base();
  ASSERT_TRUE(kelvu::test::WriteFileText(folder + "/probe", "x"));
  struct stat info;
  const bool folded = stat((folder + "/PROBE").c_str(), &info) == 0;
  for (const std::string& path : {folder, folder + "/probe", folder + "/"}) {
    SCOPED_TRACE(path);
    bool sensitive = folded;
    ASSERT_TRUE(VolumeIsCaseSensitive(path, &sensitive));
    EXPECT_EQ(sensitive, !folded);
  }
}

TEST(VolumeTest, MissingPathFails) {
  kelvu::test::TempMachine machine;
  for (const std::string& path : {machine.base() + "/missing", std::string()}) {
    bool sensitive = false;
    EXPECT_FALSE(VolumeIsCaseSensitive(path, &sensitive)) << path;
    EXPECT_FALSE(sensitive);
  }
}

}  // namespace
}  // namespace kelvu::platform
