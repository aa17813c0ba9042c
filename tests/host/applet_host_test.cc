// kelvu::test::AppletHost, against a minimal applet library
// (host_fake_applet) and libraries that are no applets.

#include "tests/support/applet_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kelvu::test::AppletHost;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A failed load does not throw: the object is still made, and loaded() and error() tell what
// happened.
TEST(AppletHostTest, MissingLibraryIsNotLoadedAndNamed) {
  AppletHost host("/nonexistent/libapplet.so");
  EXPECT_FALSE(host.loaded());
  EXPECT_THAT(host.error(), HasSubstr("cannot load /nonexistent/libapplet.so"));
}

TEST(AppletHostTest, LibraryWithoutEntryPointsIsNotLoaded) {
  // The workflow library does load, so this is a different failure from a missing file. The
  // message names all four absent entry points, not just the first.
  AppletHost host(KELVU_WEXALIB_PATH);
  EXPECT_FALSE(host.loaded());
  EXPECT_THAT(host.error(), HasSubstr("missing entry points initializeApplet, processMessage, "
                                      "freeMemory, finalizeApplet"));
}

TEST(AppletHostTest, DrivesTheEntryPointsAndKeepsHostMessages) {
  AppletHost host(KELVU_FAKE_APPLET_PATH);
  ASSERT_TRUE(host.loaded()) << host.error();
  // The brackets in the id show that LoadData escapes its values, and the absent folder shows that
  // a missing value leaves out its whole element.
  EXPECT_EQ(host.Initialize(AppletHost::LoadData({"id<1>", "2.0", std::nullopt})), 1);
  EXPECT_EQ(host.Initialize(std::nullopt), 1);
  EXPECT_THAT(host.host_messages(),
              ElementsAre("<loadData><CommandLineArguments><appletID>id&lt;1&gt;</appletID>"
                          "<appletVersion>2.0</appletVersion></CommandLineArguments></loadData>",
                          "<loadData>(null)</loadData>"));
  // Messages pile up until they are cleared; without this the last check would also find the two
  // from Initialize.
  host.ClearHostMessages();

  EXPECT_EQ(host.Process(AppletHost::Command("zemra_openSession", "")),
            "<result><session>fake-session-1</session></result>");
  EXPECT_EQ(host.Process(AppletHost::Command("zemra_getEULA", "<locale>en_US</locale>")),
            "<echo><command><message>zemra_getEULA</message><xmlData><zemraArgs>"
            "<locale>en_US</locale></zemraArgs></xmlData></command></echo>");
  EXPECT_EQ(host.Process(""), "<echo></echo>");
  // Called directly, since Process gives no way to pass a null pointer to it.
  EXPECT_EQ(host.entry_points().free_memory(nullptr), 0);

  EXPECT_EQ(host.Finalize(), 0);
  EXPECT_THAT(host.host_messages(), ElementsAre("<finalized/>"));
}

}  // namespace
