// Media imports killed at random points: the local media database is always
// the one before the import or the one after it, whole, and the next import
// leaves nothing else beside it.

#include <signal.h>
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
  // else the integrity check and every row of the media tables. A reader
  // that may write rolls back what a killed writer left undone.
  std::string LocalContent() const {
    if (access(LocalPath().c_str(), F_OK) != 0) return "";
    {
      RawConnection reader(LocalPath());
      EXPECT_EQ(reader.Exec("SELECT count(*) FROM sqlite_master"), SQLITE_OK);
    }
    std::string content = Rows(LocalPath(), "PRAGMA integrity_check");
    for (const char* table : kTables) {
      content += std::string("\n") + table + ": " +
                 Rows(LocalPath(), std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3");
    }
    return content;
  }

  // The longest of three imports of `medium`, each after `prepare`.
  static Clock::duration ImportTime(const std::string& medium,
                                    const std::function<void()>& prepare) {
    Clock::duration longest{};
    for (int run = 0; run < 3; ++run) {
      prepare();
      Clock::time_point start = Clock::now();
      EXPECT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
      longest = std::max(longest, Clock::now() - start);
    }
    return longest;
  }

  TempMachine machine_;
};

// kKills first imports killed at random points between start and end; after
// each, the local database is missing or whole, and the next import leaves
// it whole and alone in its folder.
TEST_F(MediaImportCrashTest, KilledFirstImportLeavesNoFileOrAWholeOne) {
  const std::string medium = MakeMedium("medium", ManyRows(100, 200));
  ASSERT_TRUE(MakeFolders(LocalFolder()));
  ASSERT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
  const std::string whole = LocalContent();
  ASSERT_NE(whole.find("ok\nSuites: "), std::string::npos);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      ImportTime(medium, [&] { EXPECT_EQ(unlink(LocalPath().c_str()), 0); }));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span.count());
  int kills = 0;
  for (int attempt = 0; kills < kKills && attempt < 4 * kKills; ++attempt) {
    ASSERT_EQ(unlink(LocalPath().c_str()), 0);
    kills += ImportKilledAfter(medium, std::chrono::microseconds(delay(random))) ? 1 : 0;
    const std::string left = LocalContent();
    ASSERT_TRUE(left.empty() || left == whole) << "attempt " << attempt;
    ASSERT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
    ASSERT_EQ(FolderNames(LocalFolder()), std::vector<std::string>{"Media_db.db"})
        << "attempt " << attempt;
    ASSERT_EQ(LocalContent(), whole) << "attempt " << attempt;
  }
  EXPECT_GE(kills, kKills);
}

// Merges killed likewise: the local database holds the rows before the
// merge or those after it, never a part, and the next import completes it.
TEST_F(MediaImportCrashTest, KilledMergeLeavesTheOldOrTheNewDatabase) {
  const std::string first = MakeMedium("first", ManyRows(100, 200, "a"));
  const std::string second = MakeMedium("second", ManyRows(100, 200, "b"));
  ASSERT_TRUE(MakeFolders(LocalFolder()));
  ASSERT_EQ(UpdateLocalMediaDB(first.c_str()), PEMB_OK);
  const std::string old = LocalContent();
  ASSERT_EQ(UpdateLocalMediaDB(second.c_str()), PEMB_OK);
  const std::string merged = LocalContent();
  ASSERT_NE(old, merged);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(ImportTime(second, [&] {
    EXPECT_EQ(unlink(LocalPath().c_str()), 0);
    EXPECT_EQ(UpdateLocalMediaDB(first.c_str()), PEMB_OK);
  }));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span.count());
  int kills = 0;
  for (int attempt = 0; kills < kKills / 2 && attempt < 2 * kKills; ++attempt) {
    ASSERT_EQ(unlink(LocalPath().c_str()), 0);
    ASSERT_EQ(UpdateLocalMediaDB(first.c_str()), PEMB_OK);
    kills += ImportKilledAfter(second, std::chrono::microseconds(delay(random))) ? 1 : 0;
    const std::string left = LocalContent();
    ASSERT_TRUE(left == old || left == merged) << "attempt " << attempt;
    ASSERT_EQ(UpdateLocalMediaDB(second.c_str()), PEMB_OK);
    ASSERT_EQ(FolderNames(LocalFolder()), std::vector<std::string>{"Media_db.db"})
        << "attempt " << attempt;
    ASSERT_EQ(LocalContent(), merged) << "attempt " << attempt;
  }
  EXPECT_GE(kills, kKills / 2);
}

}  // namespace
}  // namespace kelvu::test
