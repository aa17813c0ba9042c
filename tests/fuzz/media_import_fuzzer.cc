// The media import given any file as a medium's media database. Each input
// is merged into a local media database that is the sample medium's, made
// anew for the input. The import must end without fault, with a result code
// of the store, and leave a local database that SQLite finds whole, alone in
// its folder.

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kelvunative/datastore.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/files.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace {

struct Machine {
  kelvu::test::TempMachine machine;
  const std::string medium = machine.base() + "/medium";
  const std::string local_folder = machine.StoreBase() + "/pemb";
  const std::string local = local_folder + "/Media_db.db";
  // The sample medium's database, read once: a copy for each input would
  // meet the fuzzer's timer signals in the middle of its system calls.
  const std::string sample = kelvu::test::ReadFileText(KELVU_SAMPLE_MEDIUM_DIR "/Media_db.db");

  Machine() {
    KELVU_FUZZ_CHECK(!sample.empty() && kelvu::test::MakeFolders(medium) &&
                     kelvu::test::MakeFolders(local_folder));
  }
};

Machine& machine() {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Machine& m = machine();
  KELVU_FUZZ_CHECK(kelvu::test::WriteFileText(
      m.medium + "/Media_db.db", std::string(reinterpret_cast<const char*>(data), size)));
  KELVU_FUZZ_CHECK(kelvu::test::WriteFileText(m.local, m.sample));

  KELVU_FUZZ_CHECK(IsResultCode(UpdateLocalMediaDB(m.medium.c_str())));

  std::string error;
  const std::vector<kelvu::test::SqlRow> rows =
      kelvu::test::QuerySql(m.local, "PRAGMA integrity_check", &error);
  KELVU_FUZZ_CHECK(error.empty() && rows.size() == 1 && rows[0].size() == 1 &&
                   rows[0][0] == std::string("ok"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m.local_folder)) {
    names.push_back(entry.path().filename());
  }
  KELVU_FUZZ_CHECK(names == std::vector<std::string>{"Media_db.db"});
  return 0;
}
