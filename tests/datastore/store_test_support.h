#ifndef KELVU_TESTS_DATASTORE_STORE_TEST_SUPPORT_H_
#define KELVU_TESTS_DATASTORE_STORE_TEST_SUPPORT_H_

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {

// The rows of a query as one text: columns joined by "|", rows by ";", a
// null value as "~". A failing query gives "error: <message>".
inline std::string Rows(const std::string& path, const std::string& sql) {
  std::string error;
  std::vector<SqlRow> rows = QuerySql(path, sql, &error);
  if (!error.empty()) return "error: " + error;
  std::string text;
  for (const SqlRow& row : rows) {
    if (!text.empty()) text += ";";
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += "|";
      text += row[i] ? *row[i] : "~";
    }
  }
  return text;
}

// The entries of a pool list, joined by "|", up to its null terminator.
inline std::string Joined(const char** list) {
  std::string text;
  for (; list != nullptr && *list != nullptr; ++list) {
    if (!text.empty()) text += "|";
    text += *list;
  }
  return text;
}

// The names in a folder, "." and ".." left out; none for a folder that
// cannot be read.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The stores wait up to 2 s for another connection's lock. A call that
// waits at most once stays below the first bound, however loaded the
// machine; one that does not wait at all stays below the second.
constexpr double kAtMostOneBusyWaitSeconds = 3.0;
constexpr double kNoBusyWaitSeconds = 1.0;

// The seconds that `call` takes; its result goes to *result.
template <typename Call>
double SecondsTaken(Call call, int* result) {
  const auto start = std::chrono::steady_clock::now();
  *result = call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The id of a process that has ended: a scratch file named with it is
// one whose maker has gone.
inline pid_t EndedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  EXPECT_GT(child, 0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

// A raw SQLite connection of the test's own, for holding locks.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Holds a shared lock until Exec("COMMIT"): writers cannot commit.
  void HoldSharedLock() {
    ASSERT_EQ(Exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(Exec("SELECT count(*) FROM sqlite_master"), SQLITE_OK);
  }
  std::string ErrorMessage() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// A private machine with the payload-and-collection store's paths.
class PembTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return machine_.StoreBase() + "/pemb/pemb.db"; }
  std::string BackupPath() const { return machine_.StoreBase() + "/backup/pemb.db"; }
  std::string Rows(const std::string& sql) const { return kelvu::test::Rows(DbPath(), sql); }

  // An open session; the test fails when it cannot be opened.
  PembSession* Open() {
    PembSession* session = nullptr;
    EXPECT_EQ(pembOpenSession(&session), PEMB_OK);
    return session;
  }

  TempMachine machine_;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_DATASTORE_STORE_TEST_SUPPORT_H_
