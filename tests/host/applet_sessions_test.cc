// Workflow sessions: zemra_openSession and zemra_closeSession with the
// stand-in workflow library, driven as a host drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/applet_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

constexpr char kNoCommitTag[] = "No tag for commit status. Information would not be commited";

class AppletSessionsTest : public kelvu::test::AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    StartWithWexalib();
  }

  // `more` is markup placed after the session element. The default asks for a commit; an empty
  // string leaves the commit element out altogether.
  std::string Close(const std::string& key, const std::string& more = "<commit>1</commit>") {
    return Run("zemra_closeSession", SessionArg(key) + more);
  }

  // The key that the latest open logged, found or not.
  static std::string LoggedKey(const std::vector<std::string>& lines) {
    static const std::regex kKeyLine(R"(\[INFO\] KelvuNative - zemra_openSession Session key : (.*))");
    std::string key;
    std::smatch match;
    for (const std::string& line : lines) {
      if (std::regex_match(line, match, kKeyLine)) key = match[1].str();
    }
    return key;
  }
};

// Closes the newer session first, to show that this releases one reference and leaves the older
// session usable.
TEST_F(AppletSessionsTest, EachOpenGetsItsOwnKeyAndReference) {
  const std::string first = Open();
  const std::string second = Open("");
  ASSERT_NE(first, "");
  ASSERT_NE(second, "");
  EXPECT_NE(first, second);
  EXPECT_EQ(wexalib().LiveRefCount(), 2);

  EXPECT_EQ(Close(second), Closed(second));
  EXPECT_EQ(wexalib().LiveRefCount(), 1);
  EXPECT_EQ(Close(first), Closed(first));
  EXPECT_EQ(wexalib().LiveRefCount(), 0);
  EXPECT_EQ(Close(first), kSessionNotFound) << "a closed session is gone";
}

// The key is logged even when the open fails, which lets the test try to close that key and see
// that no session was stored under it.
TEST_F(AppletSessionsTest, FailedOpensLeaveNoSession) {
  struct Case {
    const char* call;
    long code;
    const char* fatal;
  };
  // Each code is the value the library call returns on failure: 0 is a null reference, and -1 is
  // an id that counts as invalid.
  const Case cases[] = {
      {"CreateRef", 0, "WEXALibCreateRef function returned null"},
      {"GetRefID", -1, "WEXALibGetRefID function returned -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TakeLog();
    wexalib().Fail(c.call, c.code);
    // Taken before the open, because the count is compared again after both the failed open and
    // the attempted close.
    const int releases = wexalib().CallCount("ReleaseRef");
    EXPECT_EQ(Run("zemra_openSession", "<appName>Pelaro</appName>"), kOpenFailed);
    std::vector<std::string> lines = TakeLog();
    EXPECT_THAT(lines, Contains(Line("FATAL", c.fatal)));
    const std::string key = LoggedKey(lines);
    ASSERT_NE(key, "");
    EXPECT_EQ(Close(key), kSessionNotFound);
    EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "Cannot find the session for key - " + key)));
    EXPECT_EQ(wexalib().CallCount("ReleaseRef"), releases) << "the reference is not released";
  }
  // Only -1 is an invalid id.
  wexalib().Fail("GetRefID", -2);
  EXPECT_NE(Open(), "");
}

// The product name prefixes the session's log lines; arguments that cannot
// be read do not stop the open.
TEST_F(AppletSessionsTest, OpenTakesTheProductNameWhenThereIsOne) {
  struct Case {
    std::string command;
    // The product name followed by " : ". An empty appName element still gives " : ", while a
    // missing one gives no prefix at all.
    std::string prefix;
    // Empty when the row expects no particular line from the open; the log is then not checked at
    // that point.
    std::optional<std::string> line;
  };
  const std::string open = "<command><message>zemra_openSession</message>";
  const std::vector<Case> cases = {
      {open + "<xmlData><zemraArgs><appName>Pelaro</appName></zemraArgs></xmlData></command>",
       "Pelaro : ", std::nullopt},
      {open + "<xmlData><zemraArgs><appName/></zemraArgs></xmlData></command>", " : ",
       std::nullopt},
      {open + "<xmlData><zemraArgs/></xmlData></command>", "",
       Line("DEBUG", "Product Name not specified in data")},
      {open + "<xmlData>not xml</xmlData></command>", "", Line("ERROR", "xml data is not valid")},
      {open + "</command>", "", Line("ERROR", "xml data is not valid")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TakeLog();
    const std::string result = host_.Process(c.command).value_or("(null)");
    const std::string key = SessionKeyOf(result);
    ASSERT_NE(key, "") << result;
    if (c.line) {
      EXPECT_THAT(TakeLog(), Contains(*c.line));
    }
    // Serves as a probe: setting the EULA without a LEID succeeds but logs a warning, and that
    // warning carries the prefix stored with the session.
    EXPECT_EQ(Run("zemra_setEULA", SessionArg(key) + "<locale>en_US</locale>"),
              "<success></success>");
    EXPECT_THAT(TakeLog(), Contains(Line("WARN", c.prefix + "Cannot find the LEID in the data")));
  }
}

// A key must match in full. The rows try the real key with one character added and its first 8
// characters alone, and neither finds the session.
TEST_F(AppletSessionsTest, CloseNeedsAValidRequestAndAKnownSession) {
  const std::string key = Open();
  ASSERT_NE(key, "");
  struct Case {
    std::string command;
    const char* result;
    std::string line;
  };
  const std::string close = "<command><message>zemra_closeSession</message>";
  const std::vector<Case> cases = {
      {close + "</command>", kInvalidParameters, "xml data is not valid"},
      {close + "<xmlData><zemraArgs/></xmlData></command>", kSessionNotFound,
       "No session specified in data"},
      {close + "<xmlData><zemraArgs><session>" + key + "x</session></zemraArgs></xmlData>" +
           "</command>",
       kSessionNotFound, "Cannot find the session for key - " + key + "x"},
      {close + "<xmlData><zemraArgs><session>" + key.substr(0, 8) + "</session></zemraArgs>" +
           "</xmlData></command>",
       kSessionNotFound, "Cannot find the session for key - " + key.substr(0, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TakeLog();
    // Process returns an optional, so having no answer at all would fail this comparison too.
    EXPECT_EQ(host_.Process(c.command), c.result);
    EXPECT_THAT(TakeLog(), Contains(Line("ERROR", c.line)));
  }
  // None of the refused requests got as far as the library, and the close below shows that the
  // session survived them.
  EXPECT_EQ(wexalib().CallCount("ReleaseRef"), 0);
  EXPECT_EQ(Close(key), Closed(key));
}

// Only the exact text "1" is passed on as 1. "true" and an empty element give 0 silently, since
// the tag is there; the warning is kept for a missing tag.
TEST_F(AppletSessionsTest, OnlyACommitOfOneCommits) {
  struct Case {
    const char* commit;
    int passed;
    bool warned;
  };
  const Case cases[] = {
      {"<commit>1</commit>", 1, false},
      {"<commit>true</commit>", 0, false},
      {"<commit>0</commit>", 0, false},
      {"<commit/>", 0, false},
      {"", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commit);
    // Every row needs a session of its own, because the close succeeds even when nothing is
    // committed.
    const std::string key = Open();
    ASSERT_NE(key, "");
    TakeLog();
    EXPECT_EQ(Close(key, c.commit), Closed(key));
    EXPECT_EQ(wexalib().LastCommit(), c.passed);
    std::vector<std::string> lines = TakeLog();
    if (c.warned) {
      EXPECT_THAT(lines, Contains(Line("WARN", kNoCommitTag)));
    } else {
      EXPECT_THAT(lines, Not(Contains(Line("WARN", kNoCommitTag))));
    }
  }
}

// The session may be dropped only after the library has released its reference. If it went first,
// the second close could not find it and the reference would stay live.
TEST_F(AppletSessionsTest, FailedReleaseKeepsTheSessionForAnotherClose) {
  const std::string key = Open();
  ASSERT_NE(key, "");
  wexalib().Fail("ReleaseRef", 5);
  EXPECT_EQ(Close(key), "<error>5</error>");
  EXPECT_EQ(wexalib().LiveRefCount(), 1);
  // The wording is the proof: an EULA error means the session was found, whereas a lost session
  // would answer kSessionNotFound.
  EXPECT_EQ(Run("zemra_getEULA", SessionArg(key) + "<locale>en_US</locale>"),
            "<error>Error in getting EULA</error>")
      << "the session is still there";
  EXPECT_EQ(Close(key), Closed(key));
  // Counts the failed release as well as the one that worked.
  EXPECT_EQ(wexalib().CallCount("ReleaseRef"), 2);
  EXPECT_EQ(wexalib().LiveRefCount(), 0);
  EXPECT_EQ(Close(key), kSessionNotFound);
}

// Sessions outlive the applet object, but their references belong to the
// workflow library that was unloaded with it: after a new start they are
// never handed to the library again.
TEST_F(AppletSessionsTest, SessionsOfAnEarlierStartAreNotFound) {
  const std::string stale = Open();
  ASSERT_NE(stale, "");
  // Finalize comes before the new start without closing the session, which leaves its key behind
  // as a stale one.
  ASSERT_EQ(host_.Finalize(), 0);
  Start(applet_dir_);
  const std::string fresh = Open();
  ASSERT_NE(fresh, "");
  TakeLog();
  for (const char* command : {"zemra_closeSession", "zemra_setEULA", "zemra_getEULA",
                              "zemra_getEULALocaleList"}) {
    // One argument list serves all four commands; the stale session is refused before the rest of
    // it matters.
    EXPECT_EQ(Run(command, SessionArg(stale) + "<locale>en_US</locale>"), kSessionNotFound) << command;
  }
  EXPECT_THAT(TakeLog(),
              Contains(Line("ERROR", "The session for key - " + stale +
                                         " was opened before the applet was restarted")));
  // Must be checked before the fresh session is closed, as that close makes a real release.
  EXPECT_EQ(wexalib().CallCount("ReleaseRef"), 0);
  EXPECT_EQ(wexalib().CallCount("Set_Eula"), 0);
  EXPECT_EQ(Close(fresh), Closed(fresh));
}

}  // namespace
