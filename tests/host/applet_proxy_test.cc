// zemra_setCredentialsForProxy: proxy credentials handed to the stand-in
// workflow library, driven as a host drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/applet_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A user name and a password over the limit get this same answer, so a result alone does not tell
// which of the two was refused.
constexpr char kTooLong[] = "<error>Error occured in zemra</error>";
constexpr char kSuccess[] = "<success></success>";
constexpr char kCall[] = "SetCredentialsForProxy";

// `times` counts copies of the text, not bytes: "\xc3\xa9" repeated 128 times is 256 bytes. Zero
// or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Begin must run before Set, because Set puts the session key that Begin stores into its request.
class AppletProxyTest : public kelvu::test::AppletTest {
 protected:
  // Returns void because ASSERT_NE leaves a failing function with a plain return.
  void Begin() {
    StartWithWexalib();
    key_ = Open();
    ASSERT_NE(key_, "");
  }

  // The values go into the XML as they are, without escaping, so callers must pass text free of
  // markup characters such as & and <.
  std::string Set(const std::string& user, const std::string& password,
                  const std::string& save = "1") {
    return Run("zemra_setCredentialsForProxy", SessionArg(key_) + "<userName>" + user +
                                                   "</userName><userPassword>" + password +
                                                   "</userPassword><saveOnDisk>" + save +
                                                   "</saveOnDisk>");
  }

  std::string key_;
};

TEST_F(AppletProxyTest, CredentialsReachTheLibraryWithin256BytesEach) {
  Begin();
  // The limit counts bytes, not characters. 256 bytes pass in either field; 257 bytes of ASCII
  // fail, and so do 129 two-byte characters, which make 258 bytes.
  const std::string longest = Repeat("u", 256);
  const std::string longest_utf8 = Repeat("\xc3\xa9", 128);  // 128 characters, 256 bytes
  const struct {
    std::string user, password;
    const char* result;
  } cases[] = {
      {"alice", "secret", kSuccess},
      {"", "", kSuccess},
      {longest, longest_utf8, kSuccess},
      {longest_utf8, longest, kSuccess},
      {longest + "u", "secret", kTooLong},
      {"alice", longest + "p", kTooLong},
      {longest_utf8 + "\xc3\xa9", "", kTooLong},
      {"alice", Repeat("\xc3\xa9", 129), kTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.size());
    SCOPED_TRACE(c.password.size());
    // The counter runs on through all the rows, so each row compares with the count taken just
    // before its own request.
    const int calls = wexalib().CallCount(kCall);
    EXPECT_EQ(Set(c.user, c.password), c.result);
    // This compares addresses, not text. It works because the rows store the kSuccess array
    // itself; a new row must name the constant, not repeat its text.
    if (c.result == kSuccess) {
      EXPECT_EQ(wexalib().ProxyUserName(), c.user);
      EXPECT_EQ(wexalib().ProxyPasswordLength(), static_cast<long>(c.password.size()));
      EXPECT_EQ(wexalib().CallCount(kCall), calls + 1);
    } else {
      EXPECT_EQ(wexalib().CallCount(kCall), calls) << "the library is not called";
    }
  }
  // Drops the lines of the loop above, so the error found below must come from the next request.
  TakeLog();
  EXPECT_EQ(Set(longest + "u", longest + "p"), kTooLong);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "Pelaro : Failed in struct creation in "
                                                "setCredentialsForProxy")));
}

// Only the exact text "0" turns saving off. "00" is also zero as a number but arrives as 1, as do
// the empty text and "false".
TEST_F(AppletProxyTest, SaveOnDiskIsFalseOnlyForZero) {
  Begin();
  const struct {
    const char* text;
    int save;
  } cases[] = {{"0", 0}, {"1", 1}, {"", 1}, {"false", 1}, {"00", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Set("alice", "secret", c.text), kSuccess) << c.text;
    EXPECT_EQ(wexalib().ProxySaveOnDisk(), c.save) << c.text;
  }
}

TEST_F(AppletProxyTest, MissingArgumentsSessionsAndLibraryAnswerErrors) {
  Begin();
  const std::string session = SessionArg(key_);
  const struct {
    std::string args;
    std::string result;
    std::string line;
  } cases[] = {
      {session + "<userPassword>p</userPassword><saveOnDisk>1</saveOnDisk>", kInvalidParameters,
       "Invalid argument for user name in setCredentialsForProxy"},
      {session + "<userName>u</userName><saveOnDisk>1</saveOnDisk>", kInvalidParameters,
       "Invalid argument for user password in setCredentialsForProxy"},
      {session + "<userName>u</userName><userPassword>p</userPassword>", kInvalidParameters,
       "Invalid argument for save on disk in setCredentialsForProxy"},
      {SessionArg("no-such-session") + "<userName>u</userName><userPassword>p</userPassword>"
           "<saveOnDisk>1</saveOnDisk>",
       kSessionNotFound, "Cannot find the session for key - no-such-session"},
  };
  for (const auto& c : cases) {
    TakeLog();
    // Calls Run directly because Set writes all three elements and cannot leave one out.
    EXPECT_EQ(Run("zemra_setCredentialsForProxy", c.args), c.result) << c.args;
    EXPECT_THAT(TakeLog(), Contains(Line("ERROR", c.line))) << c.args;
  }
  // Covers all the rows at once, and has to stand before the next Set, which does reach the
  // library.
  EXPECT_EQ(wexalib().CallCount(kCall), 0);

  wexalib().Fail(kCall, 12);
  EXPECT_EQ(Set("alice", "secret"), "<error>12</error>");
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "WEXAlib returned error: 12")));
}

// Takes a request down four paths: success, an error from the library, a password that is too
// long, and a missing argument. The log is read once at the end, so the checks cover the lines of
// all four.
TEST_F(AppletProxyTest, NoLogLineHoldsThePasswordOrTheUserName) {
  Begin();
  TakeLog();
  const std::string user = "proxy-user-7d3f";
  const std::string password = "pass-word-91c2";
  EXPECT_EQ(Set(user, password), kSuccess);
  wexalib().Fail(kCall, 5);
  EXPECT_EQ(Set(user, password), "<error>5</error>");
  // The password grows to 314 bytes but still begins with the original text, so the substring
  // check below would find it in a logged copy.
  EXPECT_EQ(Set(user, password + Repeat("x", 300)), kTooLong);
  EXPECT_EQ(Run("zemra_setCredentialsForProxy", SessionArg(key_) + "<userName>" + user +
                                                    "</userName><userPassword>" + password +
                                                    "</userPassword>"),
            kInvalidParameters);
  const std::vector<std::string> lines = TakeLog();
  // Shows that lines were really collected; the two negative checks below would also pass on an
  // empty list.
  EXPECT_THAT(lines, Contains(Line("INFO", "Authentication details set successfully")));
  EXPECT_THAT(lines, Not(Contains(HasSubstr(password))));
  EXPECT_THAT(lines, Not(Contains(HasSubstr(user))));
}

}  // namespace
