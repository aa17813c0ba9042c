// A process that commits to the payload-and-collection store, killed with
// SIGKILL at random moments: after each kill the store opens, passes its
// integrity checks and holds every payload whose commit the process saw
// succeed, and nothing that it rolled back.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "platform/scoped_fd.h"
#include "tests/datastore/store_test_support.h"

namespace kelvu::test {
namespace {

using kelvu::platform::ScopedFd;

constexpr int kKills = 100;
// The longest a process commits before it is killed.
constexpr int kMaxLifeMicroseconds = 20000;

// What the committing process reports of each commit that succeeded.
struct CommitReport {
  char payload_id[32];
};

// The committing process of round `round`: in one session, adds a payload to
// the round's collection with its data, installs it and commits, over and
// over, reporting each commit through `report_fd`; every third round of the
// loop also adds a payload that it rolls back. Ends only when killed, or with
// a non-zero status naming the step that failed.
[[noreturn]] void CommitUntilKilled(int round, int report_fd) {
  PembSession* session = nullptr;
  if (pembOpenSession(&session) != PEMB_OK) _exit(2);
  const std::string collection = "collection-" + std::to_string(round);
  const char* conflicts[] = {"never-installed", nullptr};
  for (int n = 0;; ++n) {
    CommitReport report{};
    snprintf(report.payload_id, sizeof(report.payload_id), "kept-%d-%d", round, n);
    const char* id = report.payload_id;
    if (pembAddCollection(session, collection.c_str(), id) != PEMB_OK ||
        pembAddPayload(session, collection.c_str(), id, "family", "name", "1.0", "signature",
                       conflicts, nullptr) != PEMB_OK ||
        pembSetPayloadData(session, id, 1, "key", id) != PEMB_OK ||
        pembSetInstallState(session, collection.c_str(), id, PEMB_STATE_INSTALLED) != PEMB_OK) {
      _exit(3);
    }
    if (pembSessionCommit(session) != PEMB_OK) _exit(4);
    if (write(report_fd, &report, sizeof(report)) != sizeof(report)) _exit(5);
    if (n % 3 == 2) {
      const std::string dropped = "dropped-" + std::to_string(round) + "-" + std::to_string(n);
      if (pembAddPayload(session, collection.c_str(), dropped.c_str(), "family", "name", "1.0",
                         "signature", nullptr, nullptr) != PEMB_OK ||
          pembSessionRollback(session) != PEMB_OK) {
        _exit(6);
      }
    }
  }
}

class PembKillTest : public PembTest {
 protected:
  // Starts round `round`'s committing process, kills it `life` after its
  // start (or, `after_first_commit`, after its first commit), and answers the
  // payloads it reported.
  std::vector<std::string> RunAndKill(int round, std::chrono::microseconds life,
                                      bool after_first_commit) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    ScopedFd read_end(fds[0]);
    ScopedFd write_end(fds[1]);
    const pid_t child = fork();
    if (child == 0) {
      read_end.close();
      CommitUntilKilled(round, write_end.get());
    }
    EXPECT_GT(child, 0);
    write_end.close();
    std::vector<std::string> reported;
    CommitReport report;
    if (after_first_commit && read(read_end.get(), &report, sizeof(report)) == sizeof(report)) {
      reported.emplace_back(report.payload_id);
    }
    std::this_thread::sleep_for(life);
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the committing process ended by itself, with status " << WEXITSTATUS(status);
    while (read(read_end.get(), &report, sizeof(report)) == sizeof(report)) {
      reported.emplace_back(report.payload_id);
    }
    return reported;
  }
};

TEST_F(PembKillTest, EveryReportedCommitSurvivesAKillAndTheStoreStaysWhole) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> life(0, kMaxLifeMicroseconds);

  std::set<std::string> committed;
  for (int round = 0; round < kKills; ++round) {
    // Every other kill comes once a commit is through, so that many are.
    const std::vector<std::string> reported =
        RunAndKill(round, std::chrono::microseconds(life(random)), round % 2 == 1);
    committed.insert(reported.begin(), reported.end());
    SCOPED_TRACE("after kill " + std::to_string(round + 1));

    ASSERT_EQ(pembVerifyIntegrity(), PEMB_OK);
    PembSession* session = Open();
    ASSERT_NE(session, nullptr);
    const std::string collection = "collection-" + std::to_string(round);
    for (const std::string& id : reported) {
      int state = -1;
      ASSERT_EQ(pembGetInstallState(session, collection.c_str(), id.c_str(), &state), PEMB_OK)
          << id;
      EXPECT_EQ(state, PEMB_STATE_INSTALLED) << id;
      const char* value = nullptr;
      ASSERT_EQ(pembGetPayloadData(session, id.c_str(), 1, "key", &value), PEMB_OK) << id;
      EXPECT_STREQ(value, id.c_str());
    }
    ASSERT_EQ(pembCloseSession(session), PEMB_OK);

    EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Rows("SELECT count(*) FROM dorv_payload WHERE payloadID LIKE 'dropped-%'"), "0");
    std::set<std::string> installed;
    for (const SqlRow& row :
         QuerySql(DbPath(), "SELECT payloadID FROM dorv_collection_payload WHERE installState = 2")) {
      installed.insert(*row[0]);
    }
    for (const std::string& id : committed) {
      ASSERT_EQ(installed.count(id), 1u) << id << " was committed but is lost";
    }
  }
  EXPECT_GE(committed.size(), static_cast<size_t>(kKills / 2));
  EXPECT_EQ(kelvu::test::Rows(BackupPath(), "PRAGMA integrity_check"), "ok");
  // The next backup clears the partial copies that killed backups left.
  ASSERT_EQ(pembBackup(), PEMB_OK);
  EXPECT_EQ(FolderNames(machine_.StoreBase() + "/backup"), std::vector<std::string>{"pemb.db"});
}

}  // namespace
}  // namespace kelvu::test
