// The media import of a medium whose media database is made from any SQL.
// Each input is the SQL script of the medium's database, whose statements
// run one by one (a failing one is skipped), and may end with a line
// "-- local: <state>" that sets the local side before the import:
//   sample   the sample medium's database (also without the line): a merge
//   empty    an empty file, a database without tables: a merge
//   folder   the local folder without a file: a first import
//   none     no local folder: a first import
// The import must end without fault, with a result code of the store, and
// leave a local database that SQLite finds whole, alone in its folder. A
// first import that succeeds gives it the media tables; one that fails
// leaves no local file.

#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvunative/datastore.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/files.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace {

constexpr std::string_view kLocalMarker = "\n-- local: ";
// Bounds on the medium's script, so that no statement runs for long or
// grows without end: virtual machine steps for the whole script, and the
// length of a value.
constexpr int kProgressInterval = 1000;
constexpr int kMaxProgressCalls = 2000;
constexpr int kMaxValueLength = 1 << 20;

enum class Local { kSample, kEmpty, kFolderOnly, kNone };

struct Input {
  std::string_view medium_sql;
  Local local = Local::kSample;
};

Input ParseInput(std::string_view text) {
  Input input{text};
  const size_t marker = text.rfind(kLocalMarker);
  if (marker == std::string_view::npos) return input;
  input.medium_sql = text.substr(0, marker);
  std::string_view state = text.substr(marker + kLocalMarker.size());
  state = state.substr(0, state.find('\n'));
  if (state == "empty") input.local = Local::kEmpty;
  if (state == "folder") input.local = Local::kFolderOnly;
  if (state == "none") input.local = Local::kNone;
  return input;
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

int StopAfterBudget(void* calls) { return ++*static_cast<int*>(calls) > kMaxProgressCalls; }

// Makes the database at `path` anew from the statements of `sql`, each run
// on its own; one that fails to compile is skipped up to the next ";". No
// statement may reach another file (ATTACH, VACUUM INTO).
void MakeDatabase(const std::string& path, std::string_view sql) {
  std::filesystem::remove(path);
  sqlite3* raw_db = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw_db);
  KELVU_FUZZ_CHECK(opened == SQLITE_OK);
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, kMaxValueLength);
  // The medium's durability plays no part: no journal on disk, no sync.
  sqlite3_exec(db.get(), "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr,
               nullptr, nullptr);
  int progress_calls = 0;
  sqlite3_progress_handler(db.get(), kProgressInterval, &StopAfterBudget, &progress_calls);

  // SQLite reads a script up to its first zero byte.
  const std::string script(sql.substr(0, sql.find('\0')));
  const char* next = script.c_str();
  const char* const end = next + script.size();
  while (next < end && progress_calls <= kMaxProgressCalls) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db.get(), next, static_cast<int>(end - next), &statement, &tail) !=
        SQLITE_OK) {
      const char* semicolon = static_cast<const char*>(memchr(next, ';', end - next));
      if (semicolon == nullptr) break;
      next = semicolon + 1;
      continue;
    }
    // No statement: blanks or comments, up to `tail`.
    if (statement == nullptr && tail <= next) break;
    next = tail;
    if (statement == nullptr) continue;
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
  }
  sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
  KELVU_FUZZ_CHECK(sqlite3_close(db.release()) == SQLITE_OK);
}

struct Machine {
  kelvu::test::TempMachine machine;
  const std::string medium_folder = machine.base() + "/medium";
  const std::string medium = medium_folder + "/Media_db.db";
  const std::string local_folder = machine.StoreBase() + "/pemb";
  const std::string local = local_folder + "/Media_db.db";
  // The sample medium's database, read once: a copy for each input would
  // meet the fuzzer's timer signals in the middle of its system calls.
  const std::string sample = kelvu::test::ReadFileText(KELVU_SAMPLE_MEDIUM_DIR "/Media_db.db");

  Machine() { KELVU_FUZZ_CHECK(!sample.empty() && kelvu::test::MakeFolders(medium_folder)); }

  // Lays out the local side before an import.
  void SetLocal(Local state) const {
    std::filesystem::remove_all(local_folder);
    if (state == Local::kNone) return;
    KELVU_FUZZ_CHECK(kelvu::test::MakeFolders(local_folder));
    if (state == Local::kSample) KELVU_FUZZ_CHECK(kelvu::test::WriteFileText(local, sample));
    if (state == Local::kEmpty) KELVU_FUZZ_CHECK(kelvu::test::WriteFileText(local, ""));
  }
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

bool IsResultCode(int code) {
  static const std::set<int> kCodes = {
      PEMB_OK, PEMB_FAILED, PEMB_NO_MEMORY, PEMB_IO_ERROR, PEMB_SCHEMA_MISSING,
      PEMB_CONSTRAINT, PEMB_NOT_FOUND, PEMB_NO_DATABASE, PEMB_INVALID_ARGUMENT,
      PEMB_ACCESS_DENIED, PEMB_DATABASE_ERROR, PEMB_INCOMPATIBLE_SCHEMA, PEMB_BUSY,
      PEMB_INSTALL_CONFLICT};
  return kCodes.count(code) == 1;
}

// The names in `folder`; none when it is missing.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

bool HasMediaTables(const std::string& path) {
  const std::vector<kelvu::test::SqlRow> rows = kelvu::test::QuerySql(
      path,
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Suites', "
      "'SuitePayloads', 'Payloads', 'Branding', 'PayloadData', 'DependencyData', 'EULA_Files')");
  return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] == std::string("7");
}

bool IsWholeDatabase(const std::string& path) {
  std::string error;
  const std::vector<kelvu::test::SqlRow> rows =
      kelvu::test::QuerySql(path, "PRAGMA integrity_check", &error);
  return error.empty() && rows.size() == 1 && rows[0].size() == 1 &&
         rows[0][0] == std::string("ok");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Machine& m = TheMachine();
  const Input input = ParseInput(std::string_view(reinterpret_cast<const char*>(data), size));
  MakeDatabase(m.medium, input.medium_sql);
  m.SetLocal(input.local);

  const int result = UpdateLocalMediaDB(m.medium_folder.c_str());

  KELVU_FUZZ_CHECK(IsResultCode(result));
  const std::vector<std::string> names = EntriesOf(m.local_folder);
  const bool first = input.local == Local::kFolderOnly || input.local == Local::kNone;
  if (first && result != PEMB_OK) {
    KELVU_FUZZ_CHECK(names.empty());
  } else {
    KELVU_FUZZ_CHECK(names == std::vector<std::string>{"Media_db.db"});
    KELVU_FUZZ_CHECK(IsWholeDatabase(m.local));
  }
  if (first && result == PEMB_OK) KELVU_FUZZ_CHECK(HasMediaTables(m.local));
  return 0;
}
