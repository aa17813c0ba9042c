// Media imports killed at random points: the local media database is always
// the one before the import or the one after it, whole, and the next import
// leaves nothing else beside it.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/media_test_support.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

using Clock = std::chrono::steady_clock;

// Kills of first imports; half as many of merges.
constexpr int kKills = 100;
constexpr const char* kTables[] = {"Suites",      "SuitePayloads",  "Payloads", "Branding",
                                   "PayloadData", "DependencyData", "EULA_Files"};

// Starts an import of `medium` in a child, waits until the child runs, and
// kills it `delay` later. Answers whether it was killed before it ended (it
// must not end otherwise than with 0).
bool ImportKilledAfter(const std::string& medium, Clock::duration delay) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    char running = 'r';
    if (write(ready[1], &running, 1) != 1) _exit(100);
    _exit(UpdateLocalMediaDB(medium.c_str()));
  }
  close(ready[1]);
  char running = 0;
  bool started = child > 0 && read(ready[0], &running, 1) == 1;
  close(ready[0]);
  if (started) std::this_thread::sleep_for(delay);
  if (child > 0) kill(child, SIGKILL);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  EXPECT_TRUE(started);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == PEMB_OK) << status;
  return false;
}

// Appends a row to the text at `content`, values joined by "|", a null
// value as "~".
int AppendRow(void* content, int columns, char** values, char**) {
  auto* text = static_cast<std::string*>(content);
  for (int column = 0; column < columns; ++column) {
    *text += values[column] != nullptr ? values[column] : "~";
    *text += column + 1 < columns ? "|" : "\n";
  }
  return 0;
}

class MediaImportCrashTest : public ::testing::Test {
 protected:
  std::string LocalFolder() const { return machine_.StoreBase() + "/pemb"; }
  std::string LocalPath() const { return LocalFolder() + "/Media_db.db"; }

  std::string MakeMedium(const std::string& name, const std::string& rows) {
    const std::string folder = machine_.root() + "/" + name;
    EXPECT_TRUE(MakeFolders(folder));
    EXPECT_EQ(ExecSql(folder + "/Media_db.db", MediaLayout() + rows), "");
    return folder;
  }

  // The local database as a reader finds it: empty when there is none,
  // else the integrity check and every row of the media tables. The reader
  // may write, so it rolls back what a killed writer left undone.
  std::string LocalContent() const {
    if (access(LocalPath().c_str(), F_OK) != 0) return "";
    std::string sql = "PRAGMA integrity_check;";
    for (const char* table : kTables) {
      sql += std::string("SELECT '") + table + "', * FROM " + table + " ORDER BY 2, 3, 4;";
    }
    std::string content;
    sqlite3* reader = nullptr;
    EXPECT_EQ(sqlite3_open(LocalPath().c_str(), &reader), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(reader, sql.c_str(), AppendRow, &content, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    return content;
  }

  // The shortest of three imports of `medium`, each after `prepare`: kills
  // within it land before the end of nearly every import, also under load.
  static Clock::duration ImportTime(const std::string& medium,
                                    const std::function<void()>& prepare) {
    Clock::duration shortest = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
      prepare();
      Clock::time_point start = Clock::now();
      EXPECT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
      shortest = std::min(shortest, Clock::now() - start);
    }
    return shortest;
  }

  // Imports of `medium`, each after `prepare`, killed at random points
  // within `span` until `kills` of them were killed before they ended (at
  // most four times as many attempts). After each, the local database must
  // read as `before` or as `after`, and the next import must leave it as
  // `after` and alone in its folder.
  void KillImports(const std::string& medium, int kills, Clock::duration span,
                   const std::function<void()>& prepare, const std::string& before,
                   const std::string& after) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
    int killed = 0;
    for (int attempt = 0; killed < kills && attempt < 4 * kills; ++attempt) {
      prepare();
      killed += ImportKilledAfter(medium, std::chrono::microseconds(delay(random))) ? 1 : 0;
      const std::string left = LocalContent();
      ASSERT_TRUE(left == before || left == after) << "attempt " << attempt;
      ASSERT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
      ASSERT_EQ(FolderNames(LocalFolder()), std::vector<std::string>{"Media_db.db"})
          << "attempt " << attempt;
      ASSERT_EQ(LocalContent(), after) << "attempt " << attempt;
    }
    EXPECT_GE(killed, kills);
  }

  TempMachine machine_;
};

// First imports killed at random points between start and end: afterwards
// there is no local database or a whole one.
TEST_F(MediaImportCrashTest, KilledFirstImportLeavesNoFileOrAWholeOne) {
  const std::string medium = MakeMedium("medium", ManyRows(60, 200));
  ASSERT_TRUE(MakeFolders(LocalFolder()));
  ASSERT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
  const std::string whole = LocalContent();
  ASSERT_EQ(whole.rfind("ok\nSuites|", 0), 0u) << whole;
  auto noLocal = [&] { ASSERT_EQ(unlink(LocalPath().c_str()), 0); };
  KillImports(medium, kKills, ImportTime(medium, noLocal), noLocal, "", whole);
}

// Merges killed likewise: the local database holds the rows before the
// merge or those after it, never a part.
TEST_F(MediaImportCrashTest, KilledMergeLeavesTheOldOrTheNewDatabase) {
  const std::string first = MakeMedium("first", ManyRows(60, 200, "a"));
  const std::string second = MakeMedium("second", ManyRows(60, 200, "b"));
  ASSERT_TRUE(MakeFolders(LocalFolder()));
  ASSERT_EQ(UpdateLocalMediaDB(first.c_str()), PEMB_OK);
  const std::string old = LocalContent();
  const std::string oldBytes = ReadFileText(LocalPath());
  ASSERT_EQ(UpdateLocalMediaDB(second.c_str()), PEMB_OK);
  const std::string merged = LocalContent();
  ASSERT_NE(old, merged);
  auto oldLocal = [&] { ASSERT_TRUE(WriteFileText(LocalPath(), oldBytes)); };
  KillImports(second, kKills / 2, ImportTime(second, oldLocal), oldLocal, old, merged);
}

}  // namespace
}  // namespace kelvu::test
