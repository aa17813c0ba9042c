// The product cycle that the sign-in commands derive from a leid.

#include "applet/service_manager_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/framework/log_capture.h"

namespace {

using sarn::servicemgr::api::LixorProductCycleInfo;
using sarn::servicemgr::api::PRERELEASE_PRODUCT;
using sarn::servicemgr::api::RELEASE_PRODUCT;
using ::testing::ElementsAre;

// The base class supplies TakeLog, which the second test needs to read the lines written by the
// function.
class ProductCycleTest : public kelvu::test::LoggedTest {};

TEST_F(ProductCycleTest, OnlyALeidEndingInPRIsPreRelease) {
  struct Case {
    std::string leid;
    LixorProductCycleInfo cycle;
  };
  // The last two characters decide, whatever their case. "P" and "R" are shorter than the suffix,
  // "PRx" has it in the wrong place, and "P R" ends in " R", so these stay release.
  const Case cases[] = {
      {"V7{}PELARO-1.0-Mac-GM", RELEASE_PRODUCT},
      {"V7{}PELARO-1.0-Mac-PR", PRERELEASE_PRODUCT},
      {"PR", PRERELEASE_PRODUCT},
      {"pr", PRERELEASE_PRODUCT},
      {"xPr", PRERELEASE_PRODUCT},
      {"xpR", PRERELEASE_PRODUCT},
      {"P", RELEASE_PRODUCT},
      {"R", RELEASE_PRODUCT},
      {"", RELEASE_PRODUCT},
      {"PRx", RELEASE_PRODUCT},
      {"RP", RELEASE_PRODUCT},
      {"P R", RELEASE_PRODUCT},
  };
  // Taken as a copy, so that the function gets a modifiable string although the table is const.
  for (Case c : cases) {
    EXPECT_EQ(getLixorProductCycleInfoFromLeid(c.leid), c.cycle) << c.leid;
  }
}

TEST_F(ProductCycleTest, ComparisonIsLogged) {
  std::string release = "ABC-GM";
  std::string prerelease = "ABC-PR";
  getLixorProductCycleInfoFromLeid(release);
  getLixorProductCycleInfoFromLeid(prerelease);
  // ElementsAre fixes number and order: one line for the release leid, two for the pre-release
  // one.
  EXPECT_THAT(TakeLog(), ElementsAre("[DEBUG] KelvuNative - Comparing leid : ABC-GM",
                                     "[DEBUG] KelvuNative - Comparing leid : ABC-PR",
                                     "[DEBUG] KelvuNative - Given leid is PRERELEASE leid"));
}

}  // namespace
