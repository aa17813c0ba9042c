/*
 * Runs pembSetInstallState against real SQLite files and compares what is left in the membership,
 * upgrade and data tables. Small helpers return SQL text, and a test concatenates their results to
 * describe a starting store. The open session makes the file and its tables, the rows are then put
 * in from outside the session, and results are read back from the file once a commit or close has
 * stored the pending writes. One table-driven test covers single calls; two more run sequences of
 * calls on one session, where payloads upgrade each other directly or in a ring.
 */
#include <string>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

// Rows of a store, written as SQL.
std::string Payload(const char* id) {
  // A payload that is a member of both collections is written twice in one setup, so OR IGNORE
  // makes the repeat a no-op instead of an error. The id is pasted in as it stands and must hold
  // no single quote.
  return std::string("INSERT OR IGNORE INTO dorv_payload VALUES ('") + id + "', 'f', 'n', '1', 's');";
}
std::string Member(const char* collection, const char* payload, int state) {
  // The payload row goes in before the membership that names it. `collection` has to be one that
  // kCollections stores, 'C' or 'D'. A name used only in a Constraint gets no payload row, which
  // is how "Z" becomes a payload that is not stored.
  return Payload(payload) + "INSERT INTO dorv_collection_payload VALUES ('" + collection +
         "', '" + payload + "', " + std::to_string(state) + ", 1);";
}
// `payload` is the declaring side. Type 0 declares a conflict with `other` and type 1 says that
// `payload` upgrades `other`, so Constraint("U", "P", 1) reads "U upgrades P".
std::string Constraint(const char* payload, const char* other, int type) {
  return std::string("INSERT INTO dorv_payload_constraint VALUES ('") + payload + "', '" + other +
         "', " + std::to_string(type) + ");";
}
// The replaced payload comes first, in the same order as the "original>upgrade" text that the
// cases expect.
std::string Upgraded(const char* original, const char* upgrade) {
  return std::string("INSERT INTO upgraded_payloads VALUES ('") + original + "', '" + upgrade +
         "');";
}
std::string Data(const char* payload) {
  return std::string("INSERT INTO payload_data VALUES ('") + payload + "', 1, 'k', 'v');";
}

// One call and its outcome: `setup` runs after kCollections, then the collection, payload and
// state are passed to pembSetInstallState. Only `setup` owns its text, because it is built by
// concatenation; the pointers refer to literals.
struct InstallCase {
  const char* name;
  std::string setup;
  const char* collection;
  const char* payload;
  int state;
  int expected;
  // Afterwards: memberships "collection:payload:state", upgrade records
  // "original>upgrade", and the payloads that have data, each sorted.
  const char* memberships;
  // Rows joins result rows with ';', so the two records O>P and Y>P read "O>P;Y>P".
  const char* upgrades;
  const char* data;
};

// Two collections let a case install one payload in D while the call works on another in C, which
// shows that the rules look across collections.
const std::string kCollections =
    "INSERT INTO dorv_collection VALUES ('C', 'P', 1, 1), ('D', 'P', 1, 1);";

// A conflict counts whichever side declares it, but only if the other payload is installed in some
// collection; the refused call then changes no row. For upgrades, an installed upgrader is
// recorded as the payload's replacement, and an installed payload that the new one upgrades is
// recorded as replaced and loses its data. Its membership state stays as it was.
TEST(PembInstallStateTest, ConflictAndUpgradeRules) {
  // In the case with O, Y and P, the store starts with O>Y and Y is installed. Installing P, which
  // upgrades Y, adds Y>P, turns O>Y into O>P and deletes the data of Y, leaving that of O and P.
  // With Y installed nowhere, O>Y still becomes O>P, but Y gets no record and keeps its data.
  const InstallCase cases[] = {
      {"own conflict with an installed payload", Member("C", "A", 0) + Member("D", "B", 2) +
           Constraint("A", "B", 0),
       "C", "A", 2, PEMB_INSTALL_CONFLICT, "C:A:0;D:B:2", "", ""},
      {"conflict declared by an installed payload", Member("C", "A", 0) + Member("D", "B", 2) +
           Constraint("B", "A", 0),
       "C", "A", 2, PEMB_INSTALL_CONFLICT, "C:A:0;D:B:2", "", ""},
      {"second of several declaring payloads is installed",
       Member("C", "A", 0) + Member("C", "X1", 0) + Member("D", "X2", 2) +
           Constraint("X1", "A", 0) + Constraint("X2", "A", 0),
       "C", "A", 2, PEMB_INSTALL_CONFLICT, "C:A:0;C:X1:0;D:X2:2", "", ""},
      {"conflict with a payload installed nowhere",
       Member("C", "A", 0) + Member("D", "B", 0) + Constraint("A", "B", 0) +
           Constraint("B", "A", 0),
       "C", "A", 2, PEMB_OK, "C:A:2;D:B:0", "", ""},
      {"conflict with a payload not stored", Member("C", "A", 0) + Constraint("A", "Z", 0), "C",
       "A", 2, PEMB_OK, "C:A:2", "", ""},
      {"installed upgrader replaces the payload",
       Member("C", "P", 0) + Member("D", "U", 2) + Constraint("U", "P", 1), "C", "P", 2, PEMB_OK,
       "C:P:2;D:U:2", "P>U", ""},
      {"upgrader installed nowhere", Member("C", "P", 0) + Member("D", "U", 0) +
           Constraint("U", "P", 1),
       "C", "P", 2, PEMB_OK, "C:P:2;D:U:0", "", ""},
      {"the first installed upgrader is recorded",
       Member("C", "P", 0) + Member("D", "U1", 0) + Member("D", "U2", 2) +
           Constraint("U1", "P", 1) + Constraint("U2", "P", 1),
       "C", "P", 2, PEMB_OK, "C:P:2;D:U1:0;D:U2:2", "P>U2", ""},
      {"installed upgraded payload is replaced and loses its data",
       Member("C", "P", 0) + Member("D", "Y", 2) + Payload("O") + Constraint("P", "Y", 1) +
           Upgraded("O", "Y") + Data("Y") + Data("O") + Data("P"),
       "C", "P", 2, PEMB_OK, "C:P:2;D:Y:2", "O>P;Y>P", "O;P"},
      {"upgraded payload installed nowhere keeps its data",
       Member("C", "P", 0) + Member("D", "Y", 0) + Payload("O") + Constraint("P", "Y", 1) +
           Upgraded("O", "Y") + Data("Y"),
       "C", "P", 2, PEMB_OK, "C:P:2;D:Y:0", "O>P", "Y"},
      {"records naming a replaced payload move on to its replacement",
       Member("C", "P", 0) + Member("D", "Y", 2) + Payload("Q") + Constraint("P", "Y", 1) +
           Upgraded("P", "Q"),
       "C", "P", 2, PEMB_OK, "C:P:2;D:Y:2", "P>Q;Y>Q", ""},
      {"payloads that upgrade each other: no record of a payload replaced by itself",
       Member("C", "P", 0) + Member("D", "Y", 2) + Constraint("Y", "P", 1) +
           Constraint("P", "Y", 1) + Data("Y"),
       "C", "P", 2, PEMB_OK, "C:P:2;D:Y:2", "Y>P", ""},
      {"a conflict with itself is no conflict",
       Member("C", "P", 0) + Member("D", "P", 2) + Constraint("P", "P", 0), "C", "P", 2, PEMB_OK,
       "C:P:2;D:P:2", "", ""},
      {"an upgrade of itself replaces nothing",
       Member("C", "P", 0) + Member("D", "P", 2) + Constraint("P", "P", 1) + Data("P"), "C", "P",
       2, PEMB_OK, "C:P:2;D:P:2", "", "P"},
      {"uninstalling checks nothing and keeps the records",
       Member("C", "P", 2) + Member("D", "B", 2) + Constraint("P", "B", 0) + Payload("O") +
           Upgraded("O", "P"),
       "C", "P", 0, PEMB_OK, "C:P:0;D:B:2", "O>P", ""},
      {"state 1 is refused", Member("C", "P", 0), "C", "P", 1, PEMB_INVALID_ARGUMENT, "C:P:0", "",
       ""},
      {"state 3 is refused", Member("C", "P", 0), "C", "P", 3, PEMB_INVALID_ARGUMENT, "C:P:0", "",
       ""},
      {"a payload not stored", "", "C", "P", 2, PEMB_CONSTRAINT, "", "", ""},
      {"a collection not stored leaves the earlier writes pending",
       Member("D", "P", 0) + Member("D", "Y", 2) + Constraint("P", "Y", 1) + Data("Y"),
       "nowhere", "P", 2, PEMB_CONSTRAINT, "D:P:0;D:Y:2", "Y>P", ""},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that each case starts from its own store; kCollections inserts the
    // same two collections every time.
    TempMachine machine;
    const std::string db = machine.StoreBase() + "/pemb/pemb.db";
    PembSession* session = nullptr;
    // The open has to come before ExecSql, since it makes the tables that the rows go into. A
    // failing ASSERT_ here ends the whole loop, not just this case.
    ASSERT_EQ(pembOpenSession(&session), PEMB_OK);
    ASSERT_EQ(ExecSql(db, kCollections + c.setup), "");
    // An error code does not mean that nothing was written. With the collection "nowhere" the call
    // returns PEMB_CONSTRAINT, yet Y>P and the loss of Y's data are stored by the close below.
    EXPECT_EQ(pembSetInstallState(session, c.collection, c.payload, c.state), c.expected);
    // Whatever is pending is stored, so that the rows show every write.
    EXPECT_EQ(pembCloseSession(session), PEMB_OK);
    EXPECT_EQ(Rows(db,
                   "SELECT collectionID || ':' || payloadID || ':' || installState FROM "
                   "dorv_collection_payload ORDER BY 1"),
              c.memberships);
    EXPECT_EQ(Rows(db,
                   "SELECT payloadIDOriginal || '>' || payloadIDUpgraded FROM upgraded_payloads "
                   "ORDER BY 1"),
              c.upgrades);
    EXPECT_EQ(Rows(db, "SELECT DISTINCT payloadID FROM payload_data ORDER BY 1"), c.data);
  }
}

// A session on a new store at `db` that holds the collections and `rows`;
// null when either cannot be made.
PembSession* OpenStoreWith(const std::string& db, const std::string& rows) {
  PembSession* session = nullptr;
  if (pembOpenSession(&session) != PEMB_OK) return nullptr;
  const std::string error = ExecSql(db, kCollections + rows);
  if (error.empty()) return session;
  // The SQL error is reported here because the caller sees only null. An ASSERT_ macro cannot be
  // used in a function that returns a value.
  ADD_FAILURE() << error;
  pembCloseSession(session);
  return nullptr;
}

// Y upgrades P and P upgrades Y; with Y installed, P is installed too. Once
// both are uninstalled, removing their collections removes both payloads:
// neither is held by an upgrade record naming itself.
TEST(PembInstallStateTest, PayloadsThatUpgradeEachOtherGoWithTheirCollections) {
  TempMachine machine;
  const std::string db = machine.StoreBase() + "/pemb/pemb.db";
  PembSession* session = OpenStoreWith(db, Member("C", "P", 0) + Member("D", "Y", 2) +
                                               Constraint("Y", "P", 1) + Constraint("P", "Y", 1));
  ASSERT_NE(session, nullptr);
  // Both constraints apply at once: Y is an installed upgrader of P, and P upgrades the installed
  // Y. What remains is the single record Y>P.
  EXPECT_EQ(pembSetInstallState(session, "C", "P", PEMB_STATE_INSTALLED), PEMB_OK);
  EXPECT_EQ(pembSetInstallState(session, "C", "P", PEMB_STATE_NOT_INSTALLED), PEMB_OK);
  // Uninstalling keeps upgrade records, so Y>P is still there when the collections are removed and
  // must not hold back either payload.
  EXPECT_EQ(pembSetInstallState(session, "D", "Y", PEMB_STATE_NOT_INSTALLED), PEMB_OK);
  EXPECT_EQ(pembRemoveCollection(session, "D"), PEMB_OK);
  EXPECT_EQ(pembRemoveCollection(session, "C"), PEMB_OK);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows(db, "SELECT payloadID FROM dorv_payload"), "");
  EXPECT_EQ(Rows(db, "SELECT payloadIDOriginal FROM upgraded_payloads"), "");
}

// P upgrades X, X upgrades Y and Y upgrades P. Re-pointing the records that
// name a payload at its replacement never leaves one naming itself.
TEST(PembInstallStateTest, UpgradeCycleLeavesNoPayloadReplacedByItself) {
  TempMachine machine;
  const std::string db = machine.StoreBase() + "/pemb/pemb.db";
  PembSession* session = OpenStoreWith(
      db, Member("C", "P", 0) + Member("C", "X", 0) + Member("C", "Y", 0) +
              Constraint("P", "X", 1) + Constraint("X", "Y", 1) + Constraint("Y", "P", 1));
  ASSERT_NE(session, nullptr);
  const std::string kSelfRows =
      "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDOriginal = "
      "payloadIDUpgraded";
  // Installing P first records nothing, as neither X nor Y is installed. Installing Y then records
  // P>Y. Installing X closes the ring, because X upgrades Y while the installed P upgrades X.
  const std::pair<const char*, int> steps[] = {
      {"P", PEMB_STATE_INSTALLED},     {"Y", PEMB_STATE_INSTALLED},
      {"X", PEMB_STATE_INSTALLED},     {"Y", PEMB_STATE_NOT_INSTALLED},
      {"P", PEMB_STATE_INSTALLED},     {"P", PEMB_STATE_NOT_INSTALLED},
      {"X", PEMB_STATE_NOT_INSTALLED},
  };
  for (const auto& [payload, state] : steps) {
    SCOPED_TRACE(std::string(payload) + " to " + std::to_string(state));
    EXPECT_EQ(pembSetInstallState(session, "C", payload, state), PEMB_OK);
    // The query below reads the file through another connection, which sees committed rows only,
    // so every step is committed before it is checked.
    ASSERT_EQ(pembSessionCommit(session), PEMB_OK);
    EXPECT_EQ(Rows(db, kSelfRows), "");
  }
  // The last steps have left P, X and Y all uninstalled, so the collection can go and take its
  // payloads and their records along.
  EXPECT_EQ(pembRemoveCollection(session, "C"), PEMB_OK);
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
  EXPECT_EQ(Rows(db, kSelfRows), "");
  EXPECT_EQ(Rows(db, "SELECT payloadIDOriginal || '>' || payloadIDUpgraded FROM "
                     "upgraded_payloads ORDER BY 1"),
            "");
}

}  // namespace
}  // namespace kelvu::test
