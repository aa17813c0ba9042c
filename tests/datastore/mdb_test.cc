#include <sqlite3.h>
#include <unistd.h>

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

// The media layout as producers make it.
const char kMediaLayout[] = R"sql(
CREATE TABLE Suites (ProductID TEXT NOT NULL, group_name TEXT NOT NULL,
  group_family TEXT NOT NULL, display_name TEXT NOT NULL, PRIMARY KEY (ProductID));
CREATE TABLE SuitePayloads (id TEXT NOT NULL, ProductID TEXT NOT NULL REFERENCES Suites (ProductID),
  PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), PRIMARY KEY (id));
CREATE TABLE Payloads (PayloadID TEXT NOT NULL, payload_family TEXT NOT NULL,
  payload_name TEXT NOT NULL, payload_version TEXT NOT NULL, payload_type INTEGER NOT NULL,
  installTime INT, PRIMARY KEY (PayloadID));
CREATE TABLE Branding (id TEXT NOT NULL, ProductID TEXT NOT NULL REFERENCES Suites (ProductID),
  resource_type TEXT NOT NULL, resource_data TEXT NOT NULL, PRIMARY KEY (id));
CREATE TABLE PayloadData (id TEXT NOT NULL, PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),
  domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (id));
CREATE TABLE DependencyData (id TEXT NOT NULL,
  PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), PayloadIDb TEXT, type TEXT NOT NULL,
  product_family TEXT, product_name TEXT, version TEXT, PRIMARY KEY (id));
CREATE TABLE EULA_Files (langCode TEXT, eula TEXT, productID TEXT);
CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites FOR EACH ROW BEGIN
  DELETE FROM SuitePayloads WHERE ProductID = OLD.ProductID;
  DELETE FROM Branding WHERE ProductID = OLD.ProductID; END;
CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads FOR EACH ROW BEGIN
  DELETE FROM DependencyData WHERE PayloadID = OLD.PayloadID;
  DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID;
  DELETE FROM SuitePayloads WHERE PayloadID = OLD.PayloadID; END;
CREATE TRIGGER cti_PayloadData BEFORE INSERT ON PayloadData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'cti_PayloadData: PayloadID is invalid.')
  WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;
CREATE TRIGGER ctu_PayloadData BEFORE UPDATE ON PayloadData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'ctu_PayloadData: PayloadID is invalid.')
  WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;
CREATE TRIGGER cti_DependencyData BEFORE INSERT ON DependencyData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'cti_DependencyData: PayloadID is invalid.')
  WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;
CREATE TRIGGER ctu_DependencyData BEFORE UPDATE ON DependencyData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'ctu_DependencyData: PayloadID is invalid.')
  WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; END;
)sql";

// Texts with quotes and "%", which must pass through the statements intact.
const char kMediaRows[] = R"sql(
INSERT INTO Suites VALUES ('PROD''1', 'group', 'family', 'Product ''One'' 100%');
INSERT INTO Suites VALUES ('PROD2', 'g2', 'f2', 'Two');
INSERT INTO Payloads VALUES ('PAY1', 'fam', 'name', '1.0', 3, 0), ('PAY2', 'fam2', 'n2', '2.0', 1, 0);
INSERT INTO SuitePayloads VALUES ('s1', 'PROD''1', 'PAY1'), ('s2', 'PROD''1', 'PAY2'),
  ('s3', 'PROD''1', 'PAY1');
INSERT INTO Branding VALUES ('b1', 'PROD''1', 'logo', 'aGVsbG8=');
INSERT INTO PayloadData VALUES ('d1', 'PAY1', '3', 'key', 'va''l%ue'),
  ('d2', 'PAY2', '3', 'key', 'va''l%ue'), ('d3', 'PAY1', '4', 'other', 'x');
INSERT INTO DependencyData VALUES ('e1', 'PAY1', 'PAY2', 'requires', 'fam2', 'n2', '2.0'),
  ('e2', 'PAY1', 'EXT', 'conflicts', NULL, NULL, NULL), ('e3', 'PAY1', 'PAY2', 'requires', NULL, NULL, NULL);
INSERT INTO EULA_Files VALUES ('en_US', 'English', 'PROD''1'), ('fr_FR', 'Texte ''fran%ais''', 'PROD''1'),
  ('en_US', 'English again', 'PROD''1'), ('de_DE', NULL, 'PROD2');
)sql";

// GoogleTest builds a new fixture for each test, so files and sessions of one test do not reach
// the next.
class MdbTest : public ::testing::Test {
 protected:
  std::string LocalPath() const { return machine_.StoreBase() + "/pemb/Media_db.db"; }
  // This is the folder, not the database: mdbOpenSessionWithPath takes the folder and looks for
  // Media_db.db inside it.
  std::string Medium() const { return machine_.root() + "/medium"; }
  // `extra` runs after the layout and the rows, so it can reshape tables that are already filled.
  // A failed ASSERT here leaves just this helper; the calling test goes on.
  void WriteMedia(const std::string& path, const std::string& extra = "") {
    ASSERT_EQ(ExecSql(path, std::string(kMediaLayout) + kMediaRows + extra), "");
  }
  void WriteLocal() {
    // SQLite creates a missing database file but not its folder, so the folder has to come first.
    ASSERT_TRUE(MakeFolders(machine_.StoreBase() + "/pemb"));
    WriteMedia(LocalPath());
  }
  PembSession* OpenLocal() {
    PembSession* session = nullptr;
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded and
    // the caller gets whatever the pointer holds, null unless the call set it.
    EXPECT_EQ(mdbOpenSessionNoCreate(&session), PEMB_OK);
    return session;
  }

  TempMachine machine_;
};

TEST_F(MdbTest, ReadersReturnStoredTextsExactly) {
  WriteLocal();
  PembSession* session = OpenLocal();
  ASSERT_NE(session, nullptr);

  const char* product[4] = {};
  ASSERT_EQ(mdbGetProduct(session, "PROD'1", product), PEMB_OK);
  // The record follows the column order of Suites: ProductID, group_name, group_family,
  // display_name. The doubled quotes in the SQL rows are escapes, so the stored key has a single
  // quote.
  EXPECT_STREQ(product[0], "PROD'1");
  EXPECT_STREQ(product[2], "family");
  EXPECT_STREQ(product[3], "Product 'One' 100%");
  EXPECT_EQ(mdbGetProduct(session, "none", product), PEMB_NOT_FOUND);
  // A lookup that finds nothing leaves the caller's record as the previous call filled it.
  EXPECT_STREQ(product[0], "PROD'1");
  const char* payload[5] = {};
  ASSERT_EQ(mdbGetPayload(session, "PAY1", payload), PEMB_OK);
  // Here the name comes before the family, the reverse of the column order in Payloads. The
  // integer payload_type comes back as text, in the last place.
  EXPECT_STREQ(payload[1], "name");
  EXPECT_STREQ(payload[2], "fam");
  EXPECT_STREQ(payload[4], "3");

  const char** list = nullptr;
  EXPECT_EQ(mdbGetProductIDList(session, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "PROD'1|PROD2");
  EXPECT_EQ(mdbGetProductPayloads(session, "PROD'1", &list), PEMB_OK);
  // One entry for each SuitePayloads row, repeats kept: s1, s2 and s3 give PAY1, PAY2, PAY1.
  EXPECT_EQ(Joined(list), "PAY1|PAY2|PAY1");
  EXPECT_EQ(mdbGetDependencyData(session, "PAY1", &list), PEMB_OK);
  // The list is flat, two entries to a row: the other payload and then the type, for e1, e2 and e3
  // in turn.
  EXPECT_EQ(Joined(list), "PAY2|requires|EXT|conflicts|PAY2|requires");
  EXPECT_EQ(mdbGetDependencyPayloadListOfType(session, "PAY1", "requires", &list), PEMB_OK);
  // Rows e1 and e3 both require PAY2, yet it is listed once, unlike in the flat list above. The
  // type is compared with regard to case, as the next call shows.
  EXPECT_EQ(Joined(list), "PAY2");
  EXPECT_EQ(mdbGetDependencyPayloadListOfType(session, "PAY1", "REQUIRES", &list), PEMB_NOT_FOUND);
  // The domain is passed as a number but stored as the text '3'. Rows d1 and d2 match; d3 differs
  // in domain, key and value.
  EXPECT_EQ(mdbGetPayloadIDList(session, 3, "key", "va'l%ue", &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "PAY1|PAY2");

  const char* text = nullptr;
  EXPECT_EQ(mdbGetPayloadID(session, 3, "key", "va'l%ue", &text), PEMB_OK);
  // Two payloads match, and the single-value call answers with the first of them.
  EXPECT_STREQ(text, "PAY1");
  EXPECT_EQ(mdbGetPayloadData(session, "PAY1", 3, "key", &text), PEMB_OK);
  EXPECT_STREQ(text, "va'l%ue");
  // PAY1 has a row in domain 4, but under the key 'other'. On a miss the text readers reset the
  // pointer to null, whereas the product record above was left alone.
  EXPECT_EQ(mdbGetPayloadData(session, "PAY1", 4, "key", &text), PEMB_NOT_FOUND);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(mdbGetBrandingData(session, "PROD'1", "logo", &text), PEMB_OK);
  EXPECT_STREQ(text, "aGVsbG8=");
  EXPECT_EQ(mdbGetBrandingData(session, "PROD'1", "icon", &text), PEMB_NOT_FOUND);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
}

TEST_F(MdbTest, AgreementLanguagesAndTexts) {
  WriteLocal();
  PembSession* session = OpenLocal();
  const char** list = nullptr;
  EXPECT_EQ(mdbGetEulaLanguageList(session, "PROD'1", &list), PEMB_OK);
  // PROD'1 has two en_US rows, and the language is listed once.
  EXPECT_EQ(Joined(list), "en_US|fr_FR");
  EXPECT_EQ(mdbGetEulaLanguageList(session, "none", &list), PEMB_NOT_FOUND);
  // A miss still hands back a list, one that holds nothing but its null end, so it can be walked
  // without a null check.
  EXPECT_EQ(list[0], nullptr);
  const char* eula = nullptr;
  EXPECT_EQ(mdbGetEulaData(session, "PROD'1", "fr_FR", &eula), PEMB_OK);
  EXPECT_STREQ(eula, "Texte 'fran%ais'");
  // Product and language are swapped here, which must match no row.
  EXPECT_EQ(mdbGetEulaData(session, "fr_FR", "PROD'1", &eula), PEMB_NOT_FOUND);
  EXPECT_EQ(eula, nullptr);
  // A value other than null shows that the next call really writes the pointer: the de_DE row
  // exists with a NULL text, so the result is PEMB_OK with a null text, not PEMB_NOT_FOUND.
  eula = "unset";
  EXPECT_EQ(mdbGetEulaData(session, "PROD2", "de_DE", &eula), PEMB_OK);
  EXPECT_EQ(eula, nullptr);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
}

TEST_F(MdbTest, DependencyRecordsPutTheTypeBeforeTheVersion) {
  WriteLocal();
  PembSession* session = OpenLocal();
  MdbDependencyRecord* records = nullptr;
  ASSERT_EQ(mdbGetDependencyDataEx(session, "PAY1", &records), PEMB_OK);
  // The six values of row e1 all differ, so two fields filled from each other's columns would
  // show.
  EXPECT_STREQ(records[0].PayloadID, "PAY1");
  EXPECT_STREQ(records[0].PayloadIDb, "PAY2");
  EXPECT_STREQ(records[0].product_family, "fam2");
  EXPECT_STREQ(records[0].product_name, "n2");
  EXPECT_STREQ(records[0].type, "requires");
  EXPECT_STREQ(records[0].version, "2.0");
  EXPECT_STREQ(records[1].type, "conflicts");
  // A NULL column becomes a null pointer, not an empty string.
  EXPECT_EQ(records[1].version, nullptr);
  EXPECT_STREQ(records[2].PayloadIDb, "PAY2");
  // Three rows match, so the fourth record is the end mark, with all of its fields null. A single
  // null field, such as the version of e2, does not end the array.
  const MdbDependencyRecord& end = records[3];
  EXPECT_TRUE(end.PayloadID == nullptr && end.PayloadIDb == nullptr &&
              end.product_family == nullptr && end.product_name == nullptr &&
              end.type == nullptr && end.version == nullptr);
  MdbDependencyRecord* untouched = records;
  // A null payload ID counts as not found, and the output pointer keeps its value.
  EXPECT_EQ(mdbGetDependencyDataEx(session, nullptr, &untouched), PEMB_NOT_FOUND);
  EXPECT_EQ(untouched, records);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
}

TEST_F(MdbTest, LocalFileOpensOnlyWhenPresentUnlessCreated) {
  PembSession* session = reinterpret_cast<PembSession*>(this);
  EXPECT_EQ(mdbOpenSessionNoCreate(&session), PEMB_NOT_FOUND);
  EXPECT_EQ(session, reinterpret_cast<PembSession*>(this));
  EXPECT_EQ(mdbOpenSessionNoCreate(nullptr), PEMB_NOT_FOUND);
  EXPECT_TRUE(machine_.StoreFolderAsMade("pemb"));

  // The open that may create makes an empty file, without media tables.
  ASSERT_EQ(mdbOpenSession(&session), PEMB_OK);
  const char** list = nullptr;
  EXPECT_EQ(mdbGetProductIDList(session, &list), PEMB_DATABASE_ERROR);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(ModeOf(LocalPath()), 0644u);
  EXPECT_EQ(ModeOf(machine_.StoreBase() + "/pemb"), 0755u);
  EXPECT_EQ(mdbOpenSessionNoCreate(nullptr), PEMB_INVALID_ARGUMENT);
}

TEST_F(MdbTest, MediumIsOpenedReadOnlyAndNeverCreated) {
  PembSession* session = reinterpret_cast<PembSession*>(this);
  // A missing folder gives PEMB_FAILED, while a folder without the database gives PEMB_NOT_FOUND.
  // Both set the session to null, unlike the local open that may not create.
  EXPECT_EQ(mdbOpenSessionWithPath(&session, Medium().c_str()), PEMB_FAILED);
  EXPECT_EQ(session, nullptr);
  ASSERT_TRUE(MakeFolders(Medium()));
  session = reinterpret_cast<PembSession*>(this);
  EXPECT_EQ(mdbOpenSessionWithPath(&session, Medium().c_str()), PEMB_NOT_FOUND);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(access((Medium() + "/Media_db.db").c_str(), F_OK), -1);

  WriteMedia(Medium() + "/Media_db.db");
  const std::string before = ReadFileText(Medium() + "/Media_db.db");
  ASSERT_EQ(mdbOpenSessionWithPath(&session, Medium().c_str()), PEMB_OK);
  const char* text = nullptr;
  EXPECT_EQ(mdbGetBrandingData(session, "PROD'1", "logo", &text), PEMB_OK);
  // The delete goes straight to the store, past the mdb calls, to show that the connection itself
  // refuses writes. The byte comparison after the close confirms that the file did not change.
  EXPECT_EQ(session->store->queryNR("DELETE FROM Suites"), PEMB_ACCESS_DENIED);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(ReadFileText(Medium() + "/Media_db.db"), before);
}

// A schema that reaches for SQLite's internals from a view: trusted, it
// works; from a medium, and from the local file merged from media, it is
// refused.
TEST_F(MdbTest, MediaSchemasAreNotTrusted) {
  const std::string view =
      "ALTER TABLE Suites RENAME TO RealSuites;"
      "CREATE VIEW Suites AS SELECT ProductID, group_name, group_family, "
      "(SELECT group_concat(name) FROM pragma_table_info('RealSuites')) AS display_name "
      "FROM RealSuites;";
  ASSERT_TRUE(MakeFolders(Medium()));
  WriteMedia(Medium() + "/Media_db.db", view);
  EXPECT_EQ(Rows(Medium() + "/Media_db.db", "SELECT count(*) FROM Suites"), "2");

  const char* record[4] = {};
  PembSession* session = nullptr;
  ASSERT_EQ(mdbOpenSessionWithPath(&session, Medium().c_str()), PEMB_OK);
  // PROD2 does exist, so a refusal shows up as a database error and cannot be confused with a
  // missing row.
  EXPECT_EQ(mdbGetProduct(session, "PROD2", record), PEMB_DATABASE_ERROR);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);

  ASSERT_TRUE(MakeFolders(machine_.StoreBase() + "/pemb"));
  WriteMedia(LocalPath(), view);
  session = OpenLocal();
  EXPECT_EQ(mdbGetProduct(session, "PROD2", record), PEMB_DATABASE_ERROR);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
}

// The first read of a fresh session compiles its statement under the lock.
TEST_F(MdbTest, LockedFileIsBusyAfterOneBusyWait) {
  WriteLocal();
  PembSession* session = OpenLocal();
  ASSERT_NE(session, nullptr);
  RawConnection other(LocalPath());
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  const char* eula = nullptr;
  int code = PEMB_OK;
  const double seconds =
      SecondsTaken([&] { return mdbGetEulaData(session, "PROD2", "de_DE", &eula); }, &code);
  EXPECT_EQ(code, PEMB_BUSY);
  EXPECT_LT(seconds, kAtMostOneBusyWaitSeconds);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(mdbGetEulaData(session, "PROD2", "de_DE", &eula), PEMB_OK);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
}

TEST_F(MdbTest, CloseReportsACommitThatFailed) {
  WriteLocal();
  PembSession* session = OpenLocal();
  ASSERT_EQ(session->store->queryNR("DELETE FROM Branding"), PEMB_OK);
  RawConnection reader(LocalPath());
  // SQLite lets a reader in beside an uncommitted delete, but the commit cannot finish while that
  // reader holds its shared lock.
  reader.HoldSharedLock();
  EXPECT_EQ(mdbSessionCommit(session), PEMB_BUSY);
  // Close tries the pending commit again and passes on its failure. The delete is then lost, so
  // the one Branding row is still there once the reader has let go.
  EXPECT_EQ(mdbCloseSession(session), PEMB_BUSY);
  ASSERT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(Rows(LocalPath(), "SELECT count(*) FROM Branding"), "1");

  session = OpenLocal();
  ASSERT_EQ(session->store->queryNR("DELETE FROM Branding"), PEMB_OK);
  // After a rollback nothing is pending, so close succeeds, and the row again survives the delete.
  EXPECT_EQ(mdbSessionRollback(session), PEMB_OK);
  EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows(LocalPath(), "SELECT count(*) FROM Branding"), "1");
}

}  // namespace
}  // namespace kelvu::test
