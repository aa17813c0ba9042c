// The workflow applet's entry points and applet object, driven as a host
// drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/applet_fixture.h"
#include "tests/support/planted_files.h"

namespace {

using kelvu::test::AppletHost;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// These tests start the applet through host_ with chosen load data, send it commands and compare
// the answers and log lines with exact texts. The workflow library is looked up when a command
// needs it and not once at the start, so a test may install it after starting and see the next
// zemra_openSession succeed. Reading the log also empties it, so tests call TakeLog before the
// step whose lines they want to see alone.
constexpr char kNotFound[] = "<error>Error method not found.</error>";
// The same line is expected when the file is absent and when a root host refuses to load it.
constexpr char kLibraryMissing[] =
    "tavrin_wexalib dll/dylib is either missing or corrupted. Reinstalling the \"Pelaro\" "
    "might solve the problem.";

class AppletEntryPointsTest : public kelvu::test::AppletTest {
 protected:
  // Takes the whole log and keeps the warnings in order; lines of other levels are gone for later
  // TakeLog calls.
  std::vector<std::string> TakeWarnings() {
    std::vector<std::string> warnings;
    for (const std::string& line : TakeLog()) {
      if (line.starts_with("[WARN] ")) warnings.push_back(line);
    }
    return warnings;
  }
};

// The applet is started again for each case with no Finalize between, and answers 1 even when the
// load data is missing or unreadable. "<loadData/>" is valid XML without any of the three parts,
// so it gives all three warnings.
TEST_F(AppletEntryPointsTest, StartUpWarnsAboutEachMissingPartOfTheLoadData) {
  struct Case {
    std::optional<std::string> load_data;
    std::vector<std::string> warnings;
  };
  const std::string dir = applet_dir_;
  const std::vector<Case> cases = {
      {std::nullopt, {"No load data specified. The applet may not work properly"}},
      {"<CommandLineArguments><appletID>", {"Load data is not a valid xml. The applet may not "
                                            "work properly"}},
      {AppletHost::LoadData({std::nullopt, "1.0", dir}),
       {"Could not fetch Applet ID not present from load data"}},
      {AppletHost::LoadData({"id", std::nullopt, dir}),
       {"Could not fetch Applet Version from load data"}},
      {AppletHost::LoadData({"id", "1.0", std::nullopt}),
       {"Could not fetch Applet Directory from load data"}},
      {"<loadData/>",
       {"Could not fetch Applet ID not present from load data",
        "Could not fetch Applet Version from load data",
        "Could not fetch Applet Directory from load data"}},
      {AppletHost::LoadData({"id", "1.0", dir}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load_data.value_or("(null)"));
    EXPECT_EQ(host_.Initialize(c.load_data), 1);
    std::vector<std::string> expected;
    for (const std::string& warning : c.warnings) expected.push_back(Line("WARN", warning));
    std::vector<std::string> warnings = TakeWarnings();
    // The first start also warns that there is no local media database.
    std::erase(warnings, Line("WARN", "Error in mdbOpenSessionNoCreate 8"));
    // Compares number and order too, so an unexpected extra warning fails the case.
    EXPECT_THAT(warnings, ElementsAreArray(expected));
  }
  // The start-up lines name the level that the trace marker sets.
  EXPECT_THAT(TakeLog(), IsEmpty());
  // TakeWarnings threw away the INFO lines of the starts above, so one more start is needed to
  // look for the level line.
  host_.Initialize(std::nullopt);
  EXPECT_THAT(TakeLog(), Contains(Line("INFO", "Logging Level verbosity Set  to 6")));
}

TEST_F(AppletEntryPointsTest, CommandsRunBeforeAnyStartAndUnknownOnesAreNotFound) {
  // The raw entry points are used here because the test passes a null message and checks the
  // freeing of each answer itself.
  const kelvu::host::AppletEntryPoints& entry = host_.entry_points();
  // Null, empty and unreadable texts, unknown names and names that differ
  // from a command's only in letter case or a blank.
  std::vector<const char*> unknown = {nullptr, "", "<command><message>", "not xml"};
  // unknown keeps pointers into these strings, so the vector must stay unchanged and outlive the
  // loop over them.
  const std::vector<std::string> commands = {
      AppletHost::Command("zemra_nope", ""), AppletHost::Command("Zemra_getEULA", ""),
      AppletHost::Command("zemra_getEULA ", "")};
  for (const std::string& command : commands) unknown.push_back(command.c_str());
  for (const char* message : unknown) {
    char* result = entry.process(message);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, kNotFound) << (message != nullptr ? message : "(null)");
    // The answer belongs to the caller until it is handed back here, so it is compared first.
    // Freeing a real answer gives 1, freeing null gives 0.
    EXPECT_EQ(entry.free_memory(result), 1);
  }
  EXPECT_EQ(entry.free_memory(nullptr), 0);

  // Without arguments or a start these commands may answer any error of their own; only the
  // "method not found" answer would mean that the name is unknown.
  for (const char* name : {"zemra_openSession", "zemra_closeSession", "zemra_getEULA",
                           "zemra_getEULALocaleList", "zemra_setEULA", "zemra_launchApplication",
                           "zemra_getMediaBranding", "zemra_getDirectoryTokens",
                           "zemra_setCredentialsForProxy"}) {
    EXPECT_NE(Run(name, ""), kNotFound) << name;
  }
  EXPECT_EQ(Run("zemra_getEULA", "<session>none</session>"), kSessionNotFound);
}

TEST_F(AppletEntryPointsTest, FinalizeWorksWithOrWithoutAStart) {
  EXPECT_EQ(host_.Finalize(), 0);
  StartWithWexalib();
  EXPECT_NE(Open(), "");
  // The session opened above was never closed, and finalizing must still answer 0. The second call
  // finds nothing started and answers the same.
  EXPECT_EQ(host_.Finalize(), 0);
  EXPECT_EQ(host_.Finalize(), 0);
  // A later start makes a new applet object that works as the first did.
  Start(applet_dir_);
  EXPECT_NE(Open(), "");
}

TEST_F(AppletEntryPointsTest, MissingWorkflowLibraryIsLookedForAgainAtEachLookup) {
  Start(applet_dir_);
  TakeLog();
  // Two rounds show that a failed lookup is not remembered: each attempt logs the missing library
  // again, exactly once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Run("zemra_openSession", ""), kOpenFailed);
    std::vector<std::string> lines = TakeLog();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Line("ERROR", kLibraryMissing)), 1);
    EXPECT_THAT(lines, Contains(Line("FATAL", "CreateWEXARef function not found in wexalib")));
  }
  // The applet is not restarted; the next command finds the library by itself.
  InstallWexalib();
  EXPECT_NE(Open(), "");
  EXPECT_NE(Open(), "");
  EXPECT_THAT(TakeLog(), Not(Contains(Line("ERROR", kLibraryMissing))));
  // One live reference for each of the two sessions still open.
  EXPECT_EQ(wexalib().LiveRefCount(), 2);
}

// The library is appletDIR followed by "/tavrin_wexalib.dylib": a relative
// folder counts from the current folder, an empty one names
// "/tavrin_wexalib.dylib".
TEST_F(AppletEntryPointsTest, WorkflowLibraryPathIsTheFolderAndTheFileName) {
  InstallWexalib();
  // Given a null buffer, getcwd allocates one, which is freed at the end of the test. The current
  // folder belongs to the whole process, so it is restored for the tests that follow.
  char* saved = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(machine_.base().c_str()), 0);
  const std::string base = machine_.base();
  // Leaves the current folder and comes back into it: for a base of "/x/m" this is "../m/applet".
  const std::string around = "../" + base.substr(base.rfind('/') + 1) + "/applet";
  for (const std::string& dir : {std::string("applet"), std::string("./applet"), around}) {
    Start(dir);
    TakeLog();
    EXPECT_NE(Open(), "") << '"' << dir << '"';
    EXPECT_THAT(TakeLog(), Not(Contains(Line("ERROR", kLibraryMissing)))) << '"' << dir << '"';
    // Ends this applet object, so that the next spelling of the folder is tried by a new one.
    host_.Finalize();
  }
  ASSERT_EQ(chdir(applet_dir_.c_str()), 0);
  Start(".");
  EXPECT_NE(Open(), "");
  host_.Finalize();
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
  // No such file at the top of this machine.
  if (access("/" KELVU_WEXALIB_FILE_NAME, F_OK) != 0) {
    Start("");
    TakeLog();
    EXPECT_EQ(Run("zemra_openSession", ""), kOpenFailed);
    EXPECT_THAT(TakeLog(), Contains(Line("ERROR", kLibraryMissing)));
  }
}

// A root host runs no workflow library that another user could change.
TEST_F(AppletEntryPointsTest, RootLoadsOnlyAWorkflowLibraryThatNobodyElseCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "the check applies to root only";
  // Mode 01777 lets every user add files to the folder, while the sticky bit keeps them from
  // removing those of others.
  ASSERT_EQ(chmod(applet_dir_.c_str(), 01777), 0);
  ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_WEXALIB_PATH, wexalib_path_, 0644));
  Start(applet_dir_);
  TakeLog();
  EXPECT_EQ(Run("zemra_openSession", ""), kOpenFailed);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", kLibraryMissing)));

  // Root's own copy, in a folder only root can change, is loaded.
  ASSERT_EQ(unlink(wexalib_path_.c_str()), 0);
  // The folder must lose its open mode as well: a library of root's own is accepted here only in a
  // folder that others cannot write to.
  ASSERT_EQ(chmod(applet_dir_.c_str(), 0755), 0);
  InstallWexalib();
  EXPECT_NE(Open(), "");
}

// call names the library function made to fail and command the message that reaches it. The code
// passes unchanged into the answer, so 5 gives "<error>5</error>" and -3 gives
// "<error>-3</error>".
TEST_F(AppletEntryPointsTest, WorkflowLibraryCodesBecomeErrorResults) {
  StartWithWexalib();
  const std::string key = Open();
  ASSERT_NE(key, "");
  struct Case {
    const char* call;
    int code;
    const char* command;
    std::string args;
    const char* result;
  };
  // The order matters: both cases use one key, so the second also shows that a close that failed
  // leaves the session usable.
  const Case cases[] = {
      {"ReleaseRef", 5, "zemra_closeSession", SessionArg(key) + "<commit>1</commit>",
       "<error>5</error>"},
      {"Set_Eula", -3, "zemra_setEULA", SessionArg(key) + "<locale>en_US</locale>",
       "<error>-3</error>"},
  };
  for (const Case& c : cases) {
    TakeLog();
    // Set before the command runs, since the library call happens inside it.
    wexalib().Fail(c.call, c.code);
    EXPECT_EQ(Run(c.command, c.args), c.result);
    EXPECT_THAT(TakeLog(),
                Contains(Line("ERROR", "WEXAlib returned error: " + std::to_string(c.code))));
  }
}

}  // namespace
