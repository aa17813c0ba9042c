// The memory that a media import takes does not grow with the medium.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/media_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

// A medium several times the bound: 20,000 payloads with 100,000 values of
// 400 characters, about 50 MB.
constexpr int kPayloads = 20000;
constexpr int kValueBytes = 400;
// What an import may add to the process's resident memory: SQLite's page
// caches of two connections and some room.
constexpr int kBoundMb = 16;

// A line "<field>:  <n> kB" of /proc/self/status; -1 when missing.
long StatusKb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t length = std::strlen(field);
  while (kb < 0 && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kb = std::strtol(line + length + 1, nullptr, 10);
    }
  }
  std::fclose(status);
  return kb;
}

// Imports the medium in a child and answers by how much its peak resident
// size rose above what it held before, in units of 1 MB (255 when the
// import failed or the sizes cannot be read).
int ImportGrowthMb(const std::string& medium) {
  return RunInChild(
      [&] {
        // A new child's peak is what it holds now.
        const long before = StatusKb("VmRSS");
        if (before < 0 || UpdateLocalMediaDB(medium.c_str()) != PEMB_OK) return 255;
        const long peak = StatusKb("VmHWM");
        if (peak < before) return 255;
        return static_cast<int>(std::min(254L, (peak - before) / 1024));
      },
      /*drop_privileges=*/false);
}

TEST(MediaImportMemoryTest, PeakDoesNotGrowWithTheMedium) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory resident";
#endif
  TempMachine machine;
  const std::string medium = machine.root() + "/medium";
  ASSERT_TRUE(MakeFolders(medium));
  ASSERT_EQ(ExecSql(medium + "/Media_db.db", MediaLayout() + ManyRows(kPayloads, kValueBytes)),
            "");
  ASSERT_TRUE(MakeFolders(machine.StoreBase() + "/pemb"));
  // A first import, then a merge that replaces every row.
  EXPECT_LT(ImportGrowthMb(medium), kBoundMb) << "first import";
  EXPECT_LT(ImportGrowthMb(medium), kBoundMb) << "merge";
}

}  // namespace
}  // namespace kelvu::test
