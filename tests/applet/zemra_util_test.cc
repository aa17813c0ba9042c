/*
 * Checks how an int is read from the front of a string: trailing text is ignored, out-of-range
 * numbers are clamped, and an empty string or a null target is refused.
 */
#include "applet/zemra_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/framework/log_capture.h"

namespace {

using ZemraUtilTest = kelvu::test::LoggedTest;

TEST_F(ZemraUtilTest, IntFromStringReadsTheLeadingNumber) {
  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"42", 42},         {"12abc", 12},           {"abc", 0},
      {" -7", -7},        {"+3x", 3},              {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (auto c : cases) {
    // Starts at -1 so that the 0 expected for "abc" must really have been written.
    int value = -1;
    EXPECT_TRUE(zemraUtilGetIntFromString(c.text, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Neither a text without a number nor a clamped one is reported as an error.
  EXPECT_EQ(TakeLog(), std::vector<std::string>());

  std::string empty, digits = "5";
  int value = -1;
  EXPECT_FALSE(zemraUtilGetIntFromString(empty, &value));
  EXPECT_FALSE(zemraUtilGetIntFromString(digits, nullptr));
  // Both refusals leave the target as it was.
  EXPECT_EQ(value, -1);
  const std::string line = "[ERROR] KelvuNative - Invalid arguments to convert string to int";
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{line, line}));
}

}  // namespace
