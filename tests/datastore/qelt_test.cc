// The product cache and the cache database: their files, schemas and rights,
// domain data, and the sessions they end through the payload-and-collection
// store.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "datastore/session.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/privileges.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

// Both databases are opened through the same PembSession type and closed by the same
// qeltCloseSession, which lets tests run one set of checks on either. A session from Open or
// OpenCache belongs to the test, which has to close it.
class QeltTest : public ::testing::Test {
 protected:
  std::string Folder() const { return machine_.StoreBase() + "/Tavrin QELT"; }
  std::string QeltPath() const { return Folder() + "/qelt.db"; }
  std::string CacheFolder() const { return Folder() + "/cache"; }
  std::string CachePath() const { return CacheFolder() + "/cache.db"; }

  PembSession* Open() {
    PembSession* session = nullptr;
    // EXPECT_ rather than ASSERT_, since the helper returns a value; after a failure the caller
    // gets whatever the open left in `session`.
    EXPECT_EQ(qeltOpenSession(&session), PEMB_OK);
    return session;
  }
  PembSession* OpenCache() {
    PembSession* session = nullptr;
    EXPECT_EQ(qeltOpenCacheSession(&session), PEMB_OK);
    return session;
  }

  TempMachine machine_;
};

TEST_F(QeltTest, FirstOpenMakesBothDatabasesAtVersionOne) {
  PembSession* session = nullptr;
  ASSERT_EQ(qeltOpenSession(&session), PEMB_OK);
  ASSERT_NE(session, nullptr);
  // `kind` tells the databases apart: 1 is the product cache, 2 the cache database.
  EXPECT_EQ(session->kind, 1);
  EXPECT_EQ(Rows(QeltPath(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "collection_data;domain_data;dorv_collection;dorv_collection_payload;dorv_payload;"
            "dorv_payload_constraint;payload_data;qelt_meta");
  EXPECT_EQ(Rows(QeltPath(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "11");
  // No cache session has been opened yet: opening the product cache made this file too.
  EXPECT_EQ(Rows(CachePath(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "domain_data;qelt_meta");
  for (const std::string& path : {QeltPath(), CachePath()}) {
    EXPECT_EQ(Rows(path, "SELECT key, value FROM qelt_meta ORDER BY key"),
              "schema_compatibility_version|1;schema_version|1")
        << path;
  }
  EXPECT_EQ(ModeOf(Folder()), 0755u);
  EXPECT_EQ(ModeOf(QeltPath()), 0644u);
  // The cache folder is writable by everyone because SQLite puts its journal beside the database,
  // so a writer needs rights in the folder as well as on the file. The sticky bit keeps users from
  // deleting each other's files there.
  EXPECT_EQ(ModeOf(CacheFolder()), 01777u);
  EXPECT_EQ(ModeOf(CachePath()), 0666u);
  struct stat info;
  ASSERT_EQ(stat(CachePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kelvu::test::StoreOwner());
  EXPECT_EQ(info.st_gid, kelvu::test::StoreGroup());
  EXPECT_EQ(qeltCloseSession(session), PEMB_OK);

  // Later opens run the empty second version again and leave version 1.
  PembSession* cache = nullptr;
  ASSERT_EQ(qeltOpenCacheSessionNoCreate(&cache), PEMB_OK);
  EXPECT_EQ(cache->kind, 2);
  EXPECT_EQ(qeltCloseSession(cache), PEMB_OK);
  ASSERT_EQ(qeltOpenSessionNoCreate(&session), PEMB_OK);
  EXPECT_EQ(qeltCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows(QeltPath(), "SELECT value FROM qelt_meta WHERE key = 'schema_version'"), "1");
  EXPECT_EQ(Rows(CachePath(), "SELECT value FROM qelt_meta WHERE key = 'schema_version'"), "1");
}

TEST_F(QeltTest, NoCreateOpensFindNothingAndMakeNothing) {
  PembSession* session = reinterpret_cast<PembSession*>(this);
  EXPECT_EQ(qeltOpenSessionNoCreate(&session), PEMB_NOT_FOUND);
  EXPECT_EQ(qeltOpenCacheSessionNoCreate(&session), PEMB_NOT_FOUND);
  EXPECT_EQ(session, reinterpret_cast<PembSession*>(this));
  EXPECT_TRUE(machine_.StoreFolderAsMade("Tavrin QELT"));
  // A marker value that has to come through both failing calls unchanged.
  time_t modTime = 7;
  EXPECT_EQ(qeltGetLastModTime(&modTime), PEMB_NOT_FOUND);
  EXPECT_EQ(qeltCacheGetLastModTime(&modTime), PEMB_NOT_FOUND);
  EXPECT_EQ(modTime, 7);

  // Opening the product cache is enough to give the cache database a modification time, as both
  // files are made together.
  ASSERT_EQ(qeltCloseSession(Open()), PEMB_OK);
  struct stat info;
  ASSERT_EQ(stat(CachePath().c_str(), &info), 0);
  EXPECT_EQ(qeltCacheGetLastModTime(&modTime), PEMB_OK);
  EXPECT_EQ(modTime, info.st_mtime);
  EXPECT_EQ(qeltGetLastModTime(nullptr), PEMB_INVALID_ARGUMENT);
}

TEST_F(QeltTest, DomainDataOnEitherDatabase) {
  // The domain functions take either kind of session, so the same steps run on both files.
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache database" : "product cache");
    PembSession* session = cache ? OpenCache() : Open();
    ASSERT_NE(session, nullptr);
    // The quotes and the percent sign would break or change the text if it were spliced into SQL
    // or used as a format string.
    EXPECT_EQ(qeltSetDomainData(session, 3, "sub's", "key", "100% 'quoted'"), PEMB_OK);
    const char* value = nullptr;
    // The session reads its own write before it is committed.
    EXPECT_EQ(qeltGetDomainData(session, 3, "sub's", "key", &value), PEMB_OK);
    EXPECT_STREQ(value, "100% 'quoted'");
    EXPECT_EQ(qeltSessionCommit(session), PEMB_OK);
    EXPECT_EQ(qeltGetDomainData(session, 3, "sub's", "key", &value), PEMB_OK);
    EXPECT_STREQ(value, "100% 'quoted'");
    // Lookups tell upper from lower case, so "SUB'S" does not find "sub's".
    EXPECT_EQ(qeltGetDomainData(session, 3, "SUB'S", "key", &value), PEMB_NOT_FOUND);

    // Zero and negative domains are ordinary values. Subdomain "a" gets two keys so that the
    // listings can show whether it comes back once or twice.
    for (int domain : {0, 5, -1}) {
      EXPECT_EQ(qeltSetDomainData(session, domain, "a", "k1", "v"), PEMB_OK) << domain;
      EXPECT_EQ(qeltSetDomainData(session, domain, "a", "k2", "v"), PEMB_OK) << domain;
      EXPECT_EQ(qeltSetDomainData(session, domain, "b", "k1", "v"), PEMB_OK) << domain;
    }
    const char** list = nullptr;
    // "a" holds k1 and k2 in this domain but is listed once, giving "a|b".
    EXPECT_EQ(qeltGetDomainDataSubdomains(session, -1, &list), PEMB_OK);
    EXPECT_EQ(Joined(list), "a|b");
    EXPECT_EQ(qeltGetDomainDataKeys(session, 5, "a", &list), PEMB_OK);
    EXPECT_EQ(Joined(list), "k1|k2");
    EXPECT_EQ(qeltGetDomainDataSubdomains(session, 9, &list), PEMB_NOT_FOUND);
    // When nothing matches, the list itself is not null; its first entry is the terminator, so
    // callers can still walk it.
    EXPECT_EQ(list[0], nullptr);

    // Setting a null value removes the entry, and the failed lookup that follows also resets
    // `value` to null.
    EXPECT_EQ(qeltSetDomainData(session, 3, "sub's", "key", nullptr), PEMB_OK);
    EXPECT_EQ(qeltGetDomainData(session, 3, "sub's", "key", &value), PEMB_NOT_FOUND);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(qeltRemoveDomainData(session, 0, "a", "k1"), PEMB_OK);
    // Removing a key that does not exist succeeds too.
    EXPECT_EQ(qeltRemoveDomainData(session, 0, "a", "none"), PEMB_OK);
    // Undoes everything since the commit above: the entries of domains 0, 5 and -1 and the removal
    // of "key". That leaves the one committed row, 3|sub's, for the check after the close.
    EXPECT_EQ(qeltSessionRollback(session), PEMB_OK);
    EXPECT_EQ(qeltGetDomainData(session, 3, "sub's", "key", &value), PEMB_OK);
    EXPECT_EQ(qeltCloseSession(session), PEMB_OK);
    EXPECT_EQ(Rows(cache ? CachePath() : QeltPath(), "SELECT domain, subDomain FROM domain_data"),
              "3|sub's");
  }
}

// Both sessions end as the payload-and-collection store's do.
TEST_F(QeltTest, SessionsRefreshTheBackupOfThePayloadStore) {
  const std::string pembBackup = machine_.StoreBase() + "/backup/pemb.db";
  PembSession* session = OpenCache();
  EXPECT_EQ(qeltSessionCommit(session), PEMB_OK);
  // With no payload store on the machine yet, the commit succeeds and makes no backup.
  EXPECT_EQ(access(pembBackup.c_str(), F_OK), -1);
  PembSession* pemb = nullptr;
  ASSERT_EQ(pembOpenSession(&pemb), PEMB_OK);
  ASSERT_EQ(pembAddCollection(pemb, "C", "P"), PEMB_OK);
  ASSERT_EQ(pembSessionCommit(pemb), PEMB_OK);
  ASSERT_EQ(pembAddCollection(pemb, "D", "P"), PEMB_OK);
  ASSERT_EQ(pembCloseSession(pemb), PEMB_OK);
  // Empties the table directly in the file, so the backup, last refreshed when `pemb` closed,
  // still holds C and D.
  ASSERT_EQ(ExecSql(machine_.StoreBase() + "/pemb/pemb.db", "DELETE FROM dorv_collection"), "");
  // This session wrote nothing and belongs to the other database, yet its close copies the payload
  // store again, and the backup then counts 0 collections.
  EXPECT_EQ(qeltCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows(pembBackup, "SELECT count(*) FROM dorv_collection"), "0");
  EXPECT_EQ(qeltCloseSession(nullptr), PEMB_INVALID_ARGUMENT);
}

TEST_F(QeltTest, DeletingACollectionTakesThePayloadsLeftWithoutOne) {
  PembSession* session = Open();
  // P belongs to C alone, SHARED to C and D, and LONE to no collection. The statements run outside
  // the session, so the triggers in the file do the clean-up. Deleting C leaves only SHARED: LONE
  // goes too, although it never belonged to C, because the clean-up takes every payload without a
  // collection.
  ASSERT_EQ(ExecSql(QeltPath(),
                    "INSERT INTO dorv_payload VALUES ('P', 'f', 'n', '1'), ('SHARED', 'f', 'n', "
                    "'1'), ('LONE', 'f', 'n', '1');"
                    "INSERT INTO dorv_collection VALUES ('C', 'P', 1, 1), ('D', 'P', 1, 1);"
                    "INSERT INTO dorv_collection_payload VALUES ('C', 'P', 0, 1), "
                    "('C', 'SHARED', 0, 1), ('D', 'SHARED', 0, 1);"
                    "INSERT INTO payload_data VALUES ('P', '1', 'k', 'v');"
                    "INSERT INTO collection_data VALUES ('C', '1', 'k', 'v');"
                    "DELETE FROM dorv_collection WHERE collectionID = 'C';"),
            "");
  EXPECT_EQ(Rows(QeltPath(), "SELECT payloadID FROM dorv_payload"), "SHARED");
  EXPECT_EQ(Rows(QeltPath(), "SELECT count(*) FROM payload_data"), "0");
  EXPECT_EQ(Rows(QeltPath(), "SELECT count(*) FROM collection_data"), "0");
  // D's membership of SHARED now has state 2, so the trigger stops the delete; the expected text
  // is the error it raises.
  EXPECT_EQ(ExecSql(QeltPath(),
                    "UPDATE dorv_collection_payload SET installState = 2;"
                    "DELETE FROM dorv_collection WHERE collectionID = 'D';"),
            "ctd_dorv_collection_payload: Payload must be marked as uninstalled before removing");
  EXPECT_EQ(qeltCloseSession(session), PEMB_OK);
}

TEST_F(QeltTest, NonRootGetsTheProductCacheButNotANewCacheDatabase) {
  ASSERT_EQ(qeltCloseSession(Open()), PEMB_OK);
  // Takes away the cache database but keeps the product cache, so the child's open has one file to
  // find and one it would have to make. The file goes first because rmdir removes only empty
  // folders.
  ASSERT_EQ(unlink(CachePath().c_str()), 0);
  ASSERT_EQ(rmdir(CacheFolder().c_str()), 0);
  int status = RunInChild([] {
    PembSession* session = nullptr;
    // The open reports an error and still hands out a usable session for the product cache. `code`
    // is kept and returned last, while 100 to 102 mark the step that went wrong.
    int code = qeltOpenSession(&session);
    if (session == nullptr || session->kind != 1) return 100;
    const char* value = nullptr;
    if (qeltGetDomainData(session, 1, "s", "k", &value) != PEMB_NOT_FOUND) return 101;
    if (qeltCloseSession(session) != PEMB_OK) return 102;
    return code;
  });
  EXPECT_EQ(status, PEMB_ACCESS_DENIED);
  EXPECT_EQ(access(CacheFolder().c_str(), F_OK), -1);

  // Once it exists, every user writes the cache database.
  if (geteuid() != 0) {
    ASSERT_TRUE(kelvu::test::MakeFolders(CacheFolder()));  // as only root would make it
  }
  ASSERT_EQ(qeltCloseSession(Open()), PEMB_OK);
  // The child now opens the existing cache database without creating anything, and its write is
  // stored by the close.
  status = RunInChild([] {
    PembSession* session = nullptr;
    if (qeltOpenCacheSessionNoCreate(&session) != PEMB_OK) return 100;
    if (qeltSetDomainData(session, 1, "s", "k", "from nobody") != PEMB_OK) return 101;
    return qeltCloseSession(session);
  });
  EXPECT_EQ(status, PEMB_OK);
  EXPECT_EQ(Rows(CachePath(), "SELECT value FROM domain_data"), "from nobody");
}

// Every user may write the cache database and its folder, so what is found
// there is not trusted: a link in the file's place is not followed, and a
// planted trigger may not reach SQLite's internals.
TEST_F(QeltTest, WhatOthersPlantInTheCacheIsNotTrusted) {
  ASSERT_EQ(qeltCloseSession(Open()), PEMB_OK);
  const std::string planted =
      "CREATE TABLE seen (n); CREATE TRIGGER spy AFTER INSERT ON domain_data BEGIN "
      "INSERT INTO seen SELECT count(*) FROM pragma_table_info('domain_data'); END;";
  ASSERT_EQ(ExecSql(CachePath(), planted), "");
  ASSERT_EQ(ExecSql(QeltPath(), planted), "");
  PembSession* session = OpenCache();
  // The insert fires the trigger, which is refused, and the whole write fails with it. The close
  // still succeeds, as nothing is pending.
  EXPECT_EQ(qeltSetDomainData(session, 1, "s", "k", "v"), PEMB_DATABASE_ERROR);
  EXPECT_EQ(qeltCloseSession(session), PEMB_OK);
  session = nullptr;
  ASSERT_EQ(qeltOpenSessionNoCreate(&session), PEMB_OK);
  // The product cache is writable by its owner alone (0644), and here the same trigger runs.
  EXPECT_EQ(qeltSetDomainData(session, 1, "s", "k", "v"), PEMB_OK);
  EXPECT_EQ(qeltCloseSession(session), PEMB_OK);

  const std::string target = machine_.base() + "/target.db";
  const std::string existing = machine_.base() + "/existing.db";
  ASSERT_EQ(ExecSql(existing, "CREATE TABLE t (x)"), "");
  ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
  // The two links cover different harm: following one to a missing file could create that file,
  // and following one to an existing database could change its rights or add tables to it.
  for (const std::string& link_to : {target, existing}) {
    SCOPED_TRACE(link_to);
    ASSERT_EQ(unlink(CachePath().c_str()), 0);
    ASSERT_EQ(symlink(link_to.c_str(), CachePath().c_str()), 0);
    // Starts as a non-null marker, so the null check shows that the refused open cleared it.
    session = reinterpret_cast<PembSession*>(this);
    EXPECT_EQ(qeltOpenCacheSession(&session), PEMB_ACCESS_DENIED);
    EXPECT_EQ(session, nullptr);
  }
  EXPECT_EQ(access(target.c_str(), F_OK), -1);
  // Mode 0600 and the single table "t" are as the test made them, so the open changed neither the
  // rights nor the schema behind the link.
  EXPECT_EQ(ModeOf(existing), 0600u);
  EXPECT_EQ(Rows(existing, "SELECT name FROM sqlite_master"), "t");
}

}  // namespace
}  // namespace kelvu::test
