#include "kelvunative/util_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "framework/console_user.h"
#include "gtest/gtest.h"
#include "platform/autorelease_pool.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"

namespace {

using kelvu::test::MakeFolders;
using kelvu::test::RunInChild;
using kelvu::test::TempMachine;
using kelvu::test::WriteFileText;

// The part that utilGetFenwyPath puts after the folder it chose; the slash at the end belongs to
// the answer.
constexpr char kDexlo[] = "/Tavrin/WEXA/Dexlo/";
// Accepts version 4 UUIDs in upper case: the third group starts with the version digit 4 and the
// fourth with 8, 9, A or B.
const std::regex kUuidPattern(
    "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// Runs `body` in a forked child and answers the text it returned; "child
// failed" when the child did not end normally.
std::string TextFromChild(const std::function<std::string()>& body,
                          bool drop_privileges) {
  int channel[2];
  // This text equals no expected answer, so a missing pipe fails the caller's comparison.
  if (pipe(channel) != 0) return "no pipe";
  int status = RunInChild(
      [&] {
        close(channel[0]);
        std::string text = body();
        // The child succeeds only if the whole text went out, so a cut-off answer is reported as a
        // failure and not compared. The parent starts reading after the child has ended, so the
        // text must fit into the pipe's buffer.
        return write(channel[1], text.data(), text.size()) ==
                       static_cast<ssize_t>(text.size())
                   ? 0
                   : 1;
      },
      drop_privileges);
  // While the parent holds a write end, the read loop below would never see the end of the data.
  close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  return status == 0 ? text : "child failed";
}

// "true <out>" or "false <out>" for a function with a string out-parameter.
std::string Answer(bool (*function)(std::string&), std::string out = "unchanged") {
  // The default text makes a failure that leaves out alone read "false unchanged"; anything stored
  // before the failure shows up in the comparison.
  bool ok = function(out);
  return (ok ? "true " : "false ") + out;
}

// Sets who is at the console of the test machine, as lines of KEY=value. A second call replaces
// the content, which lets one machine serve several rows.
void WriteSeat(const TempMachine& machine, const std::string& content) {
  std::string seats = machine.RootPath("/run/systemd/seats");
  ASSERT_TRUE(MakeFolders(seats));
  ASSERT_TRUE(WriteFileText(seats + "/seat0", content));
}

TEST(UtilStringTest, Conversions) {
  std::string out;
  ASSERT_TRUE(utilGetNativeStringFromInt(-5, out));
  EXPECT_EQ(out, "-5");
  // The smallest int has no positive counterpart, so a conversion that negates first would go
  // wrong here.
  ASSERT_TRUE(utilGetNativeStringFromInt(INT_MIN, out));
  EXPECT_EQ(out, std::to_string(INT_MIN));
  ASSERT_TRUE(utilGetNativeStringFromLong(0, out));
  EXPECT_EQ(out, "0");
  ASSERT_TRUE(utilGetNativeStringFromLong(LONG_MAX, out));
  EXPECT_EQ(out, std::to_string(LONG_MAX));
  ASSERT_TRUE(utilGetStringFromNativeString("caf\xc3\xa9", out));
  EXPECT_EQ(out, "caf\xc3\xa9");
  // A null array is accepted and gives an empty string, replacing the text of the previous call.
  ASSERT_TRUE(utilGetNativeStringFromArray(nullptr, out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(utilGetNativeStringFromString("text", out));
  EXPECT_EQ(out, "text");
}

TEST(UtilStringTest, StubsChangeNothing) {
  std::string out = "unchanged";
  EXPECT_TRUE(utilGetOSLanguage(out));
  EXPECT_EQ(out, "unchanged");
  // The path does not exist, so the success shows that the helper does not depend on the file.
  EXPECT_TRUE(utilFlushFileBuffers("/no/such/file"));
}

TEST(UtilStringTest, EachUuidIsNewAndUpperCase) {
  std::string first, second;
  ASSERT_TRUE(utilGetUUIDString(first));
  ASSERT_TRUE(utilGetUUIDString(second));
  EXPECT_TRUE(std::regex_match(first, kUuidPattern)) << first;
  EXPECT_TRUE(std::regex_match(second, kUuidPattern)) << second;
  EXPECT_NE(first, second);
}

TEST(UtilPoolTest, PoolsAreTokensThatCanBeReleased) {
  // The count covers the whole process, so the test compares with the value at its start rather
  // than with 0.
  int before = kelvu::platform::LiveAutoreleasePools();
  void* outer = utilGetPool();
  void* inner = utilGetPool();
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, outer);
  EXPECT_EQ(kelvu::platform::LiveAutoreleasePools(), before + 2);
  utilReleasePool(inner);
  utilReleasePool(outer);
  // Releasing null is allowed and must not lower the count.
  utilReleasePool(nullptr);
  EXPECT_EQ(kelvu::platform::LiveAutoreleasePools(), before);
}

TEST(UtilIdentityTest, RootAndAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "checks what root is told";
  EXPECT_TRUE(utilIsUserRoot());
  EXPECT_EQ(TextFromChild(
                [] {
                  return std::string(utilIsUserRoot() ? "root" : "user") +
                         (utilIsUserAdmin() ? " admin" : " plain");
                },
                true),
            "user plain");
}

TEST(UtilHomeTest, HomeFolderOverrideAndMissingHome) {
  TempMachine machine;
  EXPECT_EQ(Answer(util_getUserFolderPath), "true " + machine.home());
  EXPECT_EQ(Answer(utilGetUserFolderPath), "true " + machine.home());
  // A home of "/" is no home: the lookups fail rather than answer "/".
  setenv("KELVU_HOME", "/", 1);
  // The override is present but refused, and the out-parameter has to stay untouched.
  // utilGetFenwyPath fails with them, although other folders could be tried.
  EXPECT_EQ(Answer(util_getUserFolderPath), "false unchanged");
  EXPECT_EQ(Answer(utilGetUserFolderPath), "false unchanged");
  EXPECT_EQ(Answer(utilGetFenwyPath), "false unchanged");
}

TEST(UtilHomeTest, ConsoleUserHomeWithTheEffectiveUidSwitched) {
  if (geteuid() != 0) GTEST_SKIP() << "switching the effective user takes root";
  TempMachine machine;
  const std::string root_home = std::string("true ") + getpwuid(0)->pw_dir;
  const struct {
    const char* seat;
    std::string answer;
  } cases[] = {
      // Another console user: its home, looked up while running as it.
      {"ACTIVE_UID=65534\n", "true /nonexistent"},
      // The console user is the effective user: no switch.
      {"ACTIVE_UID=0\n", root_home},
      // A console user without a home: the lookup fails.
      {"ACTIVE_UID=3999999\n", "false unchanged"},
      // Nobody at the console: the effective user's home.
      {"IS_SEAT0=1\n", root_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seat);
    WriteSeat(machine, c.seat);
    EXPECT_EQ(TextFromChild(
                  [] {
                    unsetenv("KELVU_HOME");
                    std::string answer = Answer(utilGetUserFolderPath);
                    return answer + (geteuid() == 0 ? "" : " (uid not restored)");
                  },
                  false),
              c.answer);
  }
}

TEST(UtilHomeTest, ActingAsTheConsoleUserLeavesOtherThreadsAsTheyWere) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  EXPECT_EQ(TextFromChild(
                [] {
                  // The other thread exists before the switch, as a host's would.
                  std::promise<void> switched;
                  uid_t seen_elsewhere = 0;
                  std::thread other([&] {
                    switched.get_future().wait();
                    seen_elsewhere = geteuid();
                  });
                  bool acting = false;
                  {
                    const uid_t user = kelvu::test::kUnprivilegedUid;
                    const gid_t group = kelvu::test::kUnprivilegedGid;
                    kelvu::framework::ActingAsUser as_user(user, group);
                    acting = as_user.acting() && geteuid() == user && getegid() == group;
                    switched.set_value();
                    other.join();
                  }
                  return std::string(acting ? "acting" : "not acting") + ", other thread uid " +
                         std::to_string(seen_elsewhere) + ", afterwards uid " +
                         std::to_string(geteuid()) + " gid " + std::to_string(getegid());
                },
                false),
            "acting, other thread uid 0, afterwards uid 0 gid 0");
}

TEST(UtilHomeTest, RefusedSwitchGivesTheEffectiveUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "switching the effective user takes root";
  TempMachine machine;
  WriteSeat(machine, "ACTIVE_UID=0\n");
  EXPECT_EQ(TextFromChild(
                [] {
                  unsetenv("KELVU_HOME");
                  return Answer(utilGetUserFolderPath);
                },
                true),
            "true /nonexistent");
}

TEST(UtilFolderTest, MachineFoldersComeFromTheRoot) {
  TempMachine machine;
  EXPECT_EQ(Answer(utilGetApplicationsPath), "true " + machine.root() + "/Applications");
  EXPECT_EQ(Answer(utilGetVogarPath),
            "true " + machine.root() + "/Library/Application Support/Tavrin");
  // A root that is not an absolute path is refused, and both lookups fail without touching out.
  setenv("KELVU_ROOT", "relative", 1);
  EXPECT_EQ(Answer(utilGetApplicationsPath), "false unchanged");
  EXPECT_EQ(Answer(utilGetVogarPath), "false unchanged");
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The lookups ask the platform with the create flag set: a missing folder
// is made; one that cannot be made still answers its path.
TEST(UtilFolderTest, LookupsMakeTheirFolderWhenMissing) {
  TempMachine machine;
  const std::string home = machine.base() + "/homes/someone";
  setenv("KELVU_HOME", home.c_str(), 1);  // TempMachine restores it
  const std::string support = machine.root() + "/Library/Application Support";
  const struct {
    bool (*lookup)(std::string&);
    std::string answer;
    std::string made;
  } cases[] = {
      {utilGetApplicationsPath, machine.root() + "/Applications", machine.root() + "/Applications"},
      {utilGetVogarPath, support + "/Tavrin", support},
      {util_getUserFolderPath, home, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(Answer(c.lookup), "true " + c.answer);
    EXPECT_TRUE(IsFolder(c.made));
  }
  EXPECT_TRUE(machine.StoreFolderAsMade(""));

  const std::string blocked = machine.base() + "/blocked";
  ASSERT_TRUE(WriteFileText(blocked, ""));
  setenv("KELVU_HOME", (blocked + "/home").c_str(), 1);
  EXPECT_EQ(Answer(util_getUserFolderPath), "true " + blocked + "/home");
}

TEST(UtilFolderTest, FenwyPathFromDexloPathIsTheParent) {
  // The parent is worked out from the text alone. Slashes at the end and doubled ones do not count
  // as names, the root stays the root, and a bare name gives an empty text.
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/Users/u/Applications/Tavrin/WEXA/Dexlo/", "/Users/u/Applications/Tavrin/WEXA"},
      {"/a/b", "/a"},
      {"/a//b//", "/a"},
      {"/a", "/"},
      {"/", "/"},
      {"name", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_TRUE(utilGetFenwyPathFromDexloPath(c.path, out));
    EXPECT_EQ(out, c.parent) << c.path;
  }
}

TEST(UtilFolderTest, DisplayNameOfExistingPaths) {
  TempMachine machine;
  ASSERT_TRUE(MakeFolders(machine.home() + "/Docs"));
  // Success needs an existing path. The answer is the path with doubled and trailing slashes
  // removed, except for the root, whose single slash stays.
  const struct {
    std::string path;
    bool ok;
    std::string out;
  } cases[] = {
      {machine.home() + "//Docs/", true, machine.home() + "/Docs"},
      {"/", true, "/"},
      {machine.home() + "/Missing", false, "unchanged"},
      {"", false, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(utilGetDisplayNameForFolderPath(c.path, out), c.ok) << c.path;
    EXPECT_EQ(out, c.out) << c.path;
  }
}

TEST(UtilFolderTest, CreatableWritablePath) {
  TempMachine machine;
  const std::string home = machine.home();
  ASSERT_TRUE(MakeFolders(home + "/Existing"));
  ASSERT_TRUE(WriteFileText(home + "/file", "x"));
  ASSERT_EQ(chmod((home + "/file").c_str(), 0700), 0);
  // The answer is the nearest existing folder above the path, as the place where the missing part
  // could be made: none of "one/two/three" exists, so it is the home. Relative paths and an
  // unknown user after "~" are refused.
  const struct {
    const char* path;
    bool ok;
    std::string out;
  } cases[] = {
      {nullptr, false, "unchanged"},
      {"", false, "unchanged"},
      {"~/one/two/three", true, home},
      {"~", true, home},
      {"relative/missing", false, "unchanged"},
      {"~nosuchuser/x", false, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(utilIsCreatableWritablePath(c.path, out), c.ok) << (c.path ? c.path : "null");
    EXPECT_EQ(out, c.out) << (c.path ? c.path : "null");
  }
  // These paths are put together at run time, so the rows own them as strings; the table above
  // uses plain pointers to be able to hold null.
  const struct {
    std::string path;
    bool ok;
    std::string out;
  } absolute_cases[] = {
      {home + "/Existing/", true, home + "/Existing"},
      {home + "/Existing/new/deeper", true, home + "/Existing"},
      {home + "/file", true, home + "/file"},
      // Nothing can be made below a file.
      {home + "/file/below", false, "unchanged"},
  };
  for (const auto& c : absolute_cases) {
    std::string out = "unchanged";
    EXPECT_EQ(utilIsCreatableWritablePath(c.path.c_str(), out), c.ok) << c.path;
    EXPECT_EQ(out, c.out) << c.path;
  }
}

TEST(UtilFolderTest, CreatableWritablePathNeedsWriteAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's view";
  TempMachine machine;
  const std::string open_folder = machine.home() + "/open";
  ASSERT_TRUE(MakeFolders(open_folder, 0777));
  // The umask may have taken bits away when the folder was made, so the mode is set again
  // explicitly.
  ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
  // "missing" does not exist, so the decision falls to the home folder, which root owns and the
  // dropped user may not write.
  std::string closed = machine.home() + "/missing/folder";
  std::string writable = open_folder + "/missing/folder";
  EXPECT_EQ(TextFromChild(
                [&] {
                  std::string a = "unchanged", b = "unchanged";
                  bool closed_ok = utilIsCreatableWritablePath(closed.c_str(), a);
                  bool open_ok = utilIsCreatableWritablePath(writable.c_str(), b);
                  // Both results go into one text; the flags print as 0 and 1, so the expected
                  // start is "0unchanged 1".
                  return std::to_string(closed_ok) + a + " " + std::to_string(open_ok) + b;
                },
                true),
            "0unchanged 1" + open_folder);
}

// How a test machine is set up for a fenwy-path case. The home folder belongs
// to the unprivileged user; "Applications" (when read-only) and "Library"
// (when read-only) belong to root, "Library/Application Support" (when
// writable) to the unprivileged user.
struct FenwySetup {
  const char* name;
  // Set after the folders inside have been made, as the view the unprivileged user gets of its
  // home.
  mode_t home_mode;
  bool read_only_applications;
  const char* library;  // nullptr, "read-only" or "writable support folder"
  // When false, the machine's "/tmp" gets mode 0755, so the unprivileged user cannot make a folder
  // there.
  bool temporary_writable;
  const char* expected;  // a folder below the home, "tmp/<uuid>", or "none"
};

TEST(UtilFenwyPathTest, FirstAcceptableCandidate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's view";
  const uid_t user = kelvu::test::kUnprivilegedUid;
  const gid_t group = kelvu::test::kUnprivilegedGid;
  const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  // The first two rows show the preference: Applications wins while it can be made, then the
  // support folder, even though "/tmp" and the home are writable. The last rows close these, so
  // that a new UUID folder or nothing at all is left.
  const FenwySetup cases[] = {
      {"writable home", 0755, false, nullptr, true, "/Applications"},
      {"read-only Applications", 0755, true, "writable support folder", true,
       "/Library/Application Support"},
      {"read-only home", 0555, false, nullptr, true, "tmp/<uuid>"},
      {"only the home itself", 0755, true, "read-only", false, "/<uuid>"},
      {"nothing writable", 0555, false, nullptr, false, "none"},
  };
  for (const FenwySetup& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    const std::string home = machine.home();
    if (c.read_only_applications) {
      // Made by root and not handed over, so the user can neither write to it nor loosen its mode.
      ASSERT_TRUE(MakeFolders(home + "/Applications", 0555));
    }
    const std::string library = c.library != nullptr ? c.library : "";
    if (library == "read-only") {
      ASSERT_TRUE(MakeFolders(home + "/Library", 0555));
    }
    if (library == "writable support folder") {
      const std::string support = home + "/Library/Application Support";
      ASSERT_TRUE(MakeFolders(support));
      ASSERT_EQ(chown(support.c_str(), user, group), 0);
    }
    // Changes the owner of the home alone; what was made inside it keeps root as its owner unless
    // it was handed over above.
    ASSERT_EQ(chown(home.c_str(), user, group), 0);
    ASSERT_EQ(chmod(home.c_str(), c.home_mode), 0);
    if (!c.temporary_writable) {
      ASSERT_EQ(chmod(machine.RootPath("/tmp").c_str(), 0755), 0);
    }

    const std::string expected = c.expected;
    std::string pattern;
    if (expected == "none") {
      pattern = "false unchanged";
    } else if (expected == "tmp/<uuid>") {
      pattern = "true " + machine.RootPath("/tmp") + "/" + uuid + kDexlo;
    } else if (expected == "/<uuid>") {
      pattern = "true " + home + "/" + uuid + kDexlo;
    } else {
      pattern = "true " + home + expected + kDexlo;
    }
    // Permission bits do not hold root back, so the lookup has to run as the unprivileged user for
    // the setup to matter.
    std::string answer = TextFromChild([] { return Answer(utilGetFenwyPath); }, true);
    EXPECT_TRUE(std::regex_match(answer, std::regex(pattern))) << answer;
  }
}

TEST(UtilSelfPathTest, PlainExecutable) {
  char executable[PATH_MAX];
  // readlink does not end the text with a zero, so its length is used to build the string.
  ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
  ASSERT_GT(length, 0);
  std::string path(executable, static_cast<size_t>(length));
  if (path.find(".app/") != std::string::npos) GTEST_SKIP() << "built inside a bundle";
  std::string out;
  ASSERT_TRUE(utilGetSelfPath(out));
  // The folder of the program, without a slash at the end.
  EXPECT_EQ(out, path.substr(0, path.rfind('/')));
  ASSERT_TRUE(utilGetApplicationName(out));
  // The name of the test program as it is built; renaming the build target means changing this
  // text too.
  EXPECT_EQ(out, "framework_util_paths_test");
}

// Runs copies of this program from inside and below "Kit.app", where each
// copy checks its answers (KELVU_TEST_SELF_PATH and KELVU_TEST_APP_NAME tell
// it what to expect). Only a program in the bundle's Contents/MacOS belongs
// to the bundle; any other has its own folder as its bundle.
TEST(UtilSelfPathTest, InsideAnApplicationBundle) {
  const char* expected_path = getenv("KELVU_TEST_SELF_PATH");
  const char* expected_name = getenv("KELVU_TEST_APP_NAME");
  // Both variables are set only for a started copy. It checks its own answers and returns before
  // the part that makes copies, which would otherwise start further ones without end.
  if (expected_path != nullptr && expected_name != nullptr) {
    std::string out;
    ASSERT_TRUE(utilGetSelfPath(out));
    EXPECT_EQ(out, expected_path);
    ASSERT_TRUE(utilGetApplicationName(out));
    EXPECT_EQ(out, expected_name);
    return;
  }
  TempMachine machine;
  const std::string apps = machine.base() + "/Apps";
  // In the first row the answers are the folder that holds the bundle and the bundle's name. In
  // the others, a different folder in the bundle or one level deeper, they are the program's own
  // folder and its name "kit".
  const struct {
    std::string folder;  // where the copy "kit" runs from
    std::string self_path;
    const char* name;
  } cases[] = {
      {apps + "/Kit.app/Contents/MacOS", apps, "Kit.app"},
      {apps + "/Kit.app/bin", apps + "/Kit.app/bin", "kit"},
      {apps + "/Kit.app/Contents/Helpers", apps + "/Kit.app/Contents/Helpers", "kit"},
      {apps + "/Kit.app/Contents/MacOS/tools", apps + "/Kit.app/Contents/MacOS/tools", "kit"},
  };
  const std::string program = kelvu::test::ReadFileText("/proc/self/exe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(MakeFolders(c.folder));
    const std::string copy = c.folder + "/kit";
    ASSERT_TRUE(WriteFileText(copy, program));
    // The copy needs the execute permission before execl can start it.
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    int status = RunInChild(
        [&] {
          setenv("KELVU_TEST_SELF_PATH", c.self_path.c_str(), 1);
          setenv("KELVU_TEST_APP_NAME", c.name, 1);
          // Replaces the child with the copy, which takes over the variables set just before. The
          // filter limits it to this one test.
          execl(copy.c_str(), copy.c_str(),
                "--gtest_filter=UtilSelfPathTest.InsideAnApplicationBundle", nullptr);
          // Reached only when execl failed; the status is not 0, so the check below reports it.
          return 127;
        },
        false);
    // The copy's exit status is that of its own test run: 0 if its checks passed. A failure in the
    // copy thus fails this row.
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
