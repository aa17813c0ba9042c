// Processes released at the same moment on a machine without stores, each
// opening a session on the same store, writing, committing and closing:
// every open and write succeeds and every commit is kept.

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"

namespace kelvu::test {
namespace {

constexpr int kProcesses = 8;
constexpr int kRounds = 60;

// Exit statuses of a creating process: what failed, plus its code.
constexpr int kOpenFailed = 0;
constexpr int kWriteFailed = 40;
constexpr int kCloseFailed = 80;

struct Store {
  const char* name;
  const char* folder;  // below the base folder
  const char* file;
  int (*open)(PembSession**);
  int (*write)(PembSession*, const std::string& key);
  int (*commit)(PembSession*);
  int (*close)(PembSession*);
  const char* count;  // the rows written, counted
};

void PrintTo(const Store& store, std::ostream* out) { *out << store.name; }

const Store kStores[] = {
    {"PayloadAndCollectionStore", "pemb", "pemb.db", pembOpenSession,
     [](PembSession* session, const std::string& key) {
       return pembAddCollection(session, key.c_str(), key.c_str());
     },
     pembSessionCommit, pembCloseSession, "SELECT count(*) FROM dorv_collection"},
    {"PayloadDatabase", "pemb", "pdb.db", pdbOpenSession,
     [](PembSession* session, const std::string& key) {
       return pdbAddPayload(session, key.c_str(), "f", "n", "1", "s", nullptr, nullptr);
     },
     pdbSessionCommit, pdbCloseSession, "SELECT count(*) FROM payloads"},
    {"ProductCache", "Tavrin QELT", "qelt.db", qeltOpenSession,
     [](PembSession* session, const std::string& key) {
       return qeltSetDomainData(session, 1, "sub", key.c_str(), "value");
     },
     qeltSessionCommit, qeltCloseSession, "SELECT count(*) FROM domain_data"},
};

class ConcurrentCreateTest : public ::testing::TestWithParam<Store> {};

TEST_P(ConcurrentCreateTest, ProcessesCreatingOneStoreAtOnceAllSucceed) {
  const Store store = GetParam();
  int failed = 0;
  std::string first_failure;
  for (int round = 0; round < kRounds; ++round) {
    TempMachine machine;
    // Without root the folders are laid out as a root installer makes them,
    // so that the processes still race to make the file.
    if (geteuid() != 0) {
      ASSERT_TRUE(MakeFolders(machine.StoreBase() + "/pemb"));
      ASSERT_TRUE(MakeFolders(machine.StoreBase() + "/Tavrin QELT/cache"));
    }
    const std::vector<int> statuses = RunInChildrenAtOnce(kProcesses, [&store](int index) {
      PembSession* session = nullptr;
      int code = store.open(&session);
      if (code != PEMB_OK) return kOpenFailed + code;
      code = store.write(session, "key-" + std::to_string(index));
      if (code == PEMB_OK) code = store.commit(session);
      if (code != PEMB_OK) {
        store.close(session);
        return kWriteFailed + code;
      }
      code = store.close(session);
      return code == PEMB_OK ? 0 : kCloseFailed + code;
    });
    for (int status : statuses) {
      if (status == 0) continue;
      if (failed++ == 0) {
        first_failure = "round " + std::to_string(round) + ": status " + std::to_string(status);
      }
    }
    const std::string path = machine.StoreBase() + "/" + store.folder + "/" + store.file;
    EXPECT_EQ(Rows(path, store.count), std::to_string(kProcesses)) << "round " << round;
  }
  EXPECT_EQ(failed, 0) << "of " << kProcesses * kRounds << " processes; first: "
                       << first_failure;
}

std::string StoreName(const ::testing::TestParamInfo<Store>& store) { return store.param.name; }

INSTANTIATE_TEST_SUITE_P(Stores, ConcurrentCreateTest, ::testing::ValuesIn(kStores), StoreName);

}  // namespace
}  // namespace kelvu::test
