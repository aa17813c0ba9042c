// The indexes of the install rules' lookups in the payload-and-collection
// store and the payload database, which every open for writing makes when
// they are missing.

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "datastore/pdb_schema.h"
#include "datastore/pemb_schema.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

struct Family {
  const char* name;
  const char* file;
  kelvu::datastore::PembiSchemaList schemas;
  int (*open)(PembSession**);
  int (*close)(PembSession*);
  int (*readUpgrades)(PembSession*, const char***);
  const char* rows;     // written with the schema, read back by `payloads`
  const char* payloads;
  const char* indexes;  // each as "name ON table (column)"
  const char* versions;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

const Family kFamilies[] = {
    {"PayloadAndCollectionStore", "pemb.db", kelvu::datastore::gPembSchemas, pembOpenSession, pembCloseSession,
     pembGetUpgradedPayloadsKeysAndValues, "INSERT INTO dorv_payload VALUES ('P', 'f', 'n', '1', 's')",
     "SELECT payloadID FROM dorv_payload",
     "idx_dorv_collection_payload_payloadID ON dorv_collection_payload (payloadID);"
     "idx_dorv_payload_constraint_payloadIDb ON dorv_payload_constraint (payloadIDb);"
     "idx_upgraded_payloads_payloadIDUpgraded ON upgraded_payloads (payloadIDUpgraded)",
     "schema_compatibility_version|1;schema_version|2"},
    {"PayloadDatabase", "pdb.db", kelvu::datastore::gPdbSchemas, pdbOpenSession, pdbCloseSession,
     pdbGetUpgradedPayloadsKeysAndValues, "INSERT INTO payloads (PayloadID) VALUES ('P')",
     "SELECT PayloadID FROM payloads",
     "idx_dependencies_PayloadIDb ON dependencies (PayloadIDb);"
     "idx_upgraded_payloads_payloadIDUpgraded ON upgraded_payloads (payloadIDUpgraded)",
     "schema_compatibility_version|1;schema_version|1"},
};

class InstallIndexesTest : public ::testing::TestWithParam<Family> {
 protected:
  std::string DbPath() const { return machine_.StoreBase() + "/pemb/" + GetParam().file; }
  std::string Rows(const std::string& sql) const { return kelvu::test::Rows(DbPath(), sql); }
  std::string Indexes() const {
    return Rows(
        "SELECT m.name || ' ON ' || m.tbl_name || ' (' || "
        "(SELECT group_concat(name) FROM pragma_index_info(m.name)) || ')' "
        "FROM sqlite_master AS m WHERE type = 'index' AND sql IS NOT NULL ORDER BY m.name");
  }
  // A file made by the schema's statements alone, as a library without the
  // indexes makes it, owned by root and readable by everyone.
  void WriteSchemaOnlyFile() {
    ASSERT_TRUE(MakeFolders(machine_.StoreBase() + "/pemb"));
    std::string sql;
    for (auto version = GetParam().schemas; *version != nullptr; ++version) {
      sql += SqlScript(*version);
    }
    ASSERT_EQ(ExecSql(DbPath(), sql + GetParam().rows), "");
    ASSERT_EQ(chmod((machine_.StoreBase() + "/pemb").c_str(), 0755), 0);
    ASSERT_EQ(chmod(DbPath().c_str(), 0644), 0);
  }

  TempMachine machine_;
};

TEST_P(InstallIndexesTest, NewStoreHasThem) {
  PembSession* session = nullptr;
  ASSERT_EQ(GetParam().open(&session), PEMB_OK);
  EXPECT_EQ(Indexes(), GetParam().indexes);
  EXPECT_EQ(Rows("SELECT key, value FROM qelt_meta ORDER BY key"), GetParam().versions);
  EXPECT_EQ(GetParam().close(session), PEMB_OK);
}

TEST_P(InstallIndexesTest, SchemaOnlyFileGetsThemAtItsNextWritableOpen) {
  WriteSchemaOnlyFile();
  const std::string kSchema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
  const std::string schema = Rows(kSchema);
  // A process that may only read the file opens it, reads and closes
  // without making them (modes for reading only hold back the file's owner
  // too, when that is this process).
  const Family family = GetParam();
  const std::string folder = machine_.StoreBase() + "/pemb";
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(chmod(DbPath().c_str(), 0444), 0);
  int status = RunInChild([&family] {
    PembSession* session = nullptr;
    if (family.open(&session) != PEMB_OK) return 1;
    const char** pairs = nullptr;
    if (family.readUpgrades(session, &pairs) != PEMB_NOT_FOUND) return 2;
    return family.close(session) == PEMB_OK ? 0 : 3;
  });
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(DbPath().c_str(), 0644), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Indexes(), "");

  for (int open = 0; open < 2; ++open) {
    PembSession* session = nullptr;
    ASSERT_EQ(GetParam().open(&session), PEMB_OK);
    EXPECT_EQ(Indexes(), GetParam().indexes);
    EXPECT_EQ(GetParam().close(session), PEMB_OK);
  }
  // Nothing else changed: the schema's own objects, the version rows and
  // the data are as they were.
  EXPECT_EQ(Rows("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE "
                 "'idx_%' ORDER BY name"),
            schema);
  EXPECT_EQ(Rows("SELECT key, value FROM qelt_meta ORDER BY key"), GetParam().versions);
  EXPECT_EQ(Rows(GetParam().payloads), "P");
}

TEST_P(InstallIndexesTest, FileOfANewerVersionOpensUnchanged) {
  WriteSchemaOnlyFile();
  ASSERT_EQ(ExecSql(DbPath(), "UPDATE qelt_meta SET value = '5' WHERE key = 'schema_version'"),
            "");
  const std::string before = ReadFileText(DbPath());
  PembSession* session = nullptr;
  ASSERT_EQ(GetParam().open(&session), PEMB_OK);
  EXPECT_EQ(GetParam().close(session), PEMB_OK);
  EXPECT_EQ(Indexes(), "");
  EXPECT_TRUE(ReadFileText(DbPath()) == before);
}

// Another connection holds the write lock: the open neither waits for it nor
// makes the indexes; the next open once the lock is free makes them.
TEST_P(InstallIndexesTest, OpenBesideAWriterLeavesThemToALaterOpen) {
  WriteSchemaOnlyFile();
  RawConnection writer(DbPath());
  ASSERT_EQ(writer.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  PembSession* session = nullptr;
  int code = PEMB_FAILED;
  const double seconds = SecondsTaken([&] { return GetParam().open(&session); }, &code);
  ASSERT_EQ(code, PEMB_OK);
  EXPECT_LT(seconds, kNoBusyWaitSeconds);
  EXPECT_EQ(Indexes(), "");
  ASSERT_EQ(writer.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(GetParam().close(session), PEMB_OK);

  ASSERT_EQ(GetParam().open(&session), PEMB_OK);
  EXPECT_EQ(Indexes(), GetParam().indexes);
  EXPECT_EQ(GetParam().close(session), PEMB_OK);
}

std::string FamilyName(const ::testing::TestParamInfo<Family>& family) {
  return family.param.name;
}

INSTANTIATE_TEST_SUITE_P(PayloadStores, InstallIndexesTest, ::testing::ValuesIn(kFamilies),
                         FamilyName);

}  // namespace
}  // namespace kelvu::test
