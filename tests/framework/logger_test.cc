#include "framework/logger.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"
#include "tests/support/user_peers.h"

namespace {

using kelvu::test::MakeFolders;
using kelvu::test::ReadFileLines;
using kelvu::test::ReadFileText;
using kelvu::test::RunInChild;
using kelvu::test::RunAsUsersAtOnce;
using kelvu::test::RunInChildrenAtOnce;
using kelvu::test::TempMachine;
using kelvu::test::WriteFileText;

// Together with the home folder's path this gives the ftok key of the log's semaphore set. It has
// to equal the logger's own value, or the checks below would look up a different set.
constexpr int kFileFlagProjectID = 0x7fffff9b;
// Holds two capture groups, weekday and month, which shift the numbering in any pattern built
// around it. The day of the month is padded with a blank, as in "Jan  5".
constexpr char kTime[] =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[ 123][0-9] [012][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

std::string Logs(const TempMachine& machine) { return machine.home() + "/Library/Logs"; }
std::string LogPath(const TempMachine& machine) { return Logs(machine) + "/Dexlo.log"; }

// The lines of the log without their time text; "<bad time>" stands for a
// time that does not have the ctime layout.
std::vector<std::string> LinesWithoutTime(const TempMachine& machine) {
  // Groups 1 and 2 belong to kTime, so the text behind the tab is group 3. The pattern is static
  // because compiling it for each call would be wasted work.
  static const std::regex line_pattern(std::string("^") + kTime + "\t(.*)$");
  std::vector<std::string> lines;
  for (const std::string& line : ReadFileLines(LogPath(machine))) {
    std::smatch match;
    lines.push_back(std::regex_match(line, match, line_pattern) ? match[3].str()
                                                                : "<bad time> " + line);
  }
  return lines;
}

mode_t ModeOf(const std::string& path) {
  // Uses lstat, so a link is reported as itself and not as its target. A missing path gives 0.
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uid_t OwnerOf(const std::string& path) {
  struct stat info;
  // A missing path gives -1 as a uid, which the tests also use to show that nothing was created
  // there.
  return lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

bool FlagSetExists(const TempMachine& machine) {
  // With a count of 0 and no IPC_CREAT, semget only looks the set up, so asking does not bring it
  // into being.
  return semget(ftok(machine.home().c_str(), kFileFlagProjectID), 0, 0) >= 0;
}

// Written by setLogLevel when it gets a category and INFO is switched on; the 4 is the number of
// LEVEL_INFO.
const std::vector<std::string> kStartLines = {
    "[INFO] KelvuNative - Build Version - 3.0.6.0",
    "[INFO] KelvuNative - Logging Level verbosity Set  to 4",
};

// The log of each test lives in the test's own home folder; every test
// closes it again and leaves no semaphore set behind.
class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Has to come before the check, because it is the last logger's finalize that removes the set.
    Logger::finalize();
    EXPECT_FALSE(FlagSetExists(machine_));
  }

  TempMachine machine_;
};

TEST_F(LoggerTest, FirstUseMakesTheFoldersAndTheFile) {
  Logger* logger = Logger::getInstance();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(Logger::getInstance(), logger);
  EXPECT_EQ(ModeOf(machine_.home() + "/Library"), 0700u);
  EXPECT_EQ(ModeOf(Logs(machine_)), 0700u);
  EXPECT_EQ(ModeOf(LogPath(machine_)), 0600u);
  // No level is switched on until setLogLevel is called.
  EXPECT_EQ(logger->getCurrentLogLevel(), 0);
  EXPECT_TRUE(FlagSetExists(machine_));
  EXPECT_TRUE(Logger::finalize());
  // The first call ended the instance, so there is nothing left for a second one to close.
  EXPECT_FALSE(Logger::finalize());
  EXPECT_FALSE(FlagSetExists(machine_));
}

TEST_F(LoggerTest, ExistingLogKeepsItsModeAndContent) {
  ASSERT_TRUE(MakeFolders(Logs(machine_)));
  ASSERT_TRUE(WriteFileText(LogPath(machine_), "earlier line\n"));
  // A mode other than the 0600 of a new log, so that a logger resetting the mode would be noticed.
  ASSERT_EQ(chmod(LogPath(machine_).c_str(), 0640), 0);
  Logger::getInstance()->setLogLevel(LEVEL_INFO, "KelvuNative");
  EXPECT_EQ(ModeOf(LogPath(machine_)), 0640u);
  std::vector<std::string> lines = LinesWithoutTime(machine_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "<bad time> earlier line");
  EXPECT_EQ(lines[1], kStartLines[0]);
  EXPECT_EQ(lines[2], kStartLines[1]);
}

TEST_F(LoggerTest, StartLevelAndMarkerFiles) {
  // A marker file in the log folder raises the level above the one asked for: debug to 5, trace to
  // 6, and trace wins when both are there. The start lines go out at INFO, so "both markers" shows
  // them although only ERROR was requested, while "info off" stays empty.
  const struct {
    const char* name;
    std::vector<const char*> markers;
    Log_Level level;
    const char* category;
    int current;
    std::vector<std::string> lines;
  } cases[] = {
      {"no marker", {}, LEVEL_INFO, "KelvuNative", 4, kStartLines},
      {"debug marker", {"obrin.debug"}, LEVEL_INFO, "KelvuNative", 5,
       {kStartLines[0], "[INFO] KelvuNative - Logging Level verbosity Set  to 5"}},
      {"trace marker", {"obrin.trace"}, LEVEL_INFO, "KelvuNative", 6,
       {kStartLines[0], "[INFO] KelvuNative - Logging Level verbosity Set  to 6"}},
      {"both markers", {"obrin.debug", "obrin.trace"}, LEVEL_ERROR, "X", 6,
       {"[INFO] X - Build Version - 3.0.6.0", "[INFO] X - Logging Level verbosity Set  to 6"}},
      {"no category", {}, LEVEL_ERROR, nullptr, 2, {}},
      {"info off", {}, LEVEL_WARN, "KelvuNative", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    ASSERT_TRUE(MakeFolders(Logs(machine)));
    for (const char* marker : c.markers) {
      // A dangling link is enough as a marker: what counts is that the name exists, not that it
      // can be opened.
      ASSERT_EQ(symlink("/nowhere", (Logs(machine) + "/" + marker).c_str()), 0);
    }
    Logger::getInstance()->setLogLevel(c.level, c.category);
    EXPECT_EQ(Logger::getInstance()->getCurrentLogLevel(), c.current);
    EXPECT_EQ(LinesWithoutTime(machine), c.lines);
    // Ends the instance here so that the next case's getInstance opens a log in that case's own
    // home folder.
    EXPECT_TRUE(Logger::finalize());
    EXPECT_FALSE(FlagSetExists(machine));
  }
}

TEST_F(LoggerTest, LevelsAreOnlySwitchedOn) {
  Logger* logger = Logger::getInstance();
  logger->setLogLevel(LEVEL_WARN, nullptr);
  // FATAL is a lower level than WARN, so this call changes nothing and the level stays 3. Only the
  // later call with TRACE moves it, which is why trace 7 is written and trace 1 is not.
  logger->setLogLevel(LEVEL_FATAL, nullptr);
  EXPECT_EQ(logger->getCurrentLogLevel(), 3);
  logger->logTrace("C", "trace %d", 1);
  logger->logDebug("C", "debug %d", 2);
  logger->logInfo("C", "info %d", 3);
  logger->logWarn("C", "warn %d", 4);
  logger->logError("C", "error %d", 5);
  logger->logFatal("C", "fatal %d", 6);
  logger->setLogLevel(LEVEL_TRACE, nullptr);
  logger->logTrace("C", "trace %d", 7);
  logger->logDebug("C", "debug %d", 8);
  EXPECT_EQ(LinesWithoutTime(machine_),
            (std::vector<std::string>{"[WARN] C - warn 4", "[ERROR] C - error 5",
                                      "[FATAL] C - fatal 6", "[TRACE] C - trace 7",
                                      "[DEBUG] C - debug 8"}));
}

TEST_F(LoggerTest, LineLayoutAndCuts) {
  Logger* logger = Logger::getInstance();
  logger->setLogLevel(LEVEL_INFO, nullptr);
  logger->logError("Native-Utils", "cannot remove %s (%d)", "/a/b", 13);
  // Longer than one log line may be, so the text has to be cut.
  const std::string long_text(2000, 'x');
  logger->logInfo("MessageObject", "%s", long_text.c_str());
  EXPECT_TRUE(logger->logSimpleMessage("finished line"));

  std::vector<std::string> lines = ReadFileLines(LogPath(machine_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(std::string(kTime) + "\t\\[ERROR\\] Native-Utils - cannot remove /a/b \\(13\\)")))
      << lines[0];
  // The cut line takes 1024 bytes in the file: 1023 characters and its newline.
  EXPECT_EQ(lines[1].size(), 1023u);
  const std::string prefix = "\t[INFO] MessageObject - ";
  // The time text fills the first 24 characters, so the prefix starts with the tab at index 24.
  EXPECT_EQ(lines[1].substr(24, prefix.size()), prefix);
  EXPECT_EQ(lines[2], "finished line");
  // Adds up the three lines with their newlines: the first as read, 1024 for the cut one, and 13 +
  // 1 for "finished line". Bytes of the cut text spilling into the file would break the sum.
  EXPECT_EQ(ReadFileText(LogPath(machine_)).size(), lines[0].size() + 1 + 1024 + 14);
}

TEST_F(LoggerTest, LogOverTwoGibibytesStillTakesLines) {
  // Sparse, so it takes no room on the disk; a 32-bit build must still open
  // and append to it.
  const off64_t size = off64_t{3} << 30;
  ASSERT_TRUE(MakeFolders(Logs(machine_)));
  ASSERT_TRUE(WriteFileText(LogPath(machine_), ""));
  // Extends the empty file to 3221225472 bytes, past the 2147483647 that a signed 32-bit offset
  // can hold.
  ASSERT_EQ(truncate64(LogPath(machine_).c_str(), size), 0);
  EXPECT_TRUE(Logger::getInstance()->logSimpleMessage("line"));
  struct stat64 info;
  ASSERT_EQ(stat64(LogPath(machine_).c_str(), &info), 0);
  // Four characters and a newline were appended behind the old end.
  EXPECT_EQ(info.st_size, size + 5);
}

TEST_F(LoggerTest, TimeTextHasTheCtimeLayout) {
  auto ctime_text = [] {
    time_t now = time(nullptr);
    struct tm local;
    char text[64];
    localtime_r(&now, &local);
    asctime_r(&local, text);
    // asctime_r ends its text with a newline; the first 24 characters leave it out.
    return std::string(text, 24);
  };
  // The second may change between two readings of the clock, so the logger's text may match the
  // reading before it or the one after it.
  std::string before = ctime_text();
  std::string text = Logger::getCurrentTime();
  std::string after = ctime_text();
  EXPECT_TRUE(text == before || text == after) << text;
  EXPECT_EQ(text.size(), 24u);
}

TEST_F(LoggerTest, NoHomeFolderMakesNothingAndDropsLines) {
  struct stat before;
  // The machine running the test may have a /Library of its own, so the test compares its presence
  // before and after instead of expecting it to be absent.
  bool root_library = lstat("/Library", &before) == 0;
  setenv("KELVU_HOME", "/", 1);
  Logger* logger = Logger::getInstance();
  logger->setLogLevel(LEVEL_TRACE, "KelvuNative");
  logger->logError("KelvuNative", "dropped");
  EXPECT_FALSE(logger->logSimpleMessage("dropped"));
  // There was an instance to end, even though it had no log to write to.
  EXPECT_TRUE(Logger::finalize());
  struct stat after;
  EXPECT_EQ(lstat("/Library", &after) == 0, root_library);
  setenv("KELVU_HOME", machine_.home().c_str(), 1);
}

TEST_F(LoggerTest, FlagSetRemovedUnderTheLogIsMadeAgain) {
  Logger* logger = Logger::getInstance();
  logger->setLogLevel(LEVEL_INFO, nullptr);
  int set = semget(ftok(machine_.home().c_str(), kFileFlagProjectID), 0, 0);
  ASSERT_GE(set, 0);
  // Pulls the set away while the logger still holds its id, so the next line can only be written
  // after the logger notices and makes a new set. TearDown then checks that the new one is removed
  // as well.
  ASSERT_EQ(semctl(set, 0, IPC_RMID), 0);
  logger->logInfo("C", "after the set was removed");
  EXPECT_EQ(LinesWithoutTime(machine_),
            std::vector<std::string>{"[INFO] C - after the set was removed"});
}

// Processes that write at the same moment: every line arrives whole, and the
// lines of each process in its order.
TEST_F(LoggerTest, LinesOfSeveralProcessesNeverMix) {
  constexpr int kProcesses = 3;
  constexpr int kLinesEach = 300;
  // Makes lines long, so that overlapping writes would show, yet keeps them below the cut: 24 + 1
  // for time and tab, 11 for "[INFO] P - ", up to 6 for the numbers and 900 here make 942 of 1023.
  const std::string filler(900, '.');
  const std::vector<int> statuses = RunInChildrenAtOnce(
      kProcesses,
      [&](int p) {
        for (int i = 0; i < kLinesEach; ++i) {
          Logger::getInstance()->logInfo("P", "%d %d %s", p, i, filler.c_str());
        }
        Logger::finalize();
        return 0;
      },
      [] { Logger::getInstance()->setLogLevel(LEVEL_INFO, nullptr); });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  std::vector<std::string> lines = LinesWithoutTime(machine_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kLinesEach));
  // The line number expected next from each process. Lines of different processes may alternate
  // freely, but within one process a lost, doubled or swapped line breaks the count.
  std::vector<int> next(kProcesses, 0);
  const std::regex line_pattern("\\[INFO\\] P - ([0-9]+) ([0-9]+) " + filler);
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << line;
    int process = std::stoi(match[1].str());
    // Has to stop the test, since the number is used as an index right after.
    ASSERT_LT(process, kProcesses);
    EXPECT_EQ(std::stoi(match[2].str()), next[process]++);
  }
}

// Loggers that start and stop at the same moment: the set of the file flag
// is removed by the last of them again and again while others open it, and
// no line is lost for that.
TEST_F(LoggerTest, LoggersStartingAndStoppingTogetherLoseNoLine) {
  constexpr int kProcesses = 3;
  constexpr int kLoggersEach = 2000;
  const std::vector<int> statuses = RunInChildrenAtOnce(kProcesses, [&](int p) {
    for (int i = 0; i < kLoggersEach; ++i) {
      Logger* logger = Logger::getInstance();
      logger->setLogLevel(LEVEL_INFO, nullptr);
      logger->logInfo("P", "%d %d first", p, i);
      logger->logInfo("P", "%d %d second", p, i);
      // Ending the logger in each round makes the set come and go while the other processes are
      // opening it.
      Logger::finalize();
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  std::vector<std::string> expected;
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kLoggersEach; ++i) {
      for (const char* which : {"first", "second"}) {
        expected.push_back("[INFO] P - " + std::to_string(p) + " " + std::to_string(i) + " " + which);
      }
    }
  }
  std::vector<std::string> lines = LinesWithoutTime(machine_);
  // The order between processes is not fixed, so both lists are sorted. Lost and doubled lines
  // still show, because sorting keeps duplicates.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  // Compares to a single bool so that a failure prints two counts instead of lists of 12000 lines.
  EXPECT_TRUE(lines == expected) << lines.size() << " lines of " << expected.size();
}

// A creator that ends between making the flag's set and making its
// semaphore free leaves the set without first values: the loggers that come
// later give them, once between them, and write their lines.
TEST_F(LoggerTest, FlagSetWithoutFirstValuesIsRepairedOnce) {
  const key_t key = ftok(machine_.home().c_str(), kFileFlagProjectID);
  // A semaphore set outlives the process that made it. The child makes the two semaphores but
  // performs no operation on them, which is the state a creator leaves when it ends too early.
  ASSERT_EQ(RunInChild([&] { return semget(key, 2, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; },
                       false),
            0);
  constexpr int kProcesses = 4;
  constexpr int kLinesEach = 5;
  // The children end without finalizing, so the set stays behind with
  // what they gave it.
  const std::vector<int> statuses = RunInChildrenAtOnce(kProcesses, [&](int p) {
    Logger* logger = Logger::getInstance();
    logger->setLogLevel(LEVEL_INFO, nullptr);
    for (int i = 0; i < kLinesEach; ++i) logger->logInfo("P", "%d %d", p, i);
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  EXPECT_EQ(LinesWithoutTime(machine_).size(), static_cast<size_t>(kProcesses * kLinesEach));
  int set = semget(key, 0, 0);
  ASSERT_GE(set, 0);
  // Semaphore 1 is the flag and semaphore 0 counts the attached loggers. Had two of the four
  // processes each made the flag free, its value would be 2, and two writers could hold it at
  // once.
  EXPECT_EQ(semctl(set, 1, GETVAL), 1);  // free, and made free once only
  EXPECT_EQ(semctl(set, 0, GETVAL), 0);  // every attach undone
  // This process has no logger attached, so its finalize would not remove the set and TearDown
  // would report it.
  semctl(set, 0, IPC_RMID);
}

TEST_F(LoggerTest, ControlCharactersOfOutsideTextAreEscaped) {
  const struct {
    const char* category;
    std::string text;
    std::string line;
  } cases[] = {
      {"C", "run\n[ERROR] C - forged", "[INFO] C - run\\n[ERROR] C - forged"},
      {"C", "a\r\nb", "[INFO] C - a\\r\\nb"},
      {"C", "tab\tkept", "[INFO] C - tab\tkept"},
      {"C", "\x1b[31mred\x7f", "[INFO] C - \\x1b[31mred\\x7f"},
      {"C", "caf\xc3\xa9 \\n", "[INFO] C - caf\xc3\xa9 \\n"},
      {"Cat\nX", "m", "[INFO] Cat\\nX - m"},
      {"C", "nel\xc2\x85" "csi\xc2\x9b" "ls\xe2\x80\xa8" "ps\xe2\x80\xa9" "c1\xc2\x80\xc2\x9f",
       "[INFO] C - nel\\u0085csi\\u009bls\\u2028ps\\u2029c1\\u0080\\u009f"},
      {"C", "nbsp\xc2\xa0 \xc2\xbf\xe2\x80\xa7\xe2\x80\xaa \xf0\x9f\x98\x80",
       "[INFO] C - nbsp\xc2\xa0 \xc2\xbf\xe2\x80\xa7\xe2\x80\xaa \xf0\x9f\x98\x80"},
  };
  Logger* logger = Logger::getInstance();
  logger->setLogLevel(LEVEL_INFO, nullptr);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    logger->logInfo(c.category, "%s", c.text.c_str());
    expected.push_back(c.line);
  }
  EXPECT_EQ(LinesWithoutTime(machine_), expected);
  EXPECT_TRUE(logger->logSimpleMessage("one\ntwo\x01\xe2\x80\xa8"));
  EXPECT_EQ(ReadFileLines(LogPath(machine_)).back(), "one\\ntwo\\x01\\u2028");
}

// A process that writes its own user's log follows that user's links.
TEST_F(LoggerTest, OwnLinksAreFollowed) {
  const struct {
    const char* name;
    const char* log;  // where the line lands, below the outside folder
    // Returns 0 on success. The symlink, link and mkdir calls give 0 when they work while
    // MakeFolders gives true, hence the negation; the || stops at the first step that fails.
    std::function<int(const std::string& home, const std::string& outside)> plant;
  } cases[] = {
      {"Library is a link", "/Logs/Dexlo.log",
       [](const std::string& home, const std::string& outside) {
         return symlink(outside.c_str(), (home + "/Library").c_str());
       }},
      {"Logs is a link", "/Dexlo.log",
       [](const std::string& home, const std::string& outside) {
         return mkdir((home + "/Library").c_str(), 0700) ||
                symlink(outside.c_str(), (home + "/Library/Logs").c_str());
       }},
      {"the log is a link", "/target",
       [](const std::string& home, const std::string& outside) {
         return !MakeFolders(home + "/Library/Logs") ||
                symlink((outside + "/target").c_str(), (home + "/Library/Logs/Dexlo.log").c_str());
       }},
      {"the log is a hard link", "/target",
       [](const std::string& home, const std::string& outside) {
         return !MakeFolders(home + "/Library/Logs") ||
                link((outside + "/target").c_str(), (home + "/Library/Logs/Dexlo.log").c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    const std::string outside = machine.base() + "/outside";
    ASSERT_TRUE(MakeFolders(outside, 0700));
    ASSERT_TRUE(WriteFileText(outside + "/target", ""));
    ASSERT_EQ(c.plant(machine.home(), outside), 0);
    EXPECT_TRUE(Logger::getInstance()->logSimpleMessage("kept"));
    EXPECT_TRUE(Logger::finalize());
    // The text has to arrive behind the link, which shows that the logger wrote through it and did
    // not replace it with a file of its own.
    EXPECT_EQ(ReadFileText(outside + c.log), "kept\n");
  }
}

// No other user can take or hold the flag of a user's log: the set is the
// user's own, and a set that another user made under its key is refused,
// so that the line is written without it rather than waited for.
TEST_F(LoggerTest, OtherUsersCannotHoldTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user takes root";
  const key_t key = ftok(machine_.home().c_str(), kFileFlagProjectID);
  auto status_of = [](int set) {
    semid_ds status{};
    semctl(set, 0, IPC_STAT, &status);
    return status;
  };
  auto take_without_undo = [key] {
    int set = semget(key, 0, 0);
    sembuf take{1, -1, IPC_NOWAIT};
    return set >= 0 && semop(set, &take, 1) == 0 ? 0 : 1;
  };

  // The set made by this process belongs to its console user, here root.
  Logger::getInstance()->setLogLevel(LEVEL_INFO, nullptr);
  int set = semget(key, 0, 0);
  ASSERT_GE(set, 0);
  EXPECT_EQ(status_of(set).sem_perm.mode & 0777, 0600u);
  ASSERT_NE(RunInChild(take_without_undo), 0);  // else nothing could log on
  Logger::getInstance()->logInfo("C", "written");
  EXPECT_EQ(LinesWithoutTime(machine_), std::vector<std::string>{"[INFO] C - written"});
  EXPECT_TRUE(Logger::finalize());

  // Another user makes the set first and holds the flag for good.
  ASSERT_EQ(RunInChild([&] {
              int made = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
              sembuf free_it{1, 1, 0};
              return made >= 0 && semop(made, &free_it, 1) == 0 ? take_without_undo() : 1;
            }),
            0);
  EXPECT_EQ(RunInChild(
                [] {
                  alarm(10);  // a logger that waits for the flag fails here
                  Logger::getInstance()->setLogLevel(LEVEL_INFO, "KelvuNative");
                  return Logger::getInstance()->logSimpleMessage("written anyway") ? 0 : 1;
                },
                false),
            0);
  EXPECT_EQ(LinesWithoutTime(machine_).size(), 4u);
  semctl(semget(key, 0, 0), 0, IPC_RMID);

  // A root process logging for another console user hands the set over.
  ASSERT_TRUE(machine_.SetConsoleUser(kelvu::test::kUnprivilegedUid));
  Logger::getInstance()->setLogLevel(LEVEL_INFO, nullptr);
  set = semget(key, 0, 0);
  ASSERT_GE(set, 0);
  EXPECT_EQ(status_of(set).sem_perm.uid, kelvu::test::kUnprivilegedUid);
  EXPECT_EQ(status_of(set).sem_perm.mode & 0777, 0600u);
}

TEST_F(LoggerTest, RootGivesTheLogToTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the log to another user takes root";
  const uid_t user = kelvu::test::kUnprivilegedUid;
  ASSERT_TRUE(machine_.SetConsoleUser(user));
  auto log_start_lines = [] {
    Logger::getInstance()->setLogLevel(LEVEL_INFO, "KelvuNative");
    Logger::finalize();
    return 0;
  };
  ASSERT_EQ(RunInChild(log_start_lines, false), 0);
  for (const std::string& path : {machine_.home() + "/Library", Logs(machine_), LogPath(machine_)}) {
    EXPECT_EQ(OwnerOf(path), user) << path;
  }
  EXPECT_EQ(ModeOf(LogPath(machine_)), 0600u);
  // The console user's own process goes on writing the same log.
  ASSERT_EQ(RunInChild(log_start_lines, true), 0);
  EXPECT_EQ(LinesWithoutTime(machine_).size(), 4u);
}

// A root host beside helpers of the console user: the machine's console
// user is the unprivileged user, who owns the home folder.
class LoggerBesideTheConsoleUserTest : public LoggerTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run beside another user";
    ASSERT_TRUE(machine_.SetConsoleUser(kelvu::test::kUnprivilegedUid));
    ASSERT_EQ(chown(machine_.home().c_str(), kelvu::test::kUnprivilegedUid,
                    kelvu::test::kUnprivilegedGid),
              0);
  }

  key_t FlagKey() const { return ftok(machine_.home().c_str(), kFileFlagProjectID); }

  // How many lines of the log begin "[INFO] <category> - ".
  size_t LinesOf(const std::string& category) const {
    const std::string prefix = "[INFO] " + category + " - ";
    size_t count = 0;
    for (const std::string& line : LinesWithoutTime(machine_)) {
      if (line.compare(0, prefix.size(), prefix) == 0) ++count;
    }
    return count;
  }
};

// Root processes and the user's processes that start and stop loggers at
// the same moment: each may make the log's set while another opens it, and
// no line is lost for that.
TEST_F(LoggerBesideTheConsoleUserTest, LoggersOfRootAndTheUserLoseNoLine) {
  constexpr int kLoggersEach = 1500;
  const std::vector<uid_t> users = {0, kelvu::test::kUnprivilegedUid, 0,
                                    kelvu::test::kUnprivilegedUid};
  const std::vector<int> statuses = RunAsUsersAtOnce(users, [&](int p) {
    const std::string category = geteuid() == 0 ? "Root" : "User";
    for (int i = 0; i < kLoggersEach; ++i) {
      Logger* logger = Logger::getInstance();
      logger->setLogLevel(LEVEL_INFO, nullptr);
      logger->logInfo(category.c_str(), "%d %d", p, i);
      Logger::finalize();
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(users.size(), 0));
  EXPECT_EQ(LinesOf("Root"), 2u * kLoggersEach);
  EXPECT_EQ(LinesOf("User"), 2u * kLoggersEach);
  for (const std::string& path : {machine_.home() + "/Library", Logs(machine_), LogPath(machine_)}) {
    EXPECT_EQ(OwnerOf(path), kelvu::test::kUnprivilegedUid) << path;
  }
}

// A set of the log that root finds open to everybody and its own, as peers
// and older builds made them, is narrowed only together with handing it to
// the console user, whose helper goes on using it.
TEST_F(LoggerBesideTheConsoleUserTest, NarrowedSetIsHandedToTheUser) {
  // Made free, and attached to by a peer that goes on running.
  const int set = semget(FlagKey(), 2, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(set, 0);
  sembuf peer[] = {{0, 1, 0}, {1, 1, 0}};
  ASSERT_EQ(semop(set, peer, 2), 0);
  auto log_lines = [](const char* category, int lines) {
    return [=] {
      Logger* logger = Logger::getInstance();
      logger->setLogLevel(LEVEL_INFO, nullptr);
      for (int i = 0; i < lines; ++i) logger->logInfo(category, "line %d", i);
      Logger::finalize();
      OstrelLoggingFileOperationFlag flag;
      const bool usable = flag.createFlag();
      flag.finalizeFlag();
      return usable ? 0 : 1;
    };
  };
  EXPECT_EQ(RunInChild(log_lines("Root", 1), false), 0);
  semid_ds status{};
  ASSERT_EQ(semctl(set, 0, IPC_STAT, &status), 0);
  EXPECT_EQ(status.sem_perm.uid, kelvu::test::kUnprivilegedUid);
  EXPECT_EQ(status.sem_perm.mode & 0777, 0600u);
  EXPECT_EQ(RunInChild(log_lines("User", 3), true), 0);
  EXPECT_EQ(LinesOf("Root"), 1u);
  EXPECT_EQ(LinesOf("User"), 3u);
  semctl(set, 0, IPC_RMID);
}

// A stranger who makes the console user's log set first, and holds its flag
// for good, is refused: root and the user write every line anyway, whole,
// and nobody waits for the stranger.
TEST_F(LoggerBesideTheConsoleUserTest, StrangersSetSilencesNoLog) {
  const key_t key = FlagKey();
  ASSERT_EQ(RunInChild(
                [key] {
                  if (!kelvu::test::BecomeUser(kelvu::test::kStrangerUid)) return 126;
                  int set = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
                  sembuf free_it{1, 1, 0};
                  sembuf hold_it{1, -1, 0};
                  return set >= 0 && semop(set, &free_it, 1) == 0 && semop(set, &hold_it, 1) == 0
                             ? 0
                             : 1;
                },
                false),
            0);
  constexpr int kLinesEach = 300;
  const std::string filler(900, '.');
  const std::vector<uid_t> users = {0, kelvu::test::kUnprivilegedUid};
  const std::vector<int> statuses = RunAsUsersAtOnce(users, [&](int p) {
    alarm(60);  // a writer that waits for the stranger ends here
    Logger::getInstance()->setLogLevel(LEVEL_INFO, nullptr);
    for (int i = 0; i < kLinesEach; ++i) {
      Logger::getInstance()->logInfo("P", "%d %d %s", p, i, filler.c_str());
    }
    Logger::finalize();
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(users.size(), 0));
  const std::vector<std::string> lines = LinesWithoutTime(machine_);
  EXPECT_EQ(lines.size(), users.size() * kLinesEach);
  std::vector<int> next(users.size(), 0);
  const std::regex line_pattern("\\[INFO\\] P - ([01]) ([0-9]+) " + filler);
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << line;
    EXPECT_EQ(std::stoi(match[2].str()), next[std::stoul(match[1].str())]++);
  }
  semctl(semget(key, 0, 0), 0, IPC_RMID);
}

// Links planted below the home folder never lead a root process to write
// to, or give away, anything outside the log folder.
TEST_F(LoggerTest, PlantedLinksAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "checks what a process running as root writes";
  const struct {
    const char* name;
    std::function<int(const std::string& home, const std::string& outside)> plant;
  } cases[] = {
      {"Library is a link",
       [](const std::string& home, const std::string& outside) {
         return symlink(outside.c_str(), (home + "/Library").c_str());
       }},
      {"Logs is a link",
       [](const std::string& home, const std::string& outside) {
         return mkdir((home + "/Library").c_str(), 0700) ||
                symlink(outside.c_str(), (home + "/Library/Logs").c_str());
       }},
      {"the log is a link",
       [](const std::string& home, const std::string& outside) {
         return !MakeFolders(home + "/Library/Logs") ||
                symlink((outside + "/target").c_str(), (home + "/Library/Logs/Dexlo.log").c_str());
       }},
      {"the log is a hard link",
       [](const std::string& home, const std::string& outside) {
         return !MakeFolders(home + "/Library/Logs") ||
                link((outside + "/target").c_str(), (home + "/Library/Logs/Dexlo.log").c_str());
       }},
      {"the log is a fifo",
       [](const std::string& home, const std::string&) {
         return !MakeFolders(home + "/Library/Logs") ||
                mkfifo((home + "/Library/Logs/Dexlo.log").c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    ASSERT_TRUE(machine.SetConsoleUser(kelvu::test::kUnprivilegedUid));
    const std::string outside = machine.base() + "/outside";
    ASSERT_TRUE(MakeFolders(outside, 0755));
    ASSERT_TRUE(WriteFileText(outside + "/target", "kept\n"));
    ASSERT_EQ(c.plant(machine.home(), outside), 0);

    Logger::getInstance()->setLogLevel(LEVEL_INFO, "KelvuNative");
    Logger::getInstance()->logError("KelvuNative", "dropped");
    EXPECT_TRUE(Logger::finalize());

    EXPECT_EQ(ReadFileText(outside + "/target"), "kept\n");
    EXPECT_EQ(OwnerOf(outside), 0u);
    EXPECT_EQ(OwnerOf(outside + "/target"), 0u);
    EXPECT_EQ(OwnerOf(outside + "/Logs"), static_cast<uid_t>(-1));
    EXPECT_EQ(OwnerOf(outside + "/Dexlo.log"), static_cast<uid_t>(-1));
  }
}

}  // namespace
