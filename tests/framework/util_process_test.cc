#include "kelvunative/util_process.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/util_process_internal.h"
#include "gtest/gtest.h"
#include "kelvunative/ostrel_locks.h"
#include "tests/framework/log_capture.h"
#include "tests/support/files.h"
#include "tests/support/notification_listener.h"
#include "tests/support/program_record.h"
#include "tests/support/run_as.h"

namespace {

using kelvu::test::EndRecorder;
using kelvu::test::HasRecord;
using kelvu::test::InstallRecorder;
using kelvu::test::InstallRecorderBundle;
using kelvu::test::MakeFolders;
using kelvu::test::ProgramRecord;
using kelvu::test::WaitForRecord;
using Lines = std::vector<std::string>;

constexpr char kOpenerUrl[] = "KELVU_TEST_OPEN_URL";

// The opener's exit status when the system ignored its set-user-id bit (a
// nosuid file system, or no_new_privs), so that it runs unprivileged.
constexpr int kOpenerNotElevated = 77;

// Started with kOpenerUrl in its environment (as the set-user-id opener of
// the test below), this program only hands that URL to utilOpenURL and ends
// with 0 when the handler took it, 1 otherwise.
[[maybe_unused]] const bool kRunsAsOpener = [] {
  if (const char* url = getenv(kOpenerUrl)) {
    if (getauxval(AT_SECURE) == 0) _exit(kOpenerNotElevated);
    _exit(utilOpenURL(url) ? 0 : 1);
  }
  return false;
}();

std::string Line(const char* level, const std::string& text) {
  return std::string("[") + level + "] Native-Utils - " + text;
}

// Sets an environment variable for the object's life.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Unsets the variable for the object's life.
  ScopedSetting(const char* name, std::nullptr_t) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    unsetenv(name);
  }
  ~ScopedSetting() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class UtilProcessTest : public kelvu::test::LoggedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeFolders(bin_)); }

  // A recorder at bin/<name>; its path.
  std::string Program(const std::string& name) {
    const std::string path = bin_ + "/" + name;
    EXPECT_TRUE(InstallRecorder(path)) << path;
    return path;
  }

  // The record of the started recorder, which is then ended.
  static ProgramRecord RecordOf(const std::string& program) {
    std::optional<ProgramRecord> record = WaitForRecord(program);
    EndRecorder(program);
    if (!record) ADD_FAILURE() << "no record of " << program;
    return record.value_or(ProgramRecord{-1, -1, -1, {}});
  }

  const std::string bin_ = machine_.base() + "/bin";
};

TEST_F(UtilProcessTest, NothingToStartAnswersFalseWithoutALogLine) {
  const std::string program = Program("tool");
  const std::string missing = bin_ + "/missing";
  const std::string with_nul = program + std::string(1, '\0') + "x";
  const struct {
    std::string path;
    std::vector<std::string> arguments;
  } cases[] = {
      {"", {}}, {missing, {}}, {with_nul, {}}, {program, {"a", std::string("b\0c", 3)}},
  };
  for (const auto& c : cases) {
    for (bool front : {false, true}) {
      EXPECT_FALSE(utilCreateProcess(c.path, c.arguments, front)) << c.path << front;
    }
  }
  EXPECT_FALSE(utilLaunchApplication(""));
  EXPECT_FALSE(utilLaunchApplication(missing));
  EXPECT_EQ(TakeLog(), Lines());
  EXPECT_FALSE(HasRecord(program));
}

TEST_F(UtilProcessTest, TaskGetsEachArgumentAsItIsAndIsDetached) {
  const std::string program = Program("tool");
  const std::string shell_words = "$(touch " + bin_ + "/pwned); *";
  const std::vector<std::string> arguments = {"one", "two words", "", shell_words};
  ASSERT_TRUE(utilCreateProcess(program, arguments, false));
  ProgramRecord record = RecordOf(program);
  EXPECT_EQ(record.argv, (Lines{program, "one", "two words", "", shell_words}));
  EXPECT_NE(record.parent, getpid());  // left to init: nothing to collect here
  EXPECT_EQ(record.session, getsid(0));
  EXPECT_NE(access((bin_ + "/pwned").c_str(), F_OK), 0);
  EXPECT_EQ(TakeLog(), (Lines{Line("DEBUG", "Launch Process at path " + program),
                              Line("DEBUG", "Launch Process With Arg 0 : one"),
                              Line("DEBUG", "Launch Process With Arg 1 : two words"),
                              Line("DEBUG", "Launch Process With Arg 2 : "),
                              Line("DEBUG", "Launch Process With Arg 3 : " + shell_words),
                              Line("INFO", "Launch Process With Task ")}));

  ASSERT_TRUE(utilLaunchApplication(program));
  EXPECT_EQ(RecordOf(program).argv, Lines{program});
  EXPECT_EQ(TakeLog(), Lines());
}

TEST_F(UtilProcessTest, BringToFrontLaunchesAnApplicationInASessionOfItsOwn) {
  const std::string executable = Program("tool");
  const std::string bundle = machine_.base() + "/Apps/Viewer.app";
  const std::string bundle_program = InstallRecorderBundle(bundle);
  ASSERT_NE(bundle_program, "");
  const struct {
    std::string path;
    std::string program;
  } cases[] = {{executable, executable}, {bundle, bundle_program}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(utilCreateProcess(c.path, {"--flag"}, true));
    ProgramRecord record = RecordOf(c.program);
    EXPECT_EQ(record.argv, (Lines{c.program, "--flag"}));
    EXPECT_EQ(record.session, record.pid);
    EXPECT_EQ(TakeLog(), (Lines{Line("DEBUG", "Launch Process at path " + c.path),
                                Line("DEBUG", "Launch Process With Arg 0 : --flag")}));
  }
}

TEST_F(UtilProcessTest, WhatCannotBeStartedAnswersFalse) {
  const std::string folder = machine_.base() + "/folder";
  const std::string empty_bundle = machine_.base() + "/Empty.app";
  const std::string text_file = bin_ + "/notes";
  ASSERT_TRUE(MakeFolders(folder));
  ASSERT_TRUE(MakeFolders(empty_bundle));
  ASSERT_TRUE(kelvu::test::WriteFileText(text_file, "not a program"));
  for (const std::string& path : {folder, empty_bundle, text_file}) {
    for (bool front : {false, true}) {
      EXPECT_FALSE(utilCreateProcess(path, {}, front)) << path << front;
      // A failed launch of an application is final; only a task is tried
      // without bringToFront.
      Lines expected = {Line("DEBUG", "Launch Process at path " + path)};
      if (!front) expected.push_back(Line("INFO", "Launch Process With Task "));
      EXPECT_EQ(TakeLog(), expected);
    }
    EXPECT_FALSE(utilLaunchApplication(path)) << path;
  }
}

// A path that resolves to more than PATH_MAX bytes through a link cannot be
// referred to for a launch, but can be started as a task.
TEST_F(UtilProcessTest, PathThatCannotBeResolvedIsStartedAsATaskAndBroughtToTheFront) {
  const std::string segment(200, 'd');
  const std::string deep = machine_.base() + "/deep";
  std::string target = deep;
  ASSERT_TRUE(MakeFolders(deep));
  int folder = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < 21 && folder >= 0; ++level) {
    ASSERT_EQ(mkdirat(folder, segment.c_str(), 0755), 0);
    int next = openat(folder, segment.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    if (level < 19) target += "/" + segment;
  }
  ASSERT_GE(folder, 0);
  close(folder);
  const std::string link = machine_.base() + "/l";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string program = link + "/" + segment + "/" + segment + "/tool";
  ASSERT_TRUE(InstallRecorder(program));

  ASSERT_TRUE(utilCreateProcess(program, {}, true));
  ProgramRecord record = RecordOf(program);
  EXPECT_EQ(record.argv, Lines{program});
  const std::string pid = std::to_string(record.pid);
  EXPECT_EQ(TakeLog(),
            (Lines{Line("DEBUG", "Launch Process at path " + program),
                   Line("WARN", "Launch Process get FSRef  ErrorString (ENAMETOOLONG:File name "
                                "too long), For file " + program),
                   Line("INFO", "Launch Process With Task "),
                   Line("INFO", "Launching process .... " + pid),
                   Line("INFO", "Bring to front process .... " + pid)}));
}

class UtilOpenUrlTest : public UtilProcessTest {
 protected:
  void SetUp() override {
    UtilProcessTest::SetUp();
    handler_ = Program("xdg-open");
  }
  std::string handler_;
  // The stand-in handler comes first on PATH and ends at once.
  ScopedSetting path_{"PATH", bin_ + ":" + (getenv("PATH") ? getenv("PATH") : "")};
  ScopedSetting exit_{"KELVU_RECORDER_EXIT", "0"};
};

TEST_F(UtilOpenUrlTest, TextThatIsNoAbsoluteUrlNeverReachesTheHandler) {
  for (const std::string& text :
       {std::string(""), std::string("example.com"), std::string("/etc/passwd"),
        std::string("-h"), std::string("--manual"), std::string(":nothing"),
        std::string("1http://x"), std::string("ht tp://x"), std::string("http://a b"),
        std::string("http://x/%zz"), std::string("http://x/%4"), std::string("http://x/\x01"),
        std::string("http://x/\xc3\xa9"), std::string("mailto:a\nb"),
        std::string("http://x/<tag>"), std::string("http://x/\"q\""),
        std::string("http://x/\0y", 11)}) {
    EXPECT_FALSE(utilOpenURL(text)) << text;
  }
  EXPECT_FALSE(HasRecord(handler_));
  EXPECT_EQ(TakeLog(), Lines());
}

TEST_F(UtilOpenUrlTest, UrlGoesToTheHandlerAsItsOneArgument) {
  for (const std::string& url : {std::string("https://example.com/a?b=1&c=%20#frag"),
                                 std::string("mailto:someone@example.com"),
                                 std::string("file:///tmp/x;y")}) {
    ASSERT_TRUE(utilOpenURL(url)) << url;
    EXPECT_EQ(RecordOf(handler_).argv, (Lines{handler_, url}));
  }
  {
    // The answer is whether the handler started, not what it made of the
    // URL.
    ScopedSetting failing("KELVU_RECORDER_EXIT", "4");
    EXPECT_TRUE(utilOpenURL("https://example.com/"));
    EXPECT_TRUE(WaitForRecord(handler_));
    EndRecorder(handler_);
  }
  {
    ScopedSetting no_handler("PATH", machine_.base());
    EXPECT_FALSE(utilOpenURL("https://example.com/"));
  }
  EXPECT_EQ(TakeLog(), Lines());
}

// A caller that runs without standard descriptors still learns that the
// handler could not be run.
TEST_F(UtilOpenUrlTest, HandlerThatCannotRunAnswersFalseInACallerWithoutStandardStreams) {
  ASSERT_TRUE(kelvu::test::WriteFileText(handler_, "not a program"));
  ASSERT_EQ(chmod(handler_.c_str(), 0755), 0);
  EXPECT_EQ(kelvu::test::RunInChild(
                [] {
                  for (int fd = 0; fd <= 2; ++fd) close(fd);
                  return utilOpenURL("https://example.com/") ? 1 : 0;
                },
                false),
            0);
}

// Where the descriptor `fd` of the process `pid` leads.
std::string TargetOfDescriptor(pid_t pid, int fd) {
  std::error_code error;
  return std::filesystem::read_symlink(
             "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
      .string();
}

// In its generic mode (no known desktop, BROWSER set) the real xdg-open runs
// the browser in the foreground for as long as it stays open: the URL is
// handed over all the same and the call returns, and the browser gets
// neither the caller's terminal nor its standard streams.
TEST_F(UtilProcessTest, UrlIsHandedOverWhileTheBrowserStaysOpen) {
  ASSERT_EQ(access("/usr/bin/xdg-open", X_OK), 0) << "xdg-open (xdg-utils) is not installed";
  const std::string browser = Program("browser");  // stays open until ended
  ScopedSetting path("PATH", "/usr/bin:/bin");
  ScopedSetting desktop("XDG_CURRENT_DESKTOP", "X-Generic");
  ScopedSetting browser_setting("BROWSER", browser);
  ScopedSetting no_display("DISPLAY", nullptr);
  ScopedSetting no_wayland("WAYLAND_DISPLAY", nullptr);
  const std::string url = "https://example.com/a?b=1&c=%20";

  // In a child ended after 5 s, so that a call that waits for the browser
  // shows as a signal.
  const int status = kelvu::test::RunInChild(
      [&] {
        alarm(5);
        return utilOpenURL(url) ? 0 : 1;
      },
      false);
  std::optional<ProgramRecord> record = WaitForRecord(browser);
  ASSERT_TRUE(record);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(record->argv, (Lines{browser, url}));
  EXPECT_TRUE(HasRecord(browser)) << "the browser is still open";
  EXPECT_NE(record->session, getsid(0));
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(TargetOfDescriptor(record->pid, fd), "/dev/null") << fd;
  }
  EndRecorder(browser);
  EXPECT_EQ(TakeLog(), Lines());
}

// A set-user-id program runs with privileges that its caller lacks, so the
// caller's PATH must not choose the handler: it is run from its fixed place.
// With PATH naming only the test's folder, a handler installed there finds
// none of its helpers and opens nothing.
TEST_F(UtilOpenUrlTest, SetUserIdProcessRunsNoHandlerFromTheCallersPath) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-id program needs root";
  std::string opener = machine_.base() + "/opener";
  std::error_code error;
  ASSERT_TRUE(std::filesystem::copy_file("/proc/self/exe", opener, error)) << error.message();
  ASSERT_EQ(chmod(opener.c_str(), 04755), 0);
  std::string environment[] = {"PATH=" + bin_, std::string(kOpenerUrl) + "=https://example.com/",
                               "KELVU_RECORDER_EXIT=0"};
  const int status = kelvu::test::RunInChild([&] {
    char* argv[] = {opener.data(), nullptr};
    char* envp[] = {environment[0].data(), environment[1].data(), environment[2].data(), nullptr};
    execve(opener.c_str(), argv, envp);
    return 127;
  });
  if (status == kOpenerNotElevated) {
    EndRecorder(handler_);
    GTEST_SKIP() << "the system ignores set-user-id bits in " << machine_.base();
  }
  EXPECT_TRUE(status == 0 || status == 1) << status;
  EXPECT_FALSE(HasRecord(handler_));
  EndRecorder(handler_);
}

// A non-deployment workflow in a child process: it holds a slot of the
// lock, listens for notifications, and quits on the terminate notification
// unless told to stay, when it waits for the end of `Release`. Its exit
// status is 0 when it got the terminate notification.
class WorkflowChild {
 public:
  explicit WorkflowChild(bool stays) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      _exit(Run(ready[1], release[0], stays));
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char byte;
    ready_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~WorkflowChild() {
    Release();
    if (pid_ > 0) Wait();
  }

  bool ready() const { return ready_; }
  void Release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
  }
  int Wait() {
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int Run(int ready, int release, bool stays) {
    using namespace kelvu::framework;
    OstrelSemaphoreLock lock(kNonDeploymentWorkflowLockProjectID,
                             kNonDeploymentWorkflowLockSlots, kNonDeploymentWorkflowLockType);
    kelvu::test::NotificationListener listener("workflow-" + std::to_string(getpid()));
    if (!lock.AcquireLock() || !listener.listening() || write(ready, "r", 1) != 1) return 2;
    std::optional<kelvu::test::Notification> got = listener.Receive(std::chrono::seconds(20));
    const bool terminate =
        got && got->name == std::string(kHostNotifierIdentifier) +
                                ".TerminateInstance_Notification" &&
        got->object == kHostNotifierIdentifier;
    char byte;
    if (stays) (void)read(release, &byte, 1);
    return terminate ? 0 : 1;
  }

  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

TEST_F(UtilProcessTest, CloseAllWithoutWorkflowsPostsNothing) {
  kelvu::test::NotificationListener listener("test");
  ASSERT_TRUE(listener.listening());
  EXPECT_TRUE(utilCloseAllNotificationWorkflows());
  EXPECT_FALSE(listener.Receive(std::chrono::milliseconds(200)));
  EXPECT_EQ(TakeLog(), Lines());
}

TEST_F(UtilProcessTest, CloseAllWaitsForTheWorkflowToQuitOnTheNotification) {
  WorkflowChild workflow(/*stays=*/false);
  ASSERT_TRUE(workflow.ready());
  EXPECT_TRUE(utilCloseAllNotificationWorkflows());
  EXPECT_EQ(workflow.Wait(), 0);
  EXPECT_EQ(TakeLog(), Lines());
}

TEST_F(UtilProcessTest, CloseAllGivesUpOnAWorkflowThatStays) {
  WorkflowChild workflow(/*stays=*/true);
  ASSERT_TRUE(workflow.ready());
  EXPECT_FALSE(kelvu::framework::CloseAllNotificationWorkflows(std::chrono::seconds(1)));
  workflow.Release();
  EXPECT_EQ(workflow.Wait(), 0);
  EXPECT_EQ(TakeLog(),
            Lines{Line("FATAL", "Error Failed to close all Non Deployment Workflows ...")});
}

}  // namespace
