// Eight processes at once, for a bounded time, on one payload-and-collection
// store and one log: each opens sessions that add, install and commit
// payloads and read its own and the others' back, and logs lines between
// its sessions. No read may be wrong, no commit lost, no line lost or mixed, and
// the store may answer busy only once its busy timeout has run out.

#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "framework/logger.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "platform/scoped_fd.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"

namespace kelvu::test {
namespace {

using Clock = std::chrono::steady_clock;
using kelvu::platform::ScopedFd;

constexpr int kProcesses = 8;
constexpr auto kRunTime = std::chrono::milliseconds(2500);
// The store's busy timeout, less what the clocks may differ by.
constexpr auto kBusyTimeout = std::chrono::milliseconds(1950);
constexpr int kLinesPerRound = 25;
constexpr int kReadsPerRound = 8;
constexpr char kCategory[] = "ManyProcesses";
// Long lines, so that unguarded writes would have room to mix.
const std::string kLinePadding(600, 'x');

std::string PayloadId(int process, int n) {
  return "p" + std::to_string(process) + "-" + std::to_string(n);
}
std::string ValueOf(int process, int n) {
  return "value of " + PayloadId(process, n);
}

// What one process did, written to the parent as one record when it ends.
struct Outcome {
  int process = -1;
  int commits = 0;       // payloads p<process>-0 .. commits-1 are committed
  int lines = 0;         // lines logged, numbered 0 .. lines-1
  int busy = 0;          // busy answers after the busy timeout
  int early_busy = 0;    // busy answers before it
  int wrong_reads = 0;
  int failures = 0;      // any other code that is not success
  char first_failure[96] = {};
};

// One process's work. Every store call goes through check(), which sorts
// its code; a busy or failed round is rolled back and not counted.
class Worker {
 public:
  explicit Worker(int process) : random_(process) { outcome_.process = process; }

  Outcome Run() {
    Logger* log = Logger::getInstance();
    log->setLogLevel(LEVEL_INFO, nullptr);
    const Clock::time_point end = Clock::now() + kRunTime;
    while (Clock::now() < end) {
      Round();
      for (int i = 0; i < kLinesPerRound; ++i, ++outcome_.lines) {
        log->logInfo(kCategory, "%d %d %s", outcome_.process, outcome_.lines,
                     kLinePadding.c_str());
      }
    }
    Logger::finalize();
    return outcome_;
  }

 private:
  // Makes the call and answers whether it gave PEMB_OK or `also_fine`.
  template <typename Call>
  bool check(const char* what, Call call, int also_fine = PEMB_OK) {
    const Clock::time_point start = Clock::now();
    const int code = call();
    if (code == PEMB_OK || code == also_fine) return true;
    if (code == PEMB_BUSY) {
      ++(Clock::now() - start >= kBusyTimeout ? outcome_.busy : outcome_.early_busy);
    } else if (outcome_.failures++ == 0) {
      snprintf(outcome_.first_failure, sizeof(outcome_.first_failure), "%s: %d", what, code);
    }
    return false;
  }

  void Round() {
    PembSession* session = nullptr;
    if (!check("open", [&] { return pembOpenSession(&session); })) return;
    Write(session);
    Read(session);
    check("close", [&] { return pembCloseSession(session); });
  }

  void Write(PembSession* session) {
    const std::string collection = "collection-" + std::to_string(outcome_.process);
    const std::string id = PayloadId(outcome_.process, outcome_.commits);
    const std::string value = ValueOf(outcome_.process, outcome_.commits);
    const char* conflicts[] = {"never-installed", nullptr};
    const bool written =
        check("add collection",
              [&] { return pembAddCollection(session, collection.c_str(), id.c_str()); }) &&
        check("add payload",
              [&] {
                return pembAddPayload(session, collection.c_str(), id.c_str(), "family", "name",
                                      "1.0", "signature", conflicts, nullptr);
              }) &&
        check("set data",
              [&] { return pembSetPayloadData(session, id.c_str(), 1, "key", value.c_str()); }) &&
        check("install", [&] {
          return pembSetInstallState(session, collection.c_str(), id.c_str(),
                                     PEMB_STATE_INSTALLED);
        });
    if (written && check("commit", [&] { return pembSessionCommit(session); })) {
      ++outcome_.commits;
    } else {
      check("rollback", [&] { return pembSessionRollback(session); });
    }
  }

  // The process's own latest payload must read back; another's payload
  // either is not there yet or reads as it was written.
  void Read(PembSession* session) {
    std::uniform_int_distribution<int> process(0, kProcesses - 1);
    std::uniform_int_distribution<int> n(0, outcome_.commits + 8);
    ReadOne(session, outcome_.process, outcome_.commits - 1, /*must_exist=*/true);
    for (int i = 0; i < kReadsPerRound; ++i) {
      const int other = process(random_);
      const int other_n = n(random_);
      ReadOne(session, other, other_n, other == outcome_.process && other_n < outcome_.commits);
    }
  }

  void ReadOne(PembSession* session, int process, int n, bool must_exist) {
    if (n < 0) return;
    const std::string id = PayloadId(process, n);
    const char* value = nullptr;
    int state = -1;
    const std::string collection = "collection-" + std::to_string(process);
    if (!check("read data",
               [&] { return pembGetPayloadData(session, id.c_str(), 1, "key", &value); },
               PEMB_NOT_FOUND) ||
        !check("read state", [&] {
          return pembGetInstallState(session, collection.c_str(), id.c_str(), &state);
        }, PEMB_NOT_FOUND)) {
      return;
    }
    const bool found = value != nullptr;
    if ((must_exist && !found) || (found && (value != ValueOf(process, n) ||
                                             state != PEMB_STATE_INSTALLED))) {
      ++outcome_.wrong_reads;
    }
  }

  std::mt19937 random_;
  Outcome outcome_;
};

class ManyProcessesTest : public PembTest {
 protected:
  std::string LogPath() const { return machine_.home() + "/Library/Logs/Dexlo.log"; }
};

TEST_F(ManyProcessesTest, SessionsAndLogLinesOfEightProcessesNeitherGetLostNorMix) {
  // The store exists before the processes meet on it.
  ASSERT_EQ(pembCloseSession(Open()), PEMB_OK);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);

  const std::vector<int> statuses = RunInChildrenAtOnce(kProcesses, [&](int process) {
    const Outcome outcome = Worker(process).Run();
    return write(write_end.get(), &outcome, sizeof(outcome)) == sizeof(outcome) ? 0 : 1;
  });
  write_end.close();
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));

  std::map<int, Outcome> outcomes;
  for (Outcome outcome; read(read_end.get(), &outcome, sizeof(outcome)) == sizeof(outcome);) {
    outcomes[outcome.process] = outcome;
  }
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(kProcesses));
  int commits = 0;
  for (const auto& [process, outcome] : outcomes) {
    SCOPED_TRACE("process " + std::to_string(process));
    EXPECT_EQ(outcome.wrong_reads, 0);
    EXPECT_EQ(outcome.early_busy, 0);
    EXPECT_EQ(outcome.failures, 0) << "first: " << outcome.first_failure;
    commits += outcome.commits;
  }
  EXPECT_GT(commits, 0);

  // Exactly the committed payloads are stored, each installed with its value.
  std::set<std::string> expected;
  for (const auto& [process, outcome] : outcomes) {
    for (int n = 0; n < outcome.commits; ++n) expected.insert(PayloadId(process, n) + "|2|" +
                                                              ValueOf(process, n));
  }
  std::set<std::string> stored;
  for (const SqlRow& row : QuerySql(DbPath(),
                                    "SELECT m.payloadID, m.installState, d.value "
                                    "FROM dorv_collection_payload m JOIN payload_data d "
                                    "ON d.payloadID = m.payloadID")) {
    stored.insert(*row[0] + "|" + *row[1] + "|" + *row[2]);
  }
  EXPECT_EQ(stored.size(), static_cast<size_t>(commits));
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(kelvu::test::Rows(BackupPath(), "PRAGMA integrity_check"), "ok");

  // Every line of every process, once, whole.
  static const std::regex kLine("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "[0-9]{4}\t\\[INFO\\] ManyProcesses - ([0-9]+) ([0-9]+) x{600}");
  std::map<int, std::set<int>> lines;
  int bad_lines = 0;
  for (const std::string& line : ReadFileLines(LogPath())) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine) ||
        !lines[std::stoi(match[1])].insert(std::stoi(match[2])).second) {
      ++bad_lines;
    }
  }
  EXPECT_EQ(bad_lines, 0);
  for (const auto& [process, outcome] : outcomes) {
    std::set<int> logged;
    for (int n = 0; n < outcome.lines; ++n) logged.insert(n);
    EXPECT_EQ(lines[process], logged) << "process " << process;
  }
}

}  // namespace
}  // namespace kelvu::test
