/*
 * Runs the store against real SQLite files in a temporary machine's folder. A StoreTest case opens
 * a store with a list of schema versions, acts through it, and then reads the file through a
 * separate connection (Rows, Meta). That connection sees only committed data, so a check made
 * while a transaction is open shows what is still pending. Cases vary the schema list, the stored
 * version rows, the locks and the file modes to reach the different outcomes of an open. The plain
 * tests cover the error map, the pool, the turning of formats into parameters and the reading of
 * integers without opening a store.
 */
#include "datastore/store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "datastore/pool.h"
#include "datastore/sqlite_error_map.h"
#include "datastore/statement_cache.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::datastore {
namespace {

using kelvu::test::RawConnection;
using kelvu::test::Rows;
using kelvu::test::TempMachine;

// A small schema: version 1 makes a table with a check trigger and the
// version rows; version 2 adds a second table.
const char* const kTestSchema_v1[] = {
    "CREATE TABLE qelt_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))",
    "CREATE TABLE item (name TEXT NOT NULL, note TEXT, PRIMARY KEY (name))",
    "CREATE TRIGGER cti_item BEFORE INSERT ON item FOR EACH ROW WHEN NEW.name = 'bad' BEGIN "
    "SELECT RAISE(ABORT, 'cti_item: bad name'); END",
    "INSERT INTO qelt_meta (key, value) VALUES ('schema_version', '1')",
    "INSERT INTO qelt_meta (key, value) VALUES ('schema_compatibility_version', '1')",
    nullptr,
};
// The step writes its own version number as its last statement, so the new table and the number
// are committed or undone together. The compatibility row stays at 1.
const char* const kTestSchema_v2[] = {
    "CREATE TABLE extra (id TEXT)",
    "UPDATE qelt_meta SET value = '2' WHERE key = 'schema_version'",
    nullptr,
};
// Entry 0 is version 1 and entry 1 is version 2; a null ends both the statements of a version and
// the list of versions.
const char* const* const kTestSchemas[] = {kTestSchema_v1, kTestSchema_v2, nullptr};

// A version without statements. It leaves schema_version as it was, so the same step is pending
// again at the next open.
const char* const kEmpty[] = {nullptr};
const char* const* const kEmptySecondVersion[] = {kTestSchema_v1, kEmpty, nullptr};
// The end of this list does not lower the latest version: an open still looks for version 2 and
// finds it missing.
const char* const* const kOnlyFirstVersion[] = {kTestSchema_v1, nullptr};

class StoreTest : public ::testing::Test {
 protected:
  // Only root makes the folder; an ordinary user's machine has it.
  void SetUp() override {
    // As root this is left out, and the store's own open has to make the folder. A failed
    // assertion in SetUp keeps the test body from running.
    if (geteuid() != 0) {
      ASSERT_TRUE(kelvu::test::MakeFolders(Dir()));
    }
  }
  std::string Dir() const { return machine_.StoreBase() + "/test"; }
  std::string Path() const { return Dir() + "/test.db"; }
  std::unique_ptr<PembiDataStore> Make(PembiSchemaList schemas = kTestSchemas,
                                       bool noSchema = false) {
    // The constructor does the open, so a failed open still gives an object; callers read the
    // outcome from status().
    return std::make_unique<PembiDataStore>(Dir(), "test.db", schemas, false, noSchema,
                                            PembiSchemaType::kPayloadCollection);
  }
  // A file at version `version` with compatibility `compatibility` (none
  // for a negative value).
  void WriteVersions(const std::string& version, int compatibility) {
    ASSERT_TRUE(kelvu::test::MakeFolders(Dir()));
    // The tables have the shape of version 1 but lack its trigger, so a file made here accepts the
    // name 'bad'.
    std::string sql =
        "CREATE TABLE qelt_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key));"
        "CREATE TABLE item (name TEXT NOT NULL, note TEXT, PRIMARY KEY (name));"
        "INSERT INTO qelt_meta VALUES ('schema_version', '" + version + "');";
    // The row is left out, not written as a negative number, since a missing row and a low value
    // lead to different outcomes.
    if (compatibility >= 0) {
      sql += "INSERT INTO qelt_meta VALUES ('schema_compatibility_version', '" +
             std::to_string(compatibility) + "');";
    }
    // A fatal assertion in a helper ends the helper only; the calling test goes on.
    ASSERT_EQ(kelvu::test::ExecSql(Path(), sql), "");
  }
  // Sorting by key puts the compatibility row before the version row, whatever order they were
  // written in.
  std::string Meta() const {
    return Rows(Path(), "SELECT key, value FROM qelt_meta ORDER BY key");
  }

  // Lives longer than the stores, which are locals of the test bodies, so they are closed before
  // the machine is taken down.
  TempMachine machine_;
};

TEST(SqliteErrorMapTest, MapsEveryFamilyOfCodes) {
  // The expected codes are plain numbers, so the test notices when a result code changes its
  // value, not only when the mapping does.
  const struct {
    int sqlite;
    int expected;
  } cases[] = {
      {SQLITE_OK, 0},         {SQLITE_ROW, 0},        {SQLITE_DONE, 0},
      {SQLITE_PERM, 11},      {SQLITE_READONLY, 11},  {SQLITE_CANTOPEN, 11},
      {SQLITE_AUTH, 11},      {SQLITE_BUSY, 14},      {SQLITE_NOMEM, 3},
      {SQLITE_IOERR, 4},      {SQLITE_CORRUPT, 4},    {SQLITE_FULL, 4},
      {SQLITE_NOTADB, 4},     {SQLITE_NOTFOUND, 8},   {SQLITE_EMPTY, 8},
      {SQLITE_CONSTRAINT, 6}, {SQLITE_ERROR, 12},     {SQLITE_MISUSE, 12},
      {SQLITE_LOCKED, 12},    {SQLITE_IOERR_SHORT_READ, 4},
      {SQLITE_CONSTRAINT_TRIGGER, 6},
  };
  // The extended codes must fall into the family of their low byte: SQLITE_IOERR_SHORT_READ is
  // 522, or 10 + 2 * 256, and gives 4 just as SQLITE_IOERR (10) does. SQLITE_BUSY and
  // SQLITE_LOCKED differ on purpose, 14 against 12.
  for (const auto& c : cases) {
    EXPECT_EQ(pembiSQLiteErrorMap(c.sqlite), c.expected) << "SQLite code " << c.sqlite;
  }
}

TEST(PoolTest, BlocksAreAlignedDistinctAndKeepTheirBytes) {
  PembiPool pool;
  std::vector<char*> texts;
  for (int i = 0; i < 5000; ++i) {
    std::string text = "text-" + std::to_string(i);
    texts.push_back(pool.copyText(text.data(), text.size()));
    ASSERT_NE(texts.back(), nullptr);
    // Large and small requests alternate with texts of uneven length: "text-0" takes 7 bytes with
    // its terminator, so the pool has to round up before the next block. 715 of the 5000 blocks
    // have 70000 bytes, about 50 MB together.
    void* block = pool.malloc(static_cast<unsigned long>(i % 7 == 0 ? 70000 : 24));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  }
  // Compared only after the last allocation, so a text that later growth moved or overwrote would
  // show. Reading them as strings also needs the terminator that copyText adds.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(texts[i], "text-" + std::to_string(i));
  // A request for nothing still gives a pointer, where the C library's malloc may return null.
  EXPECT_NE(pool.malloc(0), nullptr);
}

TEST_F(StoreTest, NewFileGetsEveryVersionInItsOwnStep) {
  auto store = Make();
  ASSERT_EQ(store->status(), 0u);
  // Version 1 wrote both rows as 1 and version 2 raised only schema_version.
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|2");
  EXPECT_EQ(Rows(Path(), "SELECT name FROM sqlite_master WHERE name = 'extra'"), "extra");
}

TEST_F(StoreTest, StoredVersionsDecideTheOpen) {
  // The latest version is 2. Compatibility 3 is above it and is refused, while version 5 with
  // compatibility 1 opens. In the last case version 2 is applied, but the missing compatibility
  // row is not added.
  const struct {
    const char* version;
    int compatibility;  // -1: no row
    uint32_t status;
    const char* meta;   // afterwards
  } cases[] = {
      // Compatibility above the latest version: incompatible.
      {"2", 3, 13, "schema_compatibility_version|3;schema_version|2"},
      // Newer but compatible: opened unchanged.
      {"5", 1, 0, "schema_compatibility_version|1;schema_version|5"},
      // At the latest version without the compatibility row.
      {"2", -1, 8, "schema_version|2"},
      // Behind the latest version without the compatibility row: upgraded.
      {"1", -1, 0, "schema_version|2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + "/" + std::to_string(c.compatibility));
    // The result is not checked because the first pass has no file to remove.
    unlink(Path().c_str());
    WriteVersions(c.version, c.compatibility);
    // The store is a temporary that ends with this statement, so the file is closed before Meta
    // reads it and before the next pass removes it.
    EXPECT_EQ(Make()->status(), c.status);
    EXPECT_EQ(Meta(), c.meta);
  }
}

TEST_F(StoreTest, FailedOpensLeaveForeignAndLockedFilesAlone) {
  // A file that is not a database is refused, not taken for a new one.
  ASSERT_TRUE(kelvu::test::MakeFolders(Dir()));
  // The file must have content: SQLite takes an empty file for a new database, but refuses one
  // whose header is not its own as SQLITE_NOTADB.
  std::string junk(4096, 'x');
  ASSERT_TRUE(kelvu::test::WriteFileText(Path(), junk));
  EXPECT_EQ(Make()->status(), static_cast<uint32_t>(PEMB_IO_ERROR));
  // The refused open must not have written its schema over the content.
  EXPECT_EQ(kelvu::test::ReadFileText(Path()), junk);

  // A database locked by another connection: busy once the timeout is over.
  ASSERT_EQ(unlink(Path().c_str()), 0);
  WriteVersions("1", 1);
  RawConnection other(Path());
  // An exclusive lock keeps the store from even reading the version rows, so the open itself
  // fails. With only a shared lock, as in SchemaStepWhoseCommitStaysBusyIsUndone, the open
  // succeeds.
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  EXPECT_EQ(Make()->status(), static_cast<uint32_t>(PEMB_BUSY));
  // Must come before Meta, whose own connection would meet the same lock.
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|1");

  // A folder where the file should be.
  ASSERT_EQ(unlink(Path().c_str()), 0);
  ASSERT_TRUE(kelvu::test::MakeFolders(Path()));
  EXPECT_EQ(Make()->status(), static_cast<uint32_t>(PEMB_FAILED));
}

TEST_F(StoreTest, FailedFirstPendingStepKeepsTheStoredVersion) {
  // At version 1 the step to version 2 is pending, so the open below has a write to try.
  WriteVersions("1", 1);
  ASSERT_EQ(kelvu::test::ExecSql(Path(), "INSERT INTO item VALUES ('kept', NULL)"), "");
  // Modes for reading only, which hold back the file's owner too when that is
  // the child.
  ASSERT_EQ(chmod(Dir().c_str(), 0555), 0);
  // The folder's mode counts as well as the file's, because SQLite makes its rollback journal next
  // to the database.
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  // A process that may not write the file opens it at version 1 and reads.
  int status = kelvu::test::RunInChild([&] {
    // The child answers with numbers, since an assertion failing in another process would not
    // reach this test's result: 1 is a failed open, 2 a failed read, 3 a wrong value.
    auto store = Make();
    if (store->status() != 0) return 1;
    const char* name = nullptr;
    if (store->querySingle(&name, "SELECT name FROM item") != PEMB_OK) return 2;
    return std::string(name) == "kept" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|1");
}

TEST_F(StoreTest, SchemaStepWhoseCommitStaysBusyIsUndone) {
  WriteVersions("1", 1);
  RawConnection reader(Path());
  // The shared lock lets the store read the versions and run the statements of version 2; only the
  // commit needs the file without readers.
  reader.HoldSharedLock();
  // Version 2 cannot commit while the reader holds the file; the open still
  // succeeds at version 1, with no half-applied version left pending.
  auto store = Make();
  ASSERT_EQ(store->status(), 0u);
  // SQLite keeps a transaction open when its commit is busy, so the step has to be rolled back.
  // Left open, version 2 would be written by the next commit.
  EXPECT_FALSE(store->inTransaction());
  // The reader lets go first, or the commit below would be busy too.
  ASSERT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(store->queryNR("INSERT INTO item VALUES ('after', NULL)"), PEMB_OK);
  EXPECT_EQ(store->commit(), PEMB_OK);
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|1");
  // The commit above carried the row 'after' and nothing of version 2.
  EXPECT_EQ(Rows(Path(), "SELECT name FROM sqlite_master WHERE name = 'extra'"), "");
}

TEST_F(StoreTest, SchemaStepsRollBackWholeAndMissingVersionsAreReported) {
  // A new file: version 1 is applied, and the missing version 2 is a later
  // pending step, which fails the open.
  EXPECT_EQ(Make(kOnlyFirstVersion)->status(), static_cast<uint32_t>(PEMB_SCHEMA_MISSING));
  // Version 1 stays although the open failed, because it was committed as a step of its own. The
  // next open therefore starts with version 2.
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|1");
  // At version 1 the missing version is the first pending step: the open
  // succeeds at the stored version.
  auto store = Make(kOnlyFirstVersion);
  ASSERT_EQ(store->status(), 0u);
  EXPECT_EQ(store->loadSchema(2), PEMB_SCHEMA_MISSING);
  // Versions count from 1, so 0 is a wrong argument and not a missing version.
  EXPECT_EQ(store->loadSchema(0), PEMB_INVALID_ARGUMENT);
  // Version 1 again fails at its first statement and leaves nothing behind.
  EXPECT_EQ(store->loadSchema(1), PEMB_FAILED);
  // The failed step, whose first CREATE TABLE met an existing table, has closed its own
  // transaction.
  EXPECT_FALSE(store->inTransaction());
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|1");
  // Without an open database the answer is a plain failure, even for a version number that is in
  // range.
  EXPECT_EQ(PembiDataStore().loadSchema(1), PEMB_FAILED);
}

TEST_F(StoreTest, EmptyVersionRunsAtEveryOpenAndChangesNothing) {
  for (int open = 0; open < 2; ++open) {
    auto store = Make(kEmptySecondVersion);
    ASSERT_EQ(store->status(), 0u);
    // A step with no statements must still end whatever transaction it began.
    EXPECT_FALSE(store->inTransaction());
  }
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|1");
}

TEST_F(StoreTest, OnlyWritesAtTheFirstCharacterBeginTheTransaction) {
  auto store = Make();
  ASSERT_EQ(store->status(), 0u);
  // The store looks for an upper-case keyword at the very start. These two writes miss it, so
  // SQLite commits them at once and the other connection counts 2 rows.
  EXPECT_EQ(store->queryNR("insert into item VALUES ('lower', NULL)"), PEMB_OK);
  EXPECT_EQ(store->queryNR(" INSERT INTO item VALUES ('blank', NULL)"), PEMB_OK);
  EXPECT_FALSE(store->inTransaction());
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM item"), "2");

  EXPECT_EQ(store->queryNR("INSERT OR REPLACE INTO item VALUES ('one', NULL)"), PEMB_OK);
  EXPECT_TRUE(store->inTransaction());
  EXPECT_EQ(store->queryNR("UPDATE item SET note = 'n' WHERE name = 'one'"), PEMB_OK);
  // A refused write undoes only itself; the earlier ones stay pending.
  EXPECT_EQ(store->queryNR("INSERT INTO item VALUES ('bad', NULL)"), PEMB_CONSTRAINT);
  EXPECT_TRUE(store->inTransaction());
  // Still 2: the row 'one' is pending and not visible from outside.
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM item"), "2");
  EXPECT_EQ(store->commit(), PEMB_OK);
  EXPECT_EQ(Rows(Path(), "SELECT name, note FROM item WHERE name = 'one'"), "one|n");

  // DELETE begins a transaction as INSERT does, and the rollback brings back 'lower', 'blank' and
  // 'one'.
  EXPECT_EQ(store->queryNR("DELETE FROM item"), PEMB_OK);
  EXPECT_EQ(store->rollback(), PEMB_OK);
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM item"), "3");
  // Without a transaction both run nothing.
  EXPECT_EQ(store->commit(), PEMB_OK);
  EXPECT_EQ(store->rollback(), PEMB_OK);
}

TEST_F(StoreTest, ReadsDeliverValuesNullsAndFailures) {
  auto store = Make();
  ASSERT_EQ(store->status(), 0u);
  ASSERT_EQ(store->queryNR("INSERT INTO item VALUES ('a', NULL)"), PEMB_OK);
  // The text is a format even without arguments: "%%" becomes "%" and SQL reads the doubled quote
  // as one, so "it's 100%" is stored.
  ASSERT_EQ(store->queryNR("INSERT INTO item VALUES ('b', 'it''s 100%%')"), PEMB_OK);

  const char* value = "unset";
  // A null column is a successful read. The value is null for a missing row as well, so only the
  // result code tells the two apart.
  EXPECT_EQ(store->querySingle(&value, "SELECT note FROM item WHERE name = '%q'", "a"), PEMB_OK);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(store->querySingle(&value, "SELECT note FROM item WHERE name = '%q'", "b"), PEMB_OK);
  EXPECT_STREQ(value, "it's 100%");
  EXPECT_EQ(store->querySingle(&value, "SELECT note FROM item WHERE name = 'none'"),
            PEMB_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(store->querySingle(&value, "SELECT nothing FROM nowhere"), PEMB_DATABASE_ERROR);
  // A failed statement gives an empty text, not null, and replaces the value of the earlier read.
  EXPECT_STREQ(value, "");
  EXPECT_EQ(store->querySingle(nullptr, "SELECT 1"), PEMB_INVALID_ARGUMENT);

  const char** list = nullptr;
  // The list is flat, row after row: a, null, b, it's 100%, then the terminator. Callers need the
  // column count to find a value behind a null.
  EXPECT_EQ(store->queryList(&list, "SELECT name, note FROM item ORDER BY name"), PEMB_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "a");
  EXPECT_EQ(list[1], nullptr);  // the null value, where a reader stops
  EXPECT_STREQ(list[2], "b");
  EXPECT_STREQ(list[3], "it's 100%");
  EXPECT_EQ(list[4], nullptr);
  EXPECT_EQ(store->queryList(&list, "SELECT name FROM item WHERE name = 'none'"),
            PEMB_NOT_FOUND);
  // Without rows the list is still there and holds just its terminator, so a caller may walk it
  // without checking the code.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(store->queryList(&list, "SELECT nothing FROM nowhere"), PEMB_DATABASE_ERROR);
  EXPECT_EQ(list[0], nullptr);

  std::vector<const char*> cells;
  // The first number limits the rows and the second gives the columns: one of the two rows comes
  // back, as 2 cells.
  EXPECT_EQ(store->queryRows(1, 2, &cells, "SELECT name, note FROM item ORDER BY name DESC"),
            PEMB_OK);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_STREQ(cells[0], "b");
  // The statement has 2 columns, so asking for 3 is an error.
  EXPECT_EQ(store->queryRows(1, 3, &cells, "SELECT name, note FROM item"), PEMB_DATABASE_ERROR);
  EXPECT_EQ(store->queryRows(9, 2, &cells, "SELECT name, note FROM item WHERE 0"),
            PEMB_NOT_FOUND);
  // Neither the failed read nor the empty one changed the number of cells in the vector.
  EXPECT_EQ(cells.size(), 2u);
}

TEST_F(StoreTest, ClosedStoreRunsNothing) {
  PembiDataStore closed;
  const char* value = nullptr;
  // On a closed store reads answer "not found" and writes answer "failed", while commit and close
  // succeed because there is nothing to do.
  EXPECT_EQ(closed.querySingle(&value, "SELECT 1"), PEMB_NOT_FOUND);
  EXPECT_EQ(closed.queryNR("DELETE FROM item"), PEMB_FAILED);
  EXPECT_EQ(closed.commit(), PEMB_OK);
  EXPECT_EQ(closed.dbClose(), PEMB_OK);

  auto store = Make();
  ASSERT_EQ(store->queryNR("INSERT INTO item VALUES ('pending', NULL)"), PEMB_OK);
  // Closing discards the pending insert instead of committing it, as the count of 0 below shows.
  EXPECT_EQ(store->dbClose(), PEMB_OK);
  EXPECT_EQ(store->status(), 1u);
  EXPECT_EQ(store->queryNR("INSERT INTO item VALUES ('late', NULL)"), PEMB_FAILED);
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM item"), "0");
}

TEST_F(StoreTest, NoSchemaUsesTheFileAsItIs) {
  auto store = Make(kTestSchemas, /*noSchema=*/true);
  ASSERT_EQ(store->status(), 0u);
  // The schema list passed in is not run: not even the version table exists, and its absence does
  // not fail the open.
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM sqlite_master"), "0");
}

TEST_F(StoreTest, OneFormatServesManyArgumentSets) {
  auto store = Make();
  ASSERT_EQ(store->status(), 0u);
  const char* const texts[] = {"plain", "it's", "''", "100%", "%d %q", "", "ünï",
                               "x'); DROP TABLE item; --", nullptr};
  // The loop goes by the array's size and not up to a null, because the null at the end is itself
  // a value to store.
  for (const char* const* text = texts; text != &texts[std::size(texts)]; ++text) {
    // The index serves as the name, "0" to "8", and finds the row again below. The texts are not
    // scanned for conversions, so "%d %q" is stored as it stands.
    EXPECT_EQ(store->queryNR("INSERT INTO item (name, note) VALUES ('%q', '%q')",
                             std::to_string(text - texts).c_str(), *text),
              PEMB_OK);
  }
  const char* note = nullptr;
  for (size_t i = 0; i < std::size(texts); ++i) {
    // Nothing has been committed yet; the store reads its own pending rows.
    ASSERT_EQ(store->querySingle(&note, "SELECT note FROM item WHERE name = '%q'",
                                 std::to_string(i).c_str()),
              PEMB_OK);
    // A null text reads as printf prints it.
    EXPECT_STREQ(note, texts[i] != nullptr ? texts[i] : "(NULL)");
  }
  // A statement that has found rows before must not answer with the row of an earlier run.
  EXPECT_EQ(store->querySingle(&note, "SELECT note FROM item WHERE name = '%q'", "none"),
            PEMB_NOT_FOUND);

  // Numbers mean what their printed text means, in expressions and in a
  // column of text.
  const char kNumbers[] = "SELECT %d, typeof(%d), %ld, %ld - 1, '%q' = %d, %d %% 7";
  // The ends of the ranges matter most: where long has 64 bits, LONG_MIN - 1 overflows in SQLite
  // and becomes a real, and the bound number has to do the same as the printed one.
  const struct {
    int number;
    long time;
  } numbers[] = {{0, 0}, {-1, -1}, {INT32_MIN, LONG_MIN}, {INT32_MAX, LONG_MAX}, {42, 1700000000}};
  for (const auto& n : numbers) {
    const char** list = nullptr;
    ASSERT_EQ(store->queryList(&list, kNumbers, n.number, n.number, n.time, n.time, "42",
                               n.number, n.number),
              PEMB_OK);
    // The reference: the same format printed into plain SQL and run on another connection. For 42
    // both sides give 42|integer|1700000000|1699999999|0|0; the first 0 is '42' = 42, since SQLite
    // does not take a text literal and a number as equal.
    char* text = sqlite3_mprintf(kNumbers, n.number, n.number, n.time, n.time, "42", n.number,
                                 n.number);
    std::string expected = Rows(Path(), text);
    sqlite3_free(text);
    EXPECT_EQ(kelvu::test::Joined(list), expected) << n.number << " " << n.time;

    const std::string name = "n" + std::to_string(n.number);
    // The column is TEXT, so SQLite turns the number into text when it stores it and applies the
    // same conversion to the number compared below.
    ASSERT_EQ(store->queryNR("INSERT INTO item (name, note) VALUES ('%q', %d)", name.c_str(),
                             n.number),
              PEMB_OK);
    ASSERT_EQ(store->queryList(&list, "SELECT name, typeof(note) FROM item WHERE note = %d",
                               n.number),
              PEMB_OK);
    EXPECT_EQ(kelvu::test::Joined(list), name + "|text");
  }
}

TEST_F(StoreTest, InsertFormatBeginsTheTransactionOnlyOutsideOne) {
  auto store = Make();
  ASSERT_EQ(store->status(), 0u);
  // One format serves runs outside and inside a transaction, so whether to begin one has to be
  // decided at each run, not once for the format.
  const char kInsert[] = "INSERT INTO item (name, note) VALUES ('%q', NULL)";
  EXPECT_EQ(store->queryNR(kInsert, "first"), PEMB_OK);
  EXPECT_TRUE(store->inTransaction());
  // Inside the transaction the same statement begins none; a refused run
  // undoes only itself.
  EXPECT_EQ(store->queryNR(kInsert, "second"), PEMB_OK);
  // The trigger refuses 'bad' and the primary key refuses the repeated 'second'. Both count as
  // constraint failures, and the two good rows stay pending.
  EXPECT_EQ(store->queryNR(kInsert, "bad"), PEMB_CONSTRAINT);
  EXPECT_EQ(store->queryNR(kInsert, "second"), PEMB_CONSTRAINT);
  EXPECT_TRUE(store->inTransaction());
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM item"), "0");
  EXPECT_EQ(store->commit(), PEMB_OK);
  EXPECT_EQ(Rows(Path(), "SELECT name FROM item ORDER BY name"), "first;second");

  // Outside one again, it begins a new one.
  EXPECT_EQ(store->queryNR(kInsert, "third"), PEMB_OK);
  EXPECT_TRUE(store->inTransaction());
  EXPECT_EQ(store->rollback(), PEMB_OK);
  EXPECT_FALSE(store->inTransaction());
  // In lower case the insert begins no transaction, so 'lower' is committed at once, while 'third'
  // went with the rollback.
  EXPECT_EQ(store->queryNR("insert into item (name, note) VALUES ('%q', NULL)", "lower"),
            PEMB_OK);
  EXPECT_FALSE(store->inTransaction());
  EXPECT_EQ(Rows(Path(), "SELECT name FROM item ORDER BY name"), "first;lower;second");
}

TEST_F(StoreTest, CloseFinalisesTheKeptStatements) {
  {
    auto store = Make();
    ASSERT_EQ(store->status(), 0u);
    ASSERT_EQ(store->queryNR("INSERT INTO item (name, note) VALUES ('%q', '%q')", "a", "x"),
              PEMB_OK);
    ASSERT_EQ(store->queryNR("INSERT INTO item (name, note) VALUES ('%q', '%q')", "b", "y"),
              PEMB_OK);
    // Reads that stop before the last row.
    const char* name = nullptr;
    // Both rows match but one is read, so the statement stops midway. Left unreset, it could keep
    // its lock on the file.
    EXPECT_EQ(store->querySingle(&name, "SELECT name FROM item WHERE note != '%q'", "z"),
              PEMB_OK);
    std::vector<const char*> cells;
    EXPECT_EQ(store->queryRows(1, 1, &cells, "SELECT name FROM item WHERE %d", 1), PEMB_OK);
    EXPECT_EQ(store->commit(), PEMB_OK);
    // A close that left a statement unfinalised would be refused (busy).
    EXPECT_EQ(store->dbClose(), PEMB_OK);
    EXPECT_EQ(store->querySingle(&name, "SELECT name FROM item WHERE note != '%q'", "z"),
              PEMB_NOT_FOUND);
    EXPECT_EQ(store->queryNR("INSERT INTO item (name, note) VALUES ('%q', '%q')", "c", "z"),
              PEMB_FAILED);
    // The file is free.
    RawConnection other(Path());
    // Beginning an exclusive transaction works only when no other connection holds a lock on the
    // file.
    EXPECT_EQ(other.Exec("BEGIN EXCLUSIVE; COMMIT"), SQLITE_OK);
  }
  // A store deleted without a close finalises them too, and discards what
  // is pending.
  auto store = Make();
  ASSERT_EQ(store->queryNR("INSERT INTO item (name, note) VALUES ('%q', '%q')", "c", "z"),
            PEMB_OK);
  store.reset();
  EXPECT_EQ(Rows(Path(), "SELECT name FROM item ORDER BY name"), "a;b");
}

TEST_F(StoreTest, IndexesAreMadeAtWritableOpensOnly) {
  const char* const indexes[] = {"CREATE INDEX IF NOT EXISTS item_note ON item (note)", nullptr};
  // The first statement is good and the second names a table that does not exist, so item_note is
  // made and then has to be undone.
  const char* const broken[] = {"CREATE INDEX IF NOT EXISTS item_note ON item (note)",
                                "CREATE INDEX IF NOT EXISTS none_id ON none (id)", nullptr};
  // The index that SQLite makes for a primary key has a null sql column and is left out.
  const std::string kIndexes =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL";
  // Makes the file and its tables first, as the read-only open is given no chance to create them.
  ASSERT_EQ(Make()->status(), 0u);
  // Read-only: nothing is made and the store reads.
  auto readOnly = std::make_unique<PembiDataStore>(
      Dir(), "test.db", kTestSchemas, false, false, PembiSchemaType::kPayloadCollection,
      PembiOpenOptions{.readOnly = true, .indexes = indexes});
  ASSERT_EQ(readOnly->status(), 0u);
  const char* value = nullptr;
  EXPECT_EQ(readOnly->querySingle(&value, "SELECT count(*) FROM item"), PEMB_OK);
  // Closed before the check, so anything the open had left to write would be settled.
  readOnly.reset();
  EXPECT_EQ(Rows(Path(), kIndexes), "");
  // A statement that fails leaves every index of the list unmade and the
  // open good.
  auto store = std::make_unique<PembiDataStore>(Dir(), "test.db", kTestSchemas, false, false,
                                                PembiSchemaType::kPayloadCollection,
                                                PembiOpenOptions{.indexes = broken});
  EXPECT_EQ(store->status(), 0u);
  EXPECT_FALSE(store->inTransaction());
  store.reset();
  EXPECT_EQ(Rows(Path(), kIndexes), "");
  // The second pass meets the index already there, which IF NOT EXISTS lets pass.
  for (int open = 0; open < 2; ++open) {
    store = std::make_unique<PembiDataStore>(Dir(), "test.db", kTestSchemas, false, false,
                                             PembiSchemaType::kPayloadCollection,
                                             PembiOpenOptions{.indexes = indexes});
    EXPECT_EQ(store->status(), 0u);
    EXPECT_FALSE(store->inTransaction());
    EXPECT_EQ(Rows(Path(), kIndexes), "item_note");
  }
  EXPECT_EQ(Meta(), "schema_compatibility_version|1;schema_version|2");
}

TEST(ParameterizeFormatTest, TurnsConversionsIntoParameters) {
  // A quoted "%q" becomes a bare "?", since a bound text needs no quotes. A format is refused
  // where printing and binding differ: "1-%d" with -5 prints "1--5", which starts a comment,
  // "1.%d" with 5 prints the one number 1.5, and ORDER BY 2 sorts by the second column while a
  // bound 2 is only a constant.
  const struct {
    const char* format;
    const char* sql;  // null: the format runs as text
    std::vector<PembiArgument> arguments;
  } cases[] = {
      {"SELECT a FROM t WHERE b = '%q' AND c = %d AND d = %ld",
       "SELECT a FROM t WHERE b = ? AND c = ? AND d = ?",
       {PembiArgument::kText, PembiArgument::kInt, PembiArgument::kLong}},
      {"INSERT INTO t VALUES ('%q', 'it''s 100%%', \"a%%b\", (%d))",
       "INSERT INTO t VALUES (?, 'it''s 100%', \"a%b\", (?))",
       {PembiArgument::kText, PembiArgument::kInt}},
      {"SELECT %d %% 2", "SELECT ? % 2", {PembiArgument::kInt}},
      {"BEGIN", "BEGIN", {}},
      // A "%q" that is not a whole literal, other conversions, parameters
      // and comments of the format's own.
      {"SELECT 'a%q'", nullptr, {}},
      {"SELECT '%q''s'", nullptr, {}},
      {"SELECT %s", nullptr, {}},
      {"SELECT %Q", nullptr, {}},
      {"SELECT %lld", nullptr, {}},
      {"SELECT ?, %d", nullptr, {}},
      {"SELECT :a, %d", nullptr, {}},
      {"SELECT %d -- note", nullptr, {}},
      {"SELECT 'open", nullptr, {}},
      // Printed text that would join the tokens around it.
      {"SELECT X'%q'", nullptr, {}},
      {"SELECT 1-%d", nullptr, {}},
      {"SELECT 1.%d", nullptr, {}},
      {"SELECT a%d FROM t", nullptr, {}},
      // An integer that would name a result column.
      {"SELECT a, b FROM t ORDER BY %d", nullptr, {}},
      {"SELECT a FROM t WHERE b = %d ORDER BY a", "SELECT a FROM t WHERE b = ? ORDER BY a",
       {PembiArgument::kInt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    PembiParameterizedFormat form;
    ASSERT_EQ(pembiParameterizeFormat(c.format, &form), c.sql != nullptr);
    // A refused format is run as printed text, so the form is not looked at.
    if (c.sql == nullptr) continue;
    EXPECT_EQ(form.sql, c.sql);
    EXPECT_EQ(form.arguments, c.arguments);
  }
}

TEST(TextToIntTest, ReadsLikeAtoi) {
  EXPECT_EQ(pembiTextToInt(nullptr), 0);
  EXPECT_EQ(pembiTextToInt("abc"), 0);
  EXPECT_EQ(pembiTextToInt(" 42x"), 42);
  EXPECT_EQ(pembiTextToInt("-7"), -7);
  // Too large for 32 bits, so the result stops at the largest int. For atoi itself such a value,
  // like a null pointer, is undefined.
  EXPECT_EQ(pembiTextToInt("99999999999"), INT32_MAX);
}

}  // namespace
}  // namespace kelvu::datastore
