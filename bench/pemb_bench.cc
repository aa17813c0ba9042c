// The payload-and-collection store against raw SQLite doing the same work on
// the same schema and file: the same statements with the same transaction
// boundaries, once formatted as a caller of sqlite3_mprintf formats them
// (with %q, compiled and finalised per call) and once prepared up front and
// bound. Results are copied out in both baselines, as the library copies
// them into its pool. After the runs the program prints the ratio of each
// workload, flagging those above their target against the bound baseline
// (2x for the writes, 1.2x for the reads), and the peak heap of a session
// that reads 10,000 payloads.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/benchmark_support.h"
#include "bench/heap_meter.h"
#include "bench/temp_folder.h"
#include "benchmark/benchmark.h"
#include "kelvunative/datastore.h"

namespace {

// The library's statement formats.
constexpr char kAddCollection[] =
    "INSERT INTO dorv_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
    "VALUES ('%q', '%q', %ld, %ld)";
// Run by FormattedDb::Run through sqlite3_vmprintf, where %q doubles each single quote in a text,
// so an id holding one cannot end its literal early.
constexpr char kAddPayload[] =
    "INSERT OR REPLACE INTO dorv_payload (payloadID, productFamily, productName, version, "
    "signature) VALUES ('%q', '%q', '%q', '%q', '%q')";
constexpr char kAddMembership[] =
    "INSERT INTO dorv_collection_payload (collectionID, payloadID, installState, tsInstalled) "
    "VALUES ('%q', '%q', 0, %ld)";
constexpr char kDeclaredConflicts[] =
    "SELECT payloadID FROM dorv_payload_constraint WHERE payloadIDb = '%q' AND "
    "constraintType = 0";
// One statement serves two lookups: the install workloads run it once with type 0 and once with
// type 1 for each payload.
constexpr char kOwnConstraints[] =
    "SELECT payloadIDb FROM dorv_payload_constraint WHERE payloadID = '%q' AND "
    "constraintType = %d";
constexpr char kDeclaredUpgraders[] =
    "SELECT payloadID FROM dorv_payload_constraint WHERE payloadIDb = '%q' AND "
    "constraintType = 1";
// Where the row clashes with a unique key, REPLACE deletes the old row and inserts this one, so
// the new time takes the place of the earlier one.
constexpr char kWriteMembership[] =
    "INSERT OR REPLACE INTO dorv_collection_payload (collectionID, payloadID, installState, "
    "tsInstalled) VALUES ('%q', '%q', %d, %ld)";
// The state is formatted in twice. A value of 4 makes the first test true for each row and so
// turns the filter off; with 2 the clause reads (2 = 4 OR installState = 2). The grouping lists a
// payload once even if several collections hold it, placed by its earliest time.
constexpr char kPayloads[] =
    "SELECT payloadID FROM dorv_collection_payload WHERE (%d = 4 OR installState = %d) "
    "GROUP BY payloadID ORDER BY min(tsInstalled)";
constexpr char kCollectionPayloads[] =
    "SELECT payloadID FROM dorv_collection_payload WHERE collectionID = '%q' "
    "AND (%d = 4 OR installState = %d) ORDER BY tsInstalled";
constexpr char kPayload[] =
    "SELECT payloadID, productFamily, productName, version, signature FROM dorv_payload "
    "WHERE payloadID = '%q'";
constexpr char kSetData[] =
    "INSERT OR REPLACE INTO payload_data (payloadID, domain, key, value) "
    "VALUES ('%q', %d, '%q', '%q')";

// The same statements with parameters, for the prepared baseline.
constexpr char kBoundAddCollection[] =
    "INSERT INTO dorv_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
    "VALUES (?, ?, ?, ?)";
constexpr char kBoundAddPayload[] =
    "INSERT OR REPLACE INTO dorv_payload (payloadID, productFamily, productName, version, "
    "signature) VALUES (?, ?, ?, ?, ?)";
constexpr char kBoundAddMembership[] =
    "INSERT INTO dorv_collection_payload (collectionID, payloadID, installState, tsInstalled) "
    "VALUES (?, ?, 0, ?)";
constexpr char kBoundDeclaredConflicts[] =
    "SELECT payloadID FROM dorv_payload_constraint WHERE payloadIDb = ? AND constraintType = 0";
constexpr char kBoundOwnConstraints[] =
    "SELECT payloadIDb FROM dorv_payload_constraint WHERE payloadID = ? AND constraintType = ?";
constexpr char kBoundDeclaredUpgraders[] =
    "SELECT payloadID FROM dorv_payload_constraint WHERE payloadIDb = ? AND constraintType = 1";
constexpr char kBoundWriteMembership[] =
    "INSERT OR REPLACE INTO dorv_collection_payload (collectionID, payloadID, installState, "
    "tsInstalled) VALUES (?, ?, ?, ?)";
// ?1 stands in both places, so a single bind sets the filter, where the formatted statement needs
// its value passed twice.
constexpr char kBoundPayloads[] =
    "SELECT payloadID FROM dorv_collection_payload WHERE (?1 = 4 OR installState = ?1) "
    "GROUP BY payloadID ORDER BY min(tsInstalled)";
// The numbered parameters fix the bind order: 1 is the collection and 2 the state, which again
// appears twice but is bound once.
constexpr char kBoundCollectionPayloads[] =
    "SELECT payloadID FROM dorv_collection_payload WHERE collectionID = ?1 "
    "AND (?2 = 4 OR installState = ?2) ORDER BY tsInstalled";
constexpr char kBoundPayload[] =
    "SELECT payloadID, productFamily, productName, version, signature FROM dorv_payload "
    "WHERE payloadID = ?";
constexpr char kBoundSetData[] =
    "INSERT OR REPLACE INTO payload_data (payloadID, domain, key, value) VALUES (?, ?, ?, ?)";

// Also the length of gIds, so no workload may ask for more payloads than this.
constexpr int kReadPayloads = 10000;

// It stays empty between runs because the workloads that write here end each iteration with a
// rollback.
std::string gWriteRoot;  // a machine whose store is empty
// The commit workloads write here too, but only to payload_data, so the rows that the read
// workloads fetch stay the same.
std::string gReadRoot;   // a machine whose store holds kReadPayloads installed payloads
// Filled once by MakeMachines and left alone after that. BindText hands SQLite pointers into these
// strings, so growing or changing the vector during a run would leave them dangling.
std::vector<std::string> gIds;

// The type must stay long: the value travels through varargs to %ld, which reads a long.
long Now() { return static_cast<long>(time(nullptr)); }

// Has to come before pembOpenSession, since the two machines are told apart only by this variable.
// The raw baselines do not depend on it; they get their path from StorePath.
void UseRoot(const std::string& root) { setenv("KELVU_ROOT", root.c_str(), 1); }

// Must name the same file that the library opens below the root, or the baselines would measure a
// different store.
std::string StorePath(const std::string& root) {
  return root + "/Library/Application Support/Tavrin/pemb/pemb.db";
}

// Returns false after marking the run as failed. SkipWithError does not leave a range-based loop
// over the state by itself, so callers have to break or return on false.
bool Check(benchmark::State& state, int code, const char* what) {
  if (code == 0) return true;
  state.SkipWithError((std::string(what) + " failed with " + std::to_string(code)).c_str());
  return false;
}

// Column texts copied out of SQLite, as a caller of raw SQLite keeps them.
class Copies {
 public:
  ~Copies() { Clear(); }
  void Add(sqlite3_stmt* statement) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQLite owns this text and may free or overwrite it at the next step, reset or finalise,
      // hence the copy below.
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (text == nullptr) {
        // A NULL column still takes a slot, so each row adds as many entries as it has columns;
        // freeing a null pointer later does nothing.
        texts_.push_back(nullptr);
        continue;
      }
      // Asked for after sqlite3_column_text, which may convert the value; the count then fits the
      // text returned. It leaves out the terminator, so "1.0" gives 3 and takes a block of 4
      // bytes.
      size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, i));
      char* copy = static_cast<char*>(malloc(length + 1));
      memcpy(copy, text, length + 1);
      texts_.push_back(copy);
    }
  }
  // The vector keeps its capacity, so later iterations of a raw read can refill it without growing
  // it again.
  void Clear() {
    for (char* text : texts_) free(text);
    texts_.clear();
  }
  size_t size() const { return texts_.size(); }

 private:
  std::vector<char*> texts_;
};

// A raw connection running formatted statements, each compiled and
// finalised per call.
class FormattedDb {
 public:
  // Without SQLITE_OPEN_CREATE the file must exist already; MakeMachines sees to that by opening a
  // library session on each root first. The timeout lets a statement wait up to two seconds for
  // another connection's lock.
  explicit FormattedDb(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 2000);
  }
  ~FormattedDb() { sqlite3_close(db_); }

  // Runs the statement to its end, keeping copies of its rows.
  int Run(Copies* copies, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The arguments must match the format in number and type, as nothing converts them on the way.
    // The text comes from SQLite's allocator and so goes back through sqlite3_free.
    char* sql = sqlite3_vmprintf(format, args);
    va_end(args);
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    // The text can go at once, since a compiled statement does not refer to it.
    sqlite3_free(sql);
    // When compiling fails SQLite sets the statement to null, so there is nothing to finalise on
    // this path.
    if (code != SQLITE_OK) return code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      if (copies != nullptr) copies->Add(statement);
    }
    int finalized = sqlite3_finalize(statement);
    // SQLITE_DONE, the normal end of stepping, becomes SQLITE_OK, so callers see 0 for success as
    // they do from the library.
    return finalized != SQLITE_OK ? finalized : (code == SQLITE_DONE ? SQLITE_OK : code);
  }

 private:
  sqlite3* db_ = nullptr;
};

// A raw connection with statements prepared once and bound per call.
class BoundDb {
 public:
  explicit BoundDb(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 2000);
  }
  ~BoundDb() {
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY and leaves the
    // connection open while any of them is unfinalised.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  sqlite3_stmt* Prepare(const char* sql) {
    // The reference points into the map, and a first lookup creates a null entry that
    // sqlite3_prepare_v2 then fills in place. The key is the SQL text itself, so a second call
    // with the same text returns the statement already compiled.
    sqlite3_stmt*& statement = statements_[sql];
    if (statement == nullptr) sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    return statement;
  }

  // Runs a prepared statement whose parameters are bound, copying its rows.
  static int Run(sqlite3_stmt* statement, Copies* copies) {
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      if (copies != nullptr) copies->Add(statement);
    }
    // A statement that has been stepped refuses new bindings until it is reset. The reset keeps
    // the old bindings, which lets a caller change one parameter and run again. The result
    // returned is that of the last step.
    sqlite3_reset(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must live until the
// statement has run or is bound anew. Literals and the strings of gIds do. Parameter indexes start
// at 1.
void BindText(sqlite3_stmt* statement, int index, const char* text) {
  sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
}

// ---- Adding N payloads to a collection and installing them ---------------

void LibraryAddAndInstall(benchmark::State& state, int count) {
  // Opening the session lies outside the loop and is therefore not timed, as with the connections
  // of the two baselines.
  UseRoot(gWriteRoot);
  PembSession* session = nullptr;
  if (!Check(state, pembOpenSession(&session), "open")) return;
  for (auto _ : state) {
    if (!Check(state, pembAddCollection(session, "C", "CP"), "add collection")) break;
    for (int i = 0; i < count; ++i) {
      pembAddPayload(session, "C", gIds[i].c_str(), "family", "name", "1.0", "signature", nullptr,
                     nullptr);
    }
    // A second pass over the ids, so the first install happens only after the last add; both
    // baselines keep the same order.
    for (int i = 0; i < count; ++i) {
      pembSetInstallState(session, "C", gIds[i].c_str(), PEMB_STATE_INSTALLED);
    }
    // Undoes the iteration, so the next one, or another variant, can add collection C and the same
    // ids to an empty store again. The rollback is part of the timed work in all three variants.
    Check(state, pembSessionRollback(session), "rollback");
  }
  pembCloseSession(session);
}

void FormattedAddAndInstall(benchmark::State& state, int count) {
  FormattedDb db(StorePath(gWriteRoot));
  Copies copies;
  for (auto _ : state) {
    // The explicit transaction makes the whole iteration one unit; without it each statement would
    // commit by itself, with its own syncs.
    db.Run(nullptr, "BEGIN");
    long now = Now();
    db.Run(nullptr, kAddCollection, "C", "CP", now, now);
    for (int i = 0; i < count; ++i) {
      const char* id = gIds[i].c_str();
      db.Run(nullptr, kAddPayload, id, "family", "name", "1.0", "signature");
      db.Run(nullptr, kAddMembership, "C", id, Now());
    }
    for (int i = 0; i < count; ++i) {
      const char* id = gIds[i].c_str();
      // Four lookups and one write per installed payload. With two inserts per added payload, an
      // iteration for 1000 payloads runs 1 + 1 + 2000 + 5000 + 1 = 7003 statements, and here each
      // of them is formatted and compiled anew.
      db.Run(&copies, kDeclaredConflicts, id);
      db.Run(&copies, kOwnConstraints, id, 0);
      db.Run(&copies, kDeclaredUpgraders, id);
      db.Run(&copies, kOwnConstraints, id, 1);
      // State 2 is written where the library variant passes PEMB_STATE_INSTALLED; the row was
      // added above with state 0.
      db.Run(nullptr, kWriteMembership, "C", id, 2, Now());
    }
    db.Run(nullptr, "ROLLBACK");
  }
}

void BoundAddAndInstall(benchmark::State& state, int count) {
  BoundDb db(StorePath(gWriteRoot));
  // Nine statements are compiled here, before timing starts, so the loop pays only for binding,
  // stepping and copying.
  sqlite3_stmt* begin = db.Prepare("BEGIN");
  sqlite3_stmt* rollback = db.Prepare("ROLLBACK");
  sqlite3_stmt* addCollection = db.Prepare(kBoundAddCollection);
  sqlite3_stmt* addPayload = db.Prepare(kBoundAddPayload);
  sqlite3_stmt* addMembership = db.Prepare(kBoundAddMembership);
  sqlite3_stmt* declaredConflicts = db.Prepare(kBoundDeclaredConflicts);
  sqlite3_stmt* ownConstraints = db.Prepare(kBoundOwnConstraints);
  sqlite3_stmt* declaredUpgraders = db.Prepare(kBoundDeclaredUpgraders);
  sqlite3_stmt* writeMembership = db.Prepare(kBoundWriteMembership);
  Copies copies;
  for (auto _ : state) {
    BoundDb::Run(begin, nullptr);
    long now = Now();
    BindText(addCollection, 1, "C");
    BindText(addCollection, 2, "CP");
    sqlite3_bind_int64(addCollection, 3, now);
    sqlite3_bind_int64(addCollection, 4, now);
    BoundDb::Run(addCollection, nullptr);
    for (int i = 0; i < count; ++i) {
      const char* id = gIds[i].c_str();
      BindText(addPayload, 1, id);
      BindText(addPayload, 2, "family");
      BindText(addPayload, 3, "name");
      BindText(addPayload, 4, "1.0");
      BindText(addPayload, 5, "signature");
      BoundDb::Run(addPayload, nullptr);
      BindText(addMembership, 1, "C");
      BindText(addMembership, 2, id);
      sqlite3_bind_int64(addMembership, 3, Now());
      BoundDb::Run(addMembership, nullptr);
    }
    for (int i = 0; i < count; ++i) {
      const char* id = gIds[i].c_str();
      BindText(declaredConflicts, 1, id);
      BoundDb::Run(declaredConflicts, &copies);
      BindText(ownConstraints, 1, id);
      sqlite3_bind_int(ownConstraints, 2, 0);
      BoundDb::Run(ownConstraints, &copies);
      BindText(declaredUpgraders, 1, id);
      BoundDb::Run(declaredUpgraders, &copies);
      // Only the type changes for this second run; the id bound to parameter 1 is still in place,
      // since a reset does not clear bindings.
      sqlite3_bind_int(ownConstraints, 2, 1);
      BoundDb::Run(ownConstraints, &copies);
      BindText(writeMembership, 1, "C");
      BindText(writeMembership, 2, id);
      sqlite3_bind_int(writeMembership, 3, 2);
      sqlite3_bind_int64(writeMembership, 4, Now());
      BoundDb::Run(writeMembership, nullptr);
    }
    BoundDb::Run(rollback, nullptr);
  }
}

// ---- Reading the payloads back --------------------------------------------

// Every read runs on a new session, since a session keeps what it read until
// it closes; opening and closing are not timed.
template <typename Read>
void LibraryRead(benchmark::State& state, Read read) {
  // Set once for the whole loop, as each session opened below reads the same machine.
  UseRoot(gReadRoot);
  for (auto _ : state) {
    state.PauseTiming();
    PembSession* session = nullptr;
    if (!Check(state, pembOpenSession(&session), "open")) break;
    state.ResumeTiming();
    // Only this call is timed. Its code is held back until the session is closed, so a failed read
    // does not leave the session open.
    int code = read(session);
    state.PauseTiming();
    pembCloseSession(session);
    // The clock runs again before the iteration ends, because the next one starts by pausing it.
    state.ResumeTiming();
    if (!Check(state, code, "read")) break;
  }
}

// The raw reads likewise run on a new connection each time, with a cold
// page cache as the library's new session has; `prepare` readies a bound
// connection's statements, untimed.
template <typename Db, typename Read>
void RawRead(benchmark::State& state, Read read, void (*prepare)(Db&) = nullptr) {
  // Declared outside the loop so that its array is reused, while the copies themselves are freed
  // after each read with the clock stopped.
  Copies copies;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner block makes the connection close before timing resumes. Opening one reads
      // little; SQLite loads the schema when the first statement is compiled.
      Db db(StorePath(gReadRoot));
      // For a bound connection this moves compiling, and the schema loading that comes with it,
      // out of the timing. FormattedDb passes no function and pays for both inside the read.
      if (prepare != nullptr) prepare(db);
      state.ResumeTiming();
      read(db, &copies);
      state.PauseTiming();
      copies.Clear();
    }
    state.ResumeTiming();
  }
}

void LibraryGetPayloads(benchmark::State& state) {
  LibraryRead(state, [](PembSession* session) {
    // The list is not freed here: it belongs to the session, which LibraryRead closes once the
    // clock is stopped.
    const char** list = nullptr;
    return pembGetPayloads(session, PEMB_STATE_INSTALLED, &list);
  });
}

void FormattedGetPayloads(benchmark::State& state) {
  RawRead<FormattedDb>(state, [](FormattedDb& db, Copies* copies) {
    // The state fills both %d of the format, giving (2 = 4 OR installState = 2).
    db.Run(copies, kPayloads, 2, 2);
  });
}

// Has to use the same SQL text as the read in BoundGetPayloads; with another text the read would
// compile its statement inside the timing.
void PreparePayloads(BoundDb& db) { db.Prepare(kBoundPayloads); }

void BoundGetPayloads(benchmark::State& state) {
  RawRead<BoundDb>(
      state,
      [](BoundDb& db, Copies* copies) {
        // Returns the statement that PreparePayloads compiled, at the cost of one map lookup.
        sqlite3_stmt* payloads = db.Prepare(kBoundPayloads);
        sqlite3_bind_int(payloads, 1, 2);
        BoundDb::Run(payloads, copies);
      },
      PreparePayloads);
}

void LibraryGetCollectionPayloads(benchmark::State& state) {
  LibraryRead(state, [](PembSession* session) {
    const char** list = nullptr;
    return pembGetCollectionPayloads(session, PEMB_STATE_INSTALLED, "C", &list);
  });
}

void FormattedGetCollectionPayloads(benchmark::State& state) {
  RawRead<FormattedDb>(state, [](FormattedDb& db, Copies* copies) {
    // Collection C holds all kReadPayloads payloads, so this query returns as many rows as the one
    // over the whole store.
    db.Run(copies, kCollectionPayloads, "C", 2, 2);
  });
}

void PrepareCollectionPayloads(BoundDb& db) { db.Prepare(kBoundCollectionPayloads); }

void BoundGetCollectionPayloads(benchmark::State& state) {
  RawRead<BoundDb>(
      state,
      [](BoundDb& db, Copies* copies) {
        sqlite3_stmt* payloads = db.Prepare(kBoundCollectionPayloads);
        BindText(payloads, 1, "C");
        sqlite3_bind_int(payloads, 2, 2);
        BoundDb::Run(payloads, copies);
      },
      PrepareCollectionPayloads);
}

void LibraryGetPayload(benchmark::State& state) {
  LibraryRead(state, [](PembSession* session) {
    // Five fields, as many as the columns that kPayload selects.
    const char* record[5];
    // One iteration is 10,000 lookups, so the times printed for this workload are per 10,000
    // records. The first failing lookup ends the pass, and its code reaches Check.
    for (int i = 0; i < kReadPayloads; ++i) {
      int code = pembGetPayload(session, gIds[i].c_str(), record);
      if (code != 0) return code;
    }
    return 0;
  });
}

void FormattedGetPayload(benchmark::State& state) {
  RawRead<FormattedDb>(state, [](FormattedDb& db, Copies* copies) {
    for (int i = 0; i < kReadPayloads; ++i) db.Run(copies, kPayload, gIds[i].c_str());
  });
}

void PreparePayload(BoundDb& db) { db.Prepare(kBoundPayload); }

void BoundGetPayload(benchmark::State& state) {
  RawRead<BoundDb>(
      state,
      [](BoundDb& db, Copies* copies) {
        // Fetched once for the loop, so that the 10,000 lookups do not each search the statement
        // map.
        sqlite3_stmt* payload = db.Prepare(kBoundPayload);
        for (int i = 0; i < kReadPayloads; ++i) {
          BindText(payload, 1, gIds[i].c_str());
          BoundDb::Run(payload, copies);
        }
      },
      PreparePayload);
}

// ---- One commit with its backup --------------------------------------------

// The backup as raw code makes it: the source read under a shared lock of a
// second connection, copied to a new file that is synced and renamed over
// the backup.
void RawBackup(const std::string& root) {
  const std::string source = StorePath(root);
  const std::string folder = root + "/Library/Application Support/Tavrin/backup";
  // The temporary file sits in the same folder as the backup because a rename replaces its target
  // atomically only within one file system.
  const std::string temporary = folder + "/pemb.db.tmp";
  sqlite3* lock = nullptr;
  sqlite3_open_v2(source.c_str(), &lock, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(lock, 2000);
  // BEGIN alone takes no lock; the read after it does, and the open transaction holds the lock so
  // that no other connection changes the file halfway through the copy.
  sqlite3_exec(lock, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buffer[16384];
  for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;) {
    if (write(out, buffer, static_cast<size_t>(got)) != got) break;
  }
  // Synced before the rename, so that after a crash the backup's name cannot point to a file whose
  // content never reached the disk.
  fsync(out);
  close(out);
  // Closed only once the copying is over: with POSIX locks, closing any descriptor of a file drops
  // the locks the process holds on it.
  close(in);
  rename(temporary.c_str(), (folder + "/pemb.db").c_str());
  // The rename is a change to the folder, so the folder is synced as well to make the new name
  // last through a crash.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(dir);
  close(dir);
  // Closing the connection rolls back the transaction still open on it, which wrote nothing.
  sqlite3_close(lock);
}

void LibraryCommitWithBackup(benchmark::State& state) {
  UseRoot(gReadRoot);
  PembSession* session = nullptr;
  if (!Check(state, pembOpenSession(&session), "open")) return;
  for (auto _ : state) {
    // Each iteration sets the same key of the same payload, so the amount of data stays level
    // however many iterations run.
    pembSetPayloadData(session, gIds[0].c_str(), 1, "key", "value");
    if (!Check(state, pembSessionCommit(session), "commit")) break;
  }
  pembCloseSession(session);
}

void FormattedCommitWithBackup(benchmark::State& state) {
  FormattedDb db(StorePath(gReadRoot));
  for (auto _ : state) {
    db.Run(nullptr, "BEGIN");
    db.Run(nullptr, kSetData, gIds[0].c_str(), 1, "key", "value");
    db.Run(nullptr, "COMMIT");
    // Comes after COMMIT so that the copy holds the new row, and so that the second connection
    // does not wait for this one's write lock.
    RawBackup(gReadRoot);
  }
}

void BoundCommitWithBackup(benchmark::State& state) {
  BoundDb db(StorePath(gReadRoot));
  sqlite3_stmt* begin = db.Prepare("BEGIN");
  sqlite3_stmt* commit = db.Prepare("COMMIT");
  sqlite3_stmt* setData = db.Prepare(kBoundSetData);
  for (auto _ : state) {
    BoundDb::Run(begin, nullptr);
    BindText(setData, 1, gIds[0].c_str());
    sqlite3_bind_int(setData, 2, 1);
    BindText(setData, 3, "key");
    BindText(setData, 4, "value");
    BoundDb::Run(setData, nullptr);
    BoundDb::Run(commit, nullptr);
    // The backup is the same code as in the formatted variant, so the two baselines differ only in
    // how their three statements are run.
    RawBackup(gReadRoot);
  }
}

// ---- Set-up, ratios and memory ---------------------------------------------

bool MakeMachines(const std::string& base) {
  gWriteRoot = base + "/write";
  gReadRoot = base + "/read";
  // mkdir also fails if the folder exists, so both machines are sure to start out empty.
  if (mkdir(gWriteRoot.c_str(), 0755) != 0 || mkdir(gReadRoot.c_str(), 0755) != 0) return false;
  for (int i = 0; i < kReadPayloads; ++i) {
    char id[64];
    // Each id is unique and has 38 characters. For i = 10 it is
    // {5A0C000A-17B3-4C2E-9D41-000000000010}; the largest i, 9999, is 270F and still fits the four
    // hex digits.
    snprintf(id, sizeof id, "{5A0C%04X-17B3-4C2E-9D41-%012d}", i, i);
    gIds.emplace_back(id);
  }
  PembSession* session = nullptr;
  UseRoot(gWriteRoot);
  // Nothing is added in this session; it is opened for the store file, which the raw connections
  // cannot create themselves.
  if (pembOpenSession(&session) != 0 || pembCloseSession(session) != 0) return false;
  UseRoot(gReadRoot);
  if (pembOpenSession(&session) != 0) return false;
  int code = pembAddCollection(session, "C", "CP");
  for (int i = 0; code == 0 && i < kReadPayloads; ++i) {
    code = pembAddPayload(session, "C", gIds[i].c_str(), "family", "name", "1.0", "signature",
                          nullptr, nullptr);
    if (code == 0) code = pembSetInstallState(session, "C", gIds[i].c_str(), 2);
  }
  // The close stands first in the test so that the session is closed even if adding a payload
  // failed.
  return pembCloseSession(session) == 0 && code == 0;
}

// A workload and the most its library time may be of the bound baseline's.
struct Workload {
  std::string name;
  double target;
};
constexpr double kWriteTarget = 2.0;
constexpr double kReadTarget = 1.2;

void PrintRatios(const kelvu::bench::FastestRunReporter& runs,
                 const std::vector<Workload>& workloads) {
  printf("\n%-30s %12s %12s %12s %10s %10s %8s\n", "workload", "library ms", "formatted ms",
         "bound ms", "lib/fmt", "lib/bound", "target");
  for (const Workload& workload : workloads) {
    double library = runs.Seconds(workload.name + "/library");
    double formatted = runs.Seconds(workload.name + "/formatted");
    double bound = runs.Seconds(workload.name + "/bound");
    // Leaves out a workload unless all three times are positive, which also keeps the divisions
    // below from dividing by zero.
    if (library <= 0 || formatted <= 0 || bound <= 0) continue;
    // The comparison uses the unrounded ratio. A library time of 30 ms against 20 ms bound gives
    // 1.50x, above a target of 1.2 but within 2.0; a ratio of 1.204 is flagged against 1.2
    // although it prints as 1.20x.
    printf("%-30s %12.3f %12.3f %12.3f %9.2fx %9.2fx %7.1fx%s\n", workload.name.c_str(),
           library * 1e3, formatted * 1e3, bound * 1e3, library / formatted, library / bound,
           workload.target, library / bound > workload.target ? "  over the target" : "");
  }
}

// The heap that a session reading every installed payload, one record at a
// time, holds at its peak, against raw SQLite keeping the same strings.
void PrintPeakMemory() {
  UseRoot(gReadRoot);
  size_t start = kelvu::bench::HeapInUse();
  // The peak is reset after the starting level is taken, so that the benchmarks run earlier do not
  // count towards it. SQLite's own high-water mark gets the same treatment below.
  kelvu::bench::ResetHeapPeak();
  sqlite3_int64 sqliteStart = sqlite3_memory_used();
  sqlite3_memory_highwater(/*resetFlag=*/1);
  PembSession* session = nullptr;
  size_t read = 0;
  if (pembOpenSession(&session) == 0) {
    const char** list = nullptr;
    if (pembGetPayloads(session, PEMB_STATE_INSTALLED, &list) == 0) {
      const char* record[5];
      // The list ends with a null pointer. The index doubles as the count of payloads read that is
      // printed at the end, and it stays 0 if the open or the listing fails.
      for (; list[read] != nullptr; ++read) pembGetPayload(session, list[read], record);
    }
  }
  // Both peaks are read before the session closes, so they cover just the reading.
  size_t libraryPeak = kelvu::bench::HeapPeak() - start;
  sqlite3_int64 sqlitePeak = sqlite3_memory_highwater(/*resetFlag=*/0) - sqliteStart;
  pembCloseSession(session);

  // Measured afresh once the session is closed, so memory that remains in use from the first half
  // is not charged to the raw baseline.
  start = kelvu::bench::HeapInUse();
  kelvu::bench::ResetHeapPeak();
  {
    FormattedDb db(StorePath(gReadRoot));
    // The ids and the records live together until the block ends, as the library's session keeps
    // its list along with the records.
    Copies ids;
    db.Run(&ids, kPayloads, 2, 2);
    Copies records;
    for (int i = 0; i < kReadPayloads; ++i) db.Run(&records, kPayload, gIds[i].c_str());
  }
  // Still valid after the block has freed everything, because the peak does not fall with the
  // heap.
  size_t rawPeak = kelvu::bench::HeapPeak() - start;
  printf("\npeak heap of a session reading %zu payloads (pembGetPayloads, then pembGetPayload "
         "for each): %.0f KiB (SQLite's own high-water: page cache, schema, statements %.0f KiB);\n"
         "raw SQLite keeping the same strings in malloc blocks: %.0f KiB\n",
         read, static_cast<double>(libraryPeak) / 1024, static_cast<double>(sqlitePeak) / 1024,
         static_cast<double>(rawPeak) / 1024);
}

// A variant of `iterations` per repetition; `arguments` follow the state in
// each call of `body`.
template <typename Body, typename... Arguments>
void Register(const std::string& name, int iterations, int repetitions, Body body,
              Arguments... arguments) {
  // A fixed iteration count stops the benchmark library from choosing its own, so all variants of
  // a workload do the same number of passes.
  kelvu::bench::RegisterRepeated(name, repetitions, benchmark::kMillisecond, body, arguments...)
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
  kelvu::bench::InitializeInterleaved(argc, argv);
  const kelvu::bench::TempFolder base("kelvu-bench-");
  // The test of made() comes first, so MakeMachines runs only in a folder that exists.
  if (!base.made() || !MakeMachines(base.path())) {
    fprintf(stderr, "cannot make the benchmark's stores below %s\n", base.path().c_str());
    return 1;
  }
  std::vector<Workload> workloads;
  // Neither count may exceed kReadPayloads, since the workloads index gIds up to it.
  for (int payloads : {1000, 10000}) {
    std::string workload = "AddAndInstall/" + std::to_string(payloads);
    workloads.push_back({workload, kWriteTarget});
    // The larger size runs once per repetition: over 5 repetitions that makes 15 passes of 1000
    // payloads and 5 of 10,000.
    int iterations = payloads == 1000 ? 3 : 1;
    Register(workload + "/library", iterations, 5, LibraryAddAndInstall, payloads);
    Register(workload + "/formatted", iterations, 5, FormattedAddAndInstall, payloads);
    Register(workload + "/bound", iterations, 5, BoundAddAndInstall, payloads);
  }
  // The workload names are plain text, so the 10000 in them has to be changed by hand along with
  // kReadPayloads.
  const struct {
    const char* workload;
    void (*library)(benchmark::State&);
    void (*formatted)(benchmark::State&);
    void (*bound)(benchmark::State&);
    int iterations;
    double target;
  } others[] = {
      {"GetPayloads/10000", LibraryGetPayloads, FormattedGetPayloads, BoundGetPayloads, 10,
       kReadTarget},
      {"GetCollectionPayloads/10000", LibraryGetCollectionPayloads,
       FormattedGetCollectionPayloads, BoundGetCollectionPayloads, 10, kReadTarget},
      {"GetPayload/10000x", LibraryGetPayload, FormattedGetPayload, BoundGetPayload, 2,
       kReadTarget},
      {"CommitWithBackup", LibraryCommitWithBackup, FormattedCommitWithBackup,
       BoundCommitWithBackup, 10, kWriteTarget},
  };
  for (const auto& other : others) {
    std::string workload = other.workload;
    workloads.push_back({workload, other.target});
    // The suffixes must match those that PrintRatios looks up, or the workload would drop out of
    // the table.
    const std::pair<const char*, void (*)(benchmark::State&)> variants[] = {
        {"/library", other.library}, {"/formatted", other.formatted}, {"/bound", other.bound}};
    for (const auto& [suffix, body] : variants) {
      Register(workload + suffix, other.iterations, 10, body);
    }
  }
  kelvu::bench::FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The times exist only after the run, so the table comes after it, and the reporter has to
  // outlive both steps.
  PrintRatios(reporter, workloads);
  PrintPeakMemory();
  benchmark::Shutdown();
  return 0;
}
