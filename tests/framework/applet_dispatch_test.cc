/*
 * Checks how an applet finds a handler by the message's name, runs it inside an autorelease pool
 * between two trace lines and returns the handler's text to the caller, who must free it. The
 * fixture registers the handlers, and Dispatch wraps each answer in Result so that it is freed.
 * TakeLog is called before a dispatch to drop earlier lines, so the comparison afterwards covers
 * that dispatch alone.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/applet.h"
#include "framework/logger.h"
#include "gtest/gtest.h"
#include "platform/autorelease_pool.h"
#include "tests/framework/log_capture.h"

namespace {

using Lines = std::vector<std::string>;

// The blocks come from malloc, so delete would be wrong. unique_ptr does not call this for null,
// which NullHandler returns.
struct FreeBlock {
  void operator()(char* block) const { free(block); }
};
using Result = std::unique_ptr<char, FreeBlock>;

int pools_seen_by_handler = -1;

char* FirstHandler(const MessageObject& message) {
  pools_seen_by_handler = kelvu::platform::LiveAutoreleasePools();
  Logger::getInstance()->logInfo("Handler", "running %s", message.message.c_str());
  return newAppletString("<result>first</result>");
}
char* SecondHandler(const MessageObject&) { return newAppletString("<result>second</result>"); }
char* NullHandler(const MessageObject&) { return nullptr; }

class AppletDispatchTest : public kelvu::test::LoggedTest {
 protected:
  AppletDispatchTest() {
    applet_.name = "KelvuNative";
    EXPECT_TRUE(applet_.registerAppletCallback("zemra_getEULA", FirstHandler));
    // A second registration under the same name also reports success, but the first handler stays
    // in force and the map does not grow.
    EXPECT_TRUE(applet_.registerAppletCallback("zemra_getEULA", SecondHandler));
    EXPECT_TRUE(applet_.registerAppletCallback("zemra_null", NullHandler));
  }

  Result Dispatch(const std::string& name) {
    MessageObject message;
    message.message = name;
    return Result(applet_.executeMethodWithMessage(message));
  }

  Applet applet_;
};

TEST_F(AppletDispatchTest, FirstHandlerRunsInsideAPoolBetweenTwoTraceLines) {
  int pools_before = kelvu::platform::LiveAutoreleasePools();
  TakeLog();
  Result result = Dispatch("zemra_getEULA");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result.get(), "<result>first</result>");
  // One pool more than before while the handler runs, and the old count again once the call is
  // over.
  EXPECT_EQ(pools_seen_by_handler, pools_before + 1);
  EXPECT_EQ(kelvu::platform::LiveAutoreleasePools(), pools_before);
  EXPECT_EQ(TakeLog(), (Lines{"[TRACE] KelvuNative - executeMethod - zemra_getEULA.",
                              "[INFO] Handler - running zemra_getEULA",
                              "[TRACE] KelvuNative - end executeMethod - zemra_getEULA."}));
  EXPECT_EQ(applet_.methods.size(), 2u);
}

TEST_F(AppletDispatchTest, NullResultIsPassedOn) { EXPECT_EQ(Dispatch("zemra_null"), nullptr); }

TEST_F(AppletDispatchTest, UnknownNamesGetTheNotFoundResult) {
  // Names must match exactly: case, a trailing blank and a leading blank each make a different
  // name.
  for (const char* name : {"Zemra_getEULA", "zemra_getEULA ", " zemra_getEULA", ""}) {
    SCOPED_TRACE(name);
    TakeLog();
    // No real count is negative, so -1 afterwards proves that FirstHandler did not run.
    pools_seen_by_handler = -1;
    Result result = Dispatch(name);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result.get(), "<error>Error method not found.</error>");
    EXPECT_EQ(pools_seen_by_handler, -1);
    EXPECT_EQ(TakeLog(), Lines{"[FATAL] KelvuNative - executeMethodWithMessage with " +
                               std::string(name) + ". NO method found with this name."});
  }
}

TEST_F(AppletDispatchTest, UnreadableMessageGetsTheNotFoundResult) {
  // The command element is never closed, so the registered name inside it is not used.
  MessageObject message("<command><message>zemra_getEULA</message>");
  Result result(applet_.executeMethodWithMessage(message));
  EXPECT_STREQ(result.get(), "<error>Error method not found.</error>");
}

TEST_F(AppletDispatchTest, NullRegistrationsAreRefused) {
  EXPECT_FALSE(applet_.registerAppletCallback(nullptr, FirstHandler));
  EXPECT_FALSE(applet_.registerAppletCallback("zemra_none", nullptr));
  EXPECT_EQ(applet_.methods.count("zemra_none"), 0u);
  EXPECT_EQ(applet_.methods.size(), 2u);
}

TEST(NewAppletStringTest, CopiesIntoAMallocBlock) {
  const char kText[] = "<success></success>";
  Result copy(newAppletString(kText));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), kText);
  EXPECT_STREQ(copy.get(), kText);
  // Both inputs give a block of their own that holds just the terminator, so the caller can free
  // either result in the same way.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    Result block(newAppletString(empty));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block.get()[0], '\0');
  }
}

}  // namespace
