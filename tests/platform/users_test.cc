/*
 * Looks up users, groups and group lists in the system's user database; a failed lookup must not
 * alter its output.
 */
#include "platform/users.h"

#include <algorithm>

#include "gtest/gtest.h"

namespace kelvu::platform {
namespace {

TEST(UsersTest, RootAndMissingEntries) {
  UserRecord user{"unchanged", "unchanged", 7};
  ASSERT_TRUE(LookUpUser(0, &user));
  EXPECT_EQ(user.name, "root");
  EXPECT_EQ(user.group, 0u);
  // The uid is expected to have no entry, so the record still holds root from the call before.
  EXPECT_FALSE(LookUpUser(3999999, &user));
  EXPECT_EQ(user.name, "root");

  std::string name = "unchanged";
  ASSERT_TRUE(GroupName(0, &name));
  EXPECT_EQ(name, "root");
  EXPECT_FALSE(GroupName(3999999, &name));
  EXPECT_EQ(name, "root");
}

TEST(UsersTest, GroupListHoldsTheBaseGroupWithinTheLimit) {
  std::vector<gid_t> groups;
  ASSERT_TRUE(GroupsOfUser("root", 4242, 16, &groups));
  EXPECT_LE(groups.size(), 16u);
  // 4242 is passed as the base group, so it must be listed whatever groups root has.
  EXPECT_NE(std::find(groups.begin(), groups.end(), 4242u), groups.end());
  // With fewer slots than groups, the first ones are kept.
  ASSERT_TRUE(GroupsOfUser("root", 4242, 1, &groups));
  EXPECT_EQ(groups.size(), 1u);
}

}  // namespace
}  // namespace kelvu::platform
