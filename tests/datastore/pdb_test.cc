// The payload database: its file and schema, sessions, readers and writers.

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "datastore/session.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

// Drives the payload database through its pdb functions and checks each outcome twice: by the
// codes and out-values that they return, and by SQL run straight on the database file, past the
// session. The fixture gives every test a private machine, whose store folder holds the database
// and its backup. A test opens a session, often on seeded rows, calls the functions, closes the
// session and then reads the file. The close has to come before that read, because a session's
// writes stay pending until its commit or close.
class PdbTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return machine_.StoreBase() + "/pemb/pdb.db"; }
  std::string BackupPath() const { return machine_.StoreBase() + "/backup/pdb.db"; }
  // Hides the free function of the same name, hence the qualified call here and in the tests that
  // read another file.
  std::string Rows(const std::string& sql) const { return kelvu::test::Rows(DbPath(), sql); }

  // An open session on a new database holding the rows of `sql`.
  PembSession* OpenWith(const std::string& sql) {
    PembSession* session = nullptr;
    // The open comes first because it makes the file and its schema, which the seeded rows need.
    // The schema's triggers hold for the seeds too, so `sql` must insert a payload before the data
    // or dependencies that name it.
    EXPECT_EQ(pdbOpenSession(&session), PEMB_OK);
    EXPECT_EQ(ExecSql(DbPath(), sql), "");
    return session;
  }

  TempMachine machine_;
};

TEST_F(PdbTest, FirstOpenMakesTheDatabaseWithItsSchemaAndRights) {
  PembSession* session = nullptr;
  ASSERT_EQ(pdbOpenSession(&session), PEMB_OK);
  EXPECT_EQ(session->kind, 4);
  // The list is compared whole, so a table added to the schema has to be added here as well.
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "dependencies;dependency_type;payload_data;payloads;qelt_meta;upgraded_payloads;"
            "user_actions");
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            "ctd_payloads;cti_dependencies;cti_payload_data;ctu_dependencies;ctu_payload_data");
  EXPECT_EQ(Rows("SELECT key, value FROM qelt_meta ORDER BY key"),
            "schema_compatibility_version|1;schema_version|1");
  EXPECT_EQ(Rows("SELECT type, description FROM dependency_type ORDER BY type"),
            "0|Conflicts;1|Upgrades;2|Requires;3|Required;4|Critical;5|Recommended;"
            "6|loadPatch;7|loadLangPack");
  EXPECT_EQ(ModeOf(DbPath()), 0644u);
  EXPECT_EQ(ModeOf(machine_.StoreBase() + "/pemb"), 0755u);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);

  // A second open finds version 1 and changes nothing.
  ASSERT_EQ(pdbOpenSession(&session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT count(*) FROM dependency_type"), "8");
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
}

TEST_F(PdbTest, NoCreateOpensOnlyAnExistingFile) {
  // A marker that is only compared, never followed: an open that fails must leave the caller's
  // pointer as it was.
  PembSession* session = reinterpret_cast<PembSession*>(this);
  EXPECT_EQ(pdbOpenSessionNoCreate(&session), PEMB_NOT_FOUND);
  EXPECT_EQ(session, reinterpret_cast<PembSession*>(this));
  EXPECT_TRUE(machine_.StoreFolderAsMade("pemb"));

  ASSERT_EQ(pdbOpenSession(&session), PEMB_OK);
  ASSERT_EQ(pdbCloseSession(session), PEMB_OK);
  ASSERT_EQ(pdbOpenSessionNoCreate(&session), PEMB_OK);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
}

// Commits refresh the backup of the payload-and-collection store; the
// payload database's own backup is made only by pdbBackup.
TEST_F(PdbTest, BackupsIntegrityAndModificationTime) {
  const std::string pembDb = machine_.StoreBase() + "/pemb/pemb.db";
  const std::string pembBackup = machine_.StoreBase() + "/backup/pemb.db";
  PembSession* session = OpenWith("");
  // The test has put nothing at pemb.db yet. The commit still succeeds, and no backup of that
  // store appears.
  EXPECT_EQ(pdbSessionCommit(session), PEMB_OK);
  EXPECT_EQ(access(pembBackup.c_str(), F_OK), -1);

  // The marker's value tells which state a backup was taken from: 1 for the commit below, 2 for
  // the close after it.
  ASSERT_EQ(ExecSql(pembDb, "CREATE TABLE marker (x); INSERT INTO marker VALUES (1);"), "");
  ASSERT_EQ(pdbAddPayload(session, "P", "f", "n", "1", "s", nullptr, nullptr), PEMB_OK);
  EXPECT_EQ(pdbSessionCommit(session), PEMB_OK);
  EXPECT_EQ(kelvu::test::Rows(pembBackup, "SELECT x FROM marker"), "1");
  // Even a commit that wrote a payload leaves the payload database itself without a backup.
  EXPECT_EQ(access(BackupPath().c_str(), F_OK), -1);
  ASSERT_EQ(ExecSql(pembDb, "UPDATE marker SET x = 2"), "");
  // A session that only read still refreshes it when it closes.
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(kelvu::test::Rows(pembBackup, "SELECT x FROM marker"), "2");
  EXPECT_EQ(Rows("SELECT PayloadID FROM payloads"), "P");

  EXPECT_EQ(pdbBackup(), PEMB_OK);
  EXPECT_EQ(kelvu::test::Rows(BackupPath(), "SELECT PayloadID FROM payloads"), "P");
  EXPECT_EQ(pdbVerifyIntegrity(), PEMB_OK);
  time_t modTime = 0;
  EXPECT_EQ(pdbGetLastModTime(nullptr), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(pdbGetLastModTime(&modTime), PEMB_OK);
  struct stat info;
  ASSERT_EQ(stat(DbPath().c_str(), &info), 0);
  // The reported time is the file's own st_mtime. The comparison holds because nothing writes to
  // the file between the two readings.
  EXPECT_EQ(modTime, info.st_mtime);

  ASSERT_EQ(unlink(DbPath().c_str()), 0);
  // With the file gone, the answer depends on the backup: while one exists the database counts as
  // lost, and once the backup is unlinked too, at the end, the same call returns PEMB_OK.
  EXPECT_EQ(pdbVerifyIntegrity(), PEMB_SCHEMA_MISSING);
  modTime = 7;
  EXPECT_EQ(pdbGetLastModTime(&modTime), PEMB_NOT_FOUND);
  EXPECT_EQ(modTime, 7);
  EXPECT_EQ(pdbBackup(), PEMB_NOT_FOUND);
  // That this unlink succeeds also shows that the pdbBackup which just failed did not take the
  // earlier backup away.
  ASSERT_EQ(unlink(BackupPath().c_str()), 0);
  EXPECT_EQ(pdbVerifyIntegrity(), PEMB_OK);
}

// The install times 300, 100, NULL and 200 are deliberately out of order, so that a list in
// insertion order cannot pass for a sorted one.
const char kPayloads[] =
    "INSERT INTO payloads VALUES ('LATE', 'f', 'n', '1', 's', 2, 300), "
    "('EARLY', 'f', 'n', '1', 's', 2, 100), ('NEVER', NULL, NULL, NULL, NULL, 2, NULL), "
    "('OFF', 'fam', 'name', '2.0', 'sig', 0, 200);";

TEST_F(PdbTest, PayloadsAreListedByStateEarliestFirst) {
  PembSession* session = OpenWith(kPayloads);
  // A NULL time sorts before any number, so NEVER leads; for any state the times run NULL, 100,
  // 200, 300. State 1 is accepted but has no rows here and gives PEMB_NOT_FOUND, while 5 is
  // refused as an argument.
  const struct {
    int state;
    int code;
    const char* ids;
  } cases[] = {
      {PEMB_STATE_INSTALLED, PEMB_OK, "NEVER|EARLY|LATE"},
      {PEMB_STATE_NOT_INSTALLED, PEMB_OK, "OFF"},
      {PEMB_STATE_ANY, PEMB_OK, "NEVER|EARLY|OFF|LATE"},
      {1, PEMB_NOT_FOUND, ""},
      {5, PEMB_INVALID_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    const char** list = nullptr;
    EXPECT_EQ(pdbGetPayloads(session, c.state, &list), c.code) << c.state;
    EXPECT_EQ(Joined(list), c.ids) << c.state;
  }
  int state = -1;
  EXPECT_EQ(pdbGetInstallState(session, "EARLY", &state), PEMB_OK);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(pdbGetInstallState(session, "none", &state), PEMB_NOT_FOUND);
  // A miss overwrites the earlier 2 with 0, which is also the state of a payload that is not
  // installed. Only the return code tells the two apart.
  EXPECT_EQ(state, 0);

  PdbPayloadRecord record{};
  ASSERT_EQ(pdbGetPayload(session, "OFF", &record), PEMB_OK);
  EXPECT_STREQ(record.payloadID, "OFF");
  EXPECT_STREQ(record.productFamily, "fam");
  EXPECT_STREQ(record.productName, "name");
  EXPECT_STREQ(record.version, "2.0");
  EXPECT_STREQ(record.signature, "sig");
  EXPECT_EQ(record.installState, 0);
  EXPECT_EQ(record.installTime, 200);
  ASSERT_EQ(pdbGetPayload(session, "NEVER", &record), PEMB_OK);
  // A NULL text column arrives as a null pointer and a NULL time as 0, so callers must check the
  // strings before they use them.
  EXPECT_EQ(record.productFamily, nullptr);
  EXPECT_EQ(record.installTime, 0);
  EXPECT_EQ(pdbGetPayload(session, "none", &record), PEMB_NOT_FOUND);
  // Unlike the install state above, the record keeps its former content on a miss.
  EXPECT_STREQ(record.payloadID, "NEVER");
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);

  // Nothing installed: 8 and an empty list.
  ASSERT_EQ(ExecSql(DbPath(), "UPDATE payloads SET installState = 0"), "");
  ASSERT_EQ(pdbOpenSessionNoCreate(&session), PEMB_OK);
  const char** list = nullptr;
  EXPECT_EQ(pdbGetPayloads(session, PEMB_STATE_INSTALLED, &list), PEMB_NOT_FOUND);
  // The list is a real one whose first entry is the terminator, so a caller may walk it without
  // looking at the code first.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
}

TEST_F(PdbTest, DependenciesOfEveryTypeButRequiresAreRead) {
  // X, Y and Z are not stored as payloads. The triggers check only the PayloadID side of a
  // dependency, so the seeds are accepted.
  PembSession* session = OpenWith(
      "INSERT INTO payloads (PayloadID) VALUES ('A'), ('B');"
      "INSERT INTO dependencies VALUES ('A', 'X', 3), ('A', 'Y', 3), ('B', 'X', 3), "
      "('A', 'Z', 2), ('B', 'Z', 7);");
  // Type 2 is refused in both directions although the row A, Z, 2 exists, so the refusal comes
  // from the type and not from a lack of rows. The types -1 and 8 lie just outside the known 0 to
  // 7.
  const struct {
    bool reverse;
    const char* id;
    int type;
    int code;
    const char* ids;
  } cases[] = {
      {false, "A", 3, PEMB_OK, "X|Y"},    {false, "B", 7, PEMB_OK, "Z"},
      {false, "A", 4, PEMB_NOT_FOUND, ""}, {false, "A", 2, PEMB_INVALID_ARGUMENT, ""},
      {false, "A", 8, PEMB_INVALID_ARGUMENT, ""}, {false, "A", -1, PEMB_INVALID_ARGUMENT, ""},
      {true, "X", 3, PEMB_OK, "A|B"},     {true, "Z", 7, PEMB_OK, "B"},
      {true, "Z", 2, PEMB_INVALID_ARGUMENT, ""},
  };
  for (const auto& c : cases) {
    const char** list = nullptr;
    int code = c.reverse ? pdbGetPayloadDependencyReverse(session, c.id, c.type, &list)
                         : pdbGetPayloadDependency(session, c.id, c.type, &list);
    EXPECT_EQ(code, c.code) << c.id << " " << c.type;
    EXPECT_EQ(Joined(list), c.ids) << c.id << " " << c.type;
  }
  // A second type towards the same payload replaces the first.
  EXPECT_EQ(pdbAddPayloadDependency(session, "A", 5, "X"), PEMB_OK);
  // Type 2 can be written, though it cannot be read back through the functions above; the SQL at
  // the end finds it.
  EXPECT_EQ(pdbAddPayloadDependency(session, "A", 2, "W"), PEMB_OK);
  EXPECT_EQ(pdbRemovePayloadDependency(session, "A", 3, "Y"), PEMB_OK);
  // The type has to match as well as the payload. Nothing matches here, which counts as success,
  // and the row A, X, 5 stays.
  EXPECT_EQ(pdbRemovePayloadDependency(session, "A", 3, "X"), PEMB_OK);  // X is type 5 now
  // A null payload removes the whole type: B loses X but keeps Z, which is of type 7.
  EXPECT_EQ(pdbRemovePayloadDependency(session, "B", 3, nullptr), PEMB_OK);
  // The refused row does not undo the session's earlier writes, which the query after the close
  // still finds.
  EXPECT_EQ(pdbAddPayloadDependency(session, "none", 0, "A"), PEMB_CONSTRAINT);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT PayloadID, PayloadIDb, type FROM dependencies ORDER BY 1, 2"),
            "A|W|2;A|X|5;A|Z|2;B|Z|7");
}

TEST_F(PdbTest, PayloadDataTakesEveryDomain) {
  PembSession* session = OpenWith("INSERT INTO payloads (PayloadID) VALUES ('P');");
  for (int domain : {0, 5, -3}) {
    // The quote and the percent sign would spoil the value if it were pasted into SQL or taken for
    // a format.
    EXPECT_EQ(pdbSetPayloadData(session, "P", domain, "k", "it's 100%"), PEMB_OK) << domain;
  }
  EXPECT_EQ(pdbSetPayloadData(session, "P", 0, "other", "v"), PEMB_OK);
  const char* value = nullptr;
  EXPECT_EQ(pdbGetPayloadData(session, "P", -3, "k", &value), PEMB_OK);
  EXPECT_STREQ(value, "it's 100%");
  const char** list = nullptr;
  EXPECT_EQ(pdbGetPayloadDataKeys(session, "P", 0, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "k|other");
  EXPECT_EQ(pdbGetPayloadDataKeysAndValues(session, "P", 5, &list), PEMB_OK);
  // Keys and values alternate in one flat list.
  EXPECT_EQ(Joined(list), "k|it's 100%");

  // A null value removes the key, and in this domain only: the same key in domain -3 is still
  // there to be removed below.
  EXPECT_EQ(pdbSetPayloadData(session, "P", 5, "k", nullptr), PEMB_OK);
  EXPECT_EQ(pdbGetPayloadData(session, "P", 5, "k", &value), PEMB_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(pdbRemovePayloadData(session, "P", -3, "k"), PEMB_OK);
  EXPECT_EQ(pdbRemovePayloadDomainData(session, "P", 0), PEMB_OK);
  EXPECT_EQ(pdbGetPayloadDataKeys(session, "P", 0, &list), PEMB_NOT_FOUND);
  EXPECT_EQ(pdbSetPayloadData(session, "none", 1, "k", "v"), PEMB_CONSTRAINT);
  EXPECT_EQ(pdbSetPayloadData(session, "P", 1, "kept", "v"), PEMB_OK);
  // The writes are pending until the session's commit or close.
  EXPECT_EQ(Rows("SELECT count(*) FROM payload_data"), "0");
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT PayloadID, domain, key, value FROM payload_data"), "P|1|kept|v");
}

TEST_F(PdbTest, UserActionsAreAddedNeverReplaced) {
  PembSession* session = OpenWith("");
  // Taken before the writes and compared with "at least", since the clock may move on to a later
  // second in between.
  const long before = static_cast<long>(time(nullptr));
  EXPECT_EQ(pdbSetUserAction(session, "PROD", "installer"), PEMB_OK);
  EXPECT_EQ(pdbSetUserAction(session, "PROD", "installer"), PEMB_OK);
  EXPECT_EQ(pdbSetUserAction(session, "OTHER", "it's me"), PEMB_OK);
  const char** list = nullptr;
  ASSERT_EQ(pdbGetUserActionForProductID(session, "PROD", &list), PEMB_OK);
  int entries = 0;
  while (list[entries] != nullptr) ++entries;
  // Each action takes three entries: product, text and time. Two identical calls thus give 6,
  // where a replaced row would give 3.
  EXPECT_EQ(entries, 6);
  EXPECT_STREQ(list[0], "PROD");
  EXPECT_STREQ(list[1], "installer");
  EXPECT_GE(std::stol(list[2]), before);
  EXPECT_EQ(pdbGetUserAction(session, &list), PEMB_OK);
  // Three actions make nine entries, and index 7 is the second entry of the third action, that of
  // OTHER.
  EXPECT_STREQ(list[7], "it's me");
  EXPECT_EQ(pdbRemoveUserAction(session, "PROD"), PEMB_OK);
  EXPECT_EQ(pdbGetUserActionForProductID(session, "PROD", &list), PEMB_NOT_FOUND);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT product_id, typeof(time_action) FROM user_actions"), "OTHER|text");
}

TEST_F(PdbTest, AddingAPayloadAgainKeepsItsRowsAndMakesItNotInstalled) {
  PembSession* session = OpenWith(
      "INSERT INTO payloads VALUES ('P', 'f', 'n', '1', 's', 2, 100);"
      "INSERT INTO payload_data VALUES ('P', '1', 'k', 'v');"
      "INSERT INTO dependencies VALUES ('P', 'OLD', 0);"
      "INSERT INTO upgraded_payloads VALUES ('O', 'P');");
  const long before = static_cast<long>(time(nullptr));
  // Both lists end with a null pointer. Conflicts are stored as type 0 and upgrades as type 1;
  // BOTH stands in each list and ends as 1, because a payload pair holds one type and the later
  // write wins. OLD, which neither list names, keeps its row.
  const char* conflicts[] = {"C1", "BOTH", nullptr};
  const char* upgrades[] = {"U1", "BOTH", nullptr};
  EXPECT_EQ(pdbAddPayload(session, "P", "f2", "n2", "2", "s2", conflicts, upgrades), PEMB_OK);
  EXPECT_EQ(pdbAddPayload(session, "Q", "f", "n", "1", "s", nullptr, nullptr), PEMB_OK);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT PayloadID, productFamily, version, signature, installState FROM "
                 "payloads ORDER BY 1"),
            "P|f2|2|s2|0;Q|f|1|s|0");
  // The time is set anew when the payload is added again; the seeded 100 would fail this.
  EXPECT_GE(std::stol(Rows("SELECT installTime FROM payloads WHERE PayloadID = 'P'")), before);
  EXPECT_EQ(Rows("SELECT PayloadIDb, type FROM dependencies ORDER BY 1"),
            "BOTH|1;C1|0;OLD|0;U1|1");
  EXPECT_EQ(Rows("SELECT * FROM payload_data"), "P|1|k|v");
  EXPECT_EQ(Rows("SELECT * FROM upgraded_payloads"), "O|P");
}

TEST_F(PdbTest, RemovingAPayloadTakesWhatItReplaced) {
  // U replaced O1, O2 and GONE, the last of which is not stored. KEEP also replaced O1 but must
  // survive the removal of U.
  PembSession* session = OpenWith(
      "INSERT INTO payloads (PayloadID) VALUES ('O1'), ('O2'), ('U'), ('KEEP');"
      "INSERT INTO upgraded_payloads VALUES ('O1', 'U'), ('O2', 'U'), ('O1', 'KEEP'), "
      "('GONE', 'U');"
      "INSERT INTO payload_data VALUES ('O1', '1', 'k', 'v'), ('U', '1', 'k', 'v'), "
      "('KEEP', '1', 'k', 'v');"
      "INSERT INTO dependencies VALUES ('O2', 'X', 0), ('U', 'X', 1), ('KEEP', 'U', 0);");
  EXPECT_EQ(pdbRemovePayload(session, "U"), PEMB_OK);
  // Removing a payload that is not stored counts as success.
  EXPECT_EQ(pdbRemovePayload(session, "none"), PEMB_OK);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT PayloadID FROM payloads"), "KEEP");
  EXPECT_EQ(Rows("SELECT PayloadID FROM payload_data"), "KEEP");
  // Dependencies go with the payload that has them, not with the one they point to, so KEEP still
  // names the removed U.
  EXPECT_EQ(Rows("SELECT PayloadID, PayloadIDb FROM dependencies"), "KEEP|U");
  // The row O1, KEEP goes too, although KEEP stays, because O1 itself was removed.
  EXPECT_EQ(Rows("SELECT count(*) FROM upgraded_payloads"), "0");
}

TEST_F(PdbTest, TriggersRefuseRowsOfPayloadsNotStored) {
  PembSession* session = OpenWith("INSERT INTO payloads (PayloadID) VALUES ('P');");
  // A plain connection beside the session shows that the rules lie in the database file and bind
  // writers that do not use the pdb functions.
  RawConnection raw(DbPath());
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO dependencies VALUES ('none', 'B', 0)", "cti_dependencies: PayloadID is invalid."},
      {"INSERT INTO payload_data VALUES ('none', '1', 'k', 'v')",
       "cti_payload_data: PayloadID is invalid."},
      // The updates meet the rows written below.
      {"UPDATE dependencies SET PayloadID = 'none'", "ctu_dependencies: PayloadID is invalid."},
      {"UPDATE payload_data SET PayloadID = 'none'", "ctu_payload_data: PayloadID is invalid."},
  };
  // A row trigger fires only for rows that an UPDATE touches; on empty tables the two updates
  // would succeed without meeting it.
  ASSERT_EQ(raw.Exec("INSERT INTO dependencies VALUES ('P', 'B', 0);"
                     "INSERT INTO payload_data VALUES ('P', '1', 'k', 'v')"),
            SQLITE_OK);
  for (const auto& c : cases) {
    EXPECT_EQ(raw.Exec(c.sql), SQLITE_CONSTRAINT) << c.sql;
    // The message is compared in full, and the trigger's name in it proves which of the four
    // refused the statement.
    EXPECT_EQ(raw.ErrorMessage(), c.message) << c.sql;
  }
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
}

}  // namespace
}  // namespace kelvu::test
