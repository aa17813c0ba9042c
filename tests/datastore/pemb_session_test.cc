/*
 * Exercises the life of a payload-store session on real files: opening, upgrading an old file,
 * commit, rollback and close. Tests either let the open make the store or first write a version-1
 * file for it to find. Results are read through other connections, so they show what has reached
 * the database and its backup, not what the session still holds pending. A RawConnection with a
 * lock plays the competing process in the busy tests.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "datastore/pemb_schema.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/privileges.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"

namespace kelvu::test {
namespace {

class PembSessionTest : public PembTest {
 protected:
  // A version-1 file made from the version-1 statements, with `rows`.
  void WriteVersionOneFile(const std::string& rows) {
    // SQLite does not make folders, so this one has to exist before the file is written. A failing
    // ASSERT_ leaves only this helper; the calling test runs on.
    ASSERT_TRUE(MakeFolders(machine_.StoreBase() + "/pemb"));
    ASSERT_EQ(ExecSql(DbPath(), SqlScript(kelvu::datastore::gPembSchema_v1) + rows), "");
  }
};

TEST_F(PembSessionTest, FirstOpenMakesTheStoreWithItsRights) {
  PembSession* session = Open();
  ASSERT_NE(session, nullptr);
  // A new store ends at schema version 2 while its compatibility version stays 1. Rows separates
  // columns with '|' and rows with ';'.
  EXPECT_EQ(Rows("SELECT key, value FROM qelt_meta ORDER BY key"),
            "schema_compatibility_version|1;schema_version|2");
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "8");
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "13");
  struct stat info;
  ASSERT_EQ(stat(DbPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kelvu::test::StoreOwner());
  EXPECT_EQ(info.st_gid, kelvu::test::StoreGroup());
  // The mask 07777 keeps the setuid, setgid and sticky bits, so a stray one fails the check as
  // well.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(ModeOf(machine_.StoreBase() + "/pemb"), 0755u);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
}

TEST_F(PembSessionTest, VersionOneFileIsUpgradedAndItsChainsCollapsed) {
  WriteVersionOneFile(
      "INSERT INTO upgraded_payloads VALUES ('A', 'B'), ('B', 'C'), ('X', 'Y');"
      "INSERT INTO upgraded_payloads VALUES ('C', 'D');");
  PembSession* session = Open();
  EXPECT_EQ(Rows("SELECT value FROM qelt_meta WHERE key = 'schema_version'"), "2");
  // A>B, B>C and C>D form one chain, so all three originals now name its end, D. X>Y belongs to no
  // chain and stays.
  EXPECT_EQ(Rows("SELECT * FROM upgraded_payloads ORDER BY 1"), "A|D;B|D;C|D;X|Y");
  // From now on a record naming a replaced payload names its replacement.
  RawConnection raw(DbPath());
  // These statements bypass the session functions, so the rule has to live in the database's own
  // triggers. E is given C, which D replaced, and becomes E|D; A is given X, which Y replaced, and
  // becomes A|Y.
  ASSERT_EQ(raw.Exec("INSERT INTO upgraded_payloads VALUES ('E', 'C')"), SQLITE_OK);
  ASSERT_EQ(raw.Exec("UPDATE upgraded_payloads SET payloadIDUpgraded = 'X' WHERE "
                     "payloadIDOriginal = 'A'"),
            SQLITE_OK);
  EXPECT_EQ(Rows("SELECT * FROM upgraded_payloads ORDER BY 1"), "A|Y;B|D;C|D;E|D;X|Y");
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
}

// A session that cannot get the lock waits one busy timeout, then is busy.
TEST_F(PembSessionTest, LockedFileIsBusyAfterOneBusyWait) {
  WriteVersionOneFile("");
  RawConnection other(DbPath());
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  PembSession* session = nullptr;
  int code = PEMB_OK;
  // The upper bound catches an open that waits out the busy timeout more than once, for example by
  // trying again after the first failure.
  const double seconds = SecondsTaken([&] { return pembOpenSession(&session); }, &code);
  EXPECT_EQ(code, PEMB_BUSY);
  EXPECT_LT(seconds, kAtMostOneBusyWaitSeconds);
  EXPECT_EQ(session, nullptr);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
}

TEST_F(PembSessionTest, FailedOpensHandOutNoSession) {
  // A file of a newer, incompatible version.
  WriteVersionOneFile(
      "UPDATE qelt_meta SET value = '3' WHERE key = 'schema_compatibility_version'");
  // A non-null marker that is never dereferenced: the null check after the call proves that the
  // open itself cleared the pointer.
  PembSession* session = reinterpret_cast<PembSession*>(this);
  EXPECT_EQ(pembOpenSession(&session), PEMB_INCOMPATIBLE_SCHEMA);
  EXPECT_EQ(session, nullptr);
  // A file that stays locked.
  ASSERT_EQ(unlink(DbPath().c_str()), 0);
  WriteVersionOneFile("");
  RawConnection other(DbPath());
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  session = reinterpret_cast<PembSession*>(this);
  EXPECT_EQ(pembOpenSession(&session), PEMB_BUSY);
  EXPECT_EQ(session, nullptr);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  // No base folder.
  setenv("KELVU_ROOT", "relative", 1);
  // The relative root leaves the store without a base folder. `session` is already null from the
  // previous open, so the check below shows only that nothing was handed out.
  EXPECT_EQ(pembOpenSession(&session), PEMB_FAILED);
  EXPECT_EQ(session, nullptr);
}

TEST_F(PembSessionTest, NoCreateOpensOnlyAnExistingFile) {
  PembSession* session = reinterpret_cast<PembSession*>(this);
  // Unlike pembOpenSession, this call leaves the caller's pointer untouched when there is no file.
  EXPECT_EQ(pembOpenSessionNoCreate(&session), PEMB_NOT_FOUND);
  EXPECT_EQ(session, reinterpret_cast<PembSession*>(this));
  EXPECT_TRUE(machine_.StoreFolderAsMade("pemb"));
  EXPECT_EQ(pembOpenSessionNoCreate(nullptr), PEMB_NOT_FOUND);

  ASSERT_EQ(pembCloseSession(Open()), PEMB_OK);
  // The missing file is noticed before the null argument: the same call gave PEMB_NOT_FOUND above
  // and is an invalid argument only now that the file exists.
  EXPECT_EQ(pembOpenSessionNoCreate(nullptr), PEMB_INVALID_ARGUMENT);
  ASSERT_EQ(pembOpenSessionNoCreate(&session), PEMB_OK);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
}

TEST_F(PembSessionTest, NonRootCannotCreateTheStore) {
  rmdir((machine_.StoreBase() + "/pemb").c_str());  // an ordinary user's machine has it
  int status = RunInChild([] {
    PembSession* session = nullptr;
    int code = pembOpenSession(&session);
    // The child's result comes back as its exit status, with 100 marking a session that was handed
    // out against expectation.
    return session == nullptr ? code : 100;
  });
  EXPECT_EQ(status, PEMB_ACCESS_DENIED);
}

TEST_F(PembSessionTest, WritesAreStoredOnlyByCommitOrClose) {
  PembSession* session = Open();
  ASSERT_EQ(pembAddCollection(session, "C", "P"), PEMB_OK);
  EXPECT_EQ(Rows("SELECT count(*) FROM dorv_collection"), "0");
  // Drops the pending C, which is why the commit after the next add stores D alone.
  EXPECT_EQ(pembSessionRollback(session), PEMB_OK);
  ASSERT_EQ(pembAddCollection(session, "D", "P"), PEMB_OK);
  EXPECT_EQ(pembSessionCommit(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT collectionID FROM dorv_collection"), "D");
  // A commit also brings the backup up to date. The full name is needed because the fixture's own
  // Rows hides the free function.
  EXPECT_EQ(kelvu::test::Rows(BackupPath(), "SELECT collectionID FROM dorv_collection"), "D");

  ASSERT_EQ(pembAddCollection(session, "E", "P"), PEMB_OK);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT collectionID FROM dorv_collection ORDER BY 1"), "D;E");
  EXPECT_EQ(kelvu::test::Rows(BackupPath(), "SELECT collectionID FROM dorv_collection ORDER BY 1"), "D;E");
}

TEST_F(PembSessionTest, CommitWithNothingWrittenStillRefreshesTheBackup) {
  PembSession* session = Open();
  // This row is written behind the session's back, so it can reach the backup only if a commit
  // with nothing pending still copies the file.
  ASSERT_EQ(ExecSql(DbPath(), "INSERT INTO dorv_payload VALUES ('P', 'f', 'n', '1', 's')"), "");
  EXPECT_EQ(pembSessionCommit(session), PEMB_OK);
  EXPECT_EQ(kelvu::test::Rows(BackupPath(), "SELECT payloadID FROM dorv_payload"), "P");
  EXPECT_EQ(pembSessionRollback(session), PEMB_OK);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
}

TEST_F(PembSessionTest, CommitThatStaysBusyIsReportedAndCloseStillCloses) {
  PembSession* session = Open();
  ASSERT_EQ(pembSessionCommit(session), PEMB_OK);
  // The backup as the successful commit left it; a failed commit must not change it.
  const std::string backup = ReadFileText(BackupPath());
  ASSERT_EQ(pembAddCollection(session, "C", "P"), PEMB_OK);
  RawConnection reader(DbPath());
  // A shared lock still lets the session prepare its write, but SQLite needs an exclusive lock to
  // finish the commit.
  reader.HoldSharedLock();
  // The commit cannot finish; the write stays pending for another try.
  EXPECT_EQ(pembSessionCommit(session), PEMB_BUSY);
  EXPECT_EQ(ReadFileText(BackupPath()), backup);
  // The close reports the failed commit, discards the write and frees the
  // session all the same.
  EXPECT_EQ(pembCloseSession(session), PEMB_BUSY);
  ASSERT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(Rows("SELECT count(*) FROM dorv_collection"), "0");
  // The file is free again.
  session = Open();
  EXPECT_EQ(pembAddCollection(session, "D", "P"), PEMB_OK);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT collectionID FROM dorv_collection"), "D");
}

TEST_F(PembSessionTest, BusyCommitCanBeRetried) {
  PembSession* session = Open();
  ASSERT_EQ(pembAddCollection(session, "C", "P"), PEMB_OK);
  {
    // The inner block ends the reader and with it the shared lock, so the second commit can store
    // C without the add being repeated.
    RawConnection reader(DbPath());
    reader.HoldSharedLock();
    EXPECT_EQ(pembSessionCommit(session), PEMB_BUSY);
  }
  EXPECT_EQ(pembSessionCommit(session), PEMB_OK);
  EXPECT_EQ(Rows("SELECT collectionID FROM dorv_collection"), "C");
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
}

}  // namespace
}  // namespace kelvu::test
