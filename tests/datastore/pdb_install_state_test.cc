// The conflict and upgrade rules with which the payload database marks a
// payload installed.

#include <string>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

// Rows of a database, written as SQL.
std::string Payload(const char* id, int state) {
  // The id is pasted between single quotes unescaped, so it must hold none. The install time is 1,
  // far in the past, which lets StateChangesTakeTheCurrentTime tell a rewritten time from an
  // untouched one.
  return std::string("INSERT INTO payloads VALUES ('") + id + "', 'f', 'n', '1', 's', " +
         std::to_string(state) + ", 1);";
}
std::string Dependency(const char* payload, const char* other, int type) {
  // Reads as "payload declares `type` towards other". Type 0 is a conflict and 1 an upgrade, so
  // Dependency("U", "P", 1) says that U upgrades P. The declaring payload's row must be inserted
  // first, since a trigger refuses dependencies of a payload not stored; the other side may be
  // absent, as "Z" is in one case.
  return std::string("INSERT INTO dependencies VALUES ('") + payload + "', '" + other + "', " +
         std::to_string(type) + ");";
}
std::string Upgraded(const char* original, const char* upgrade) {
  return std::string("INSERT INTO upgraded_payloads VALUES ('") + original + "', '" + upgrade +
         "');";
}

// One call of pdbSetInstallState on a fresh database: `setup` fills it, `payload` and `state` go
// to the call, and the code returned and the two tables left behind are compared. A refused call
// must leave the tables as `setup` made them.
struct InstallCase {
  const char* name;
  std::string setup;
  const char* payload;
  int state;
  int expected;
  // Afterwards: payloads "payload:state" and upgrade records
  // "original>upgrade", each sorted.
  const char* payloads;
  const char* upgrades;
};

// When P upgrades Y, records ending in Y are rewritten to end in P: O>Y becomes O>P, while O3>Z
// stays. Two cases follow from this: with O>P already there, O>Y must merge into it, and with P
// and Y upgrading each other, a record P>Y would turn into P>P, so none may remain.
TEST(PdbInstallStateTest, ConflictAndUpgradeRules) {
  const InstallCase cases[] = {
      {"own conflict with an installed payload",
       Payload("A", 0) + Payload("B", 2) + Dependency("A", "B", 0), "A", 2,
       PEMB_INSTALL_CONFLICT, "A:0;B:2", ""},
      {"conflict declared by an installed payload",
       Payload("A", 0) + Payload("B", 2) + Dependency("B", "A", 0), "A", 2,
       PEMB_INSTALL_CONFLICT, "A:0;B:2", ""},
      {"second of several declaring payloads is installed",
       Payload("A", 0) + Payload("X1", 0) + Payload("X2", 2) + Dependency("X1", "A", 0) +
           Dependency("X2", "A", 0),
       "A", 2, PEMB_INSTALL_CONFLICT, "A:0;X1:0;X2:2", ""},
      {"conflict with a payload not installed",
       Payload("A", 0) + Payload("B", 0) + Dependency("A", "B", 0) + Dependency("B", "A", 0),
       "A", 2, PEMB_OK, "A:2;B:0", ""},
      {"conflict with a payload not stored", Payload("A", 0) + Dependency("A", "Z", 0), "A", 2,
       PEMB_OK, "A:2", ""},
      {"other types are no conflict", Payload("A", 0) + Payload("B", 2) + Dependency("A", "B", 3),
       "A", 2, PEMB_OK, "A:2;B:2", ""},
      {"installed upgrader replaces the payload",
       Payload("P", 0) + Payload("U", 2) + Dependency("U", "P", 1), "P", 2, PEMB_OK, "P:2;U:2",
       "P>U"},
      {"upgrader not installed", Payload("P", 0) + Payload("U", 0) + Dependency("U", "P", 1),
       "P", 2, PEMB_OK, "P:2;U:0", ""},
      {"only the first installed upgrader is recorded",
       Payload("P", 0) + Payload("U1", 0) + Payload("U2", 2) + Payload("U3", 2) +
           Dependency("U1", "P", 1) + Dependency("U2", "P", 1) + Dependency("U3", "P", 1),
       "P", 2, PEMB_OK, "P:2;U1:0;U2:2;U3:2", "P>U2"},
      {"records naming an upgraded payload name the new one",
       Payload("P", 0) + Payload("Y", 2) + Dependency("P", "Y", 1) + Upgraded("O", "Y") +
           Upgraded("O2", "Y") + Upgraded("O3", "Z"),
       "P", 2, PEMB_OK, "P:2;Y:2", "O2>P;O3>Z;O>P"},
      {"an original already replaced by both keeps one record",
       Payload("P", 0) + Payload("Y", 2) + Dependency("P", "Y", 1) + Upgraded("O", "Y") +
           Upgraded("O", "P"),
       "P", 2, PEMB_OK, "P:2;Y:2", "O>P"},
      {"payloads that upgrade each other: no record of a payload replaced by itself",
       Payload("P", 0) + Payload("Y", 2) + Dependency("Y", "P", 1) + Dependency("P", "Y", 1),
       "P", 2, PEMB_OK, "P:2;Y:2", ""},
      {"a conflict with itself is no conflict",
       Payload("P", 2) + Dependency("P", "P", 0), "P", 2, PEMB_OK, "P:2", ""},
      {"an upgrade of itself records nothing", Payload("P", 2) + Dependency("P", "P", 1), "P",
       2, PEMB_OK, "P:2", ""},
      {"uninstalling checks nothing and keeps the records",
       Payload("P", 2) + Payload("B", 2) + Dependency("P", "B", 0) + Upgraded("O", "P"), "P", 0,
       PEMB_OK, "B:2;P:0", "O>P"},
      {"a payload not stored", "", "P", 2, PEMB_OK, "", ""},
      {"state 1 is refused", Payload("P", 0), "P", 1, PEMB_INVALID_ARGUMENT, "P:0", ""},
      {"state 3 is refused", Payload("P", 0), "P", 3, PEMB_INVALID_ARGUMENT, "P:0", ""},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    const std::string db = machine.StoreBase() + "/pemb/pdb.db";
    PembSession* session = nullptr;
    ASSERT_EQ(pdbOpenSession(&session), PEMB_OK);
    // The open above creates the tables, so the rows can be added only after it.
    ASSERT_EQ(ExecSql(db, c.setup), "");
    // An expectation, not an assertion, so that a wrong code still lets the session be closed and
    // both tables be compared.
    EXPECT_EQ(pdbSetInstallState(session, c.payload, c.state), c.expected);
    // Whatever is pending is stored, so that the rows show every write.
    EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
    EXPECT_EQ(Rows(db, "SELECT PayloadID || ':' || installState FROM payloads ORDER BY 1"),
              c.payloads);
    // The order is that of the joined text: "O2>P" comes before "O>P" because '2' sorts below '>'.
    EXPECT_EQ(Rows(db,
                   "SELECT payloadIDOriginal || '>' || payloadIDUpgraded FROM upgraded_payloads "
                   "ORDER BY 1"),
              c.upgrades);
  }
}

TEST(PdbInstallStateTest, StateChangesTakeTheCurrentTime) {
  TempMachine machine;
  const std::string db = machine.StoreBase() + "/pemb/pdb.db";
  PembSession* session = nullptr;
  ASSERT_EQ(pdbOpenSession(&session), PEMB_OK);
  ASSERT_EQ(ExecSql(db, Payload("P", 0) + Payload("Q", 2)), "");
  // Taken before both calls and compared with >=, since they may fall in the same second.
  const long before = static_cast<long>(time(nullptr));
  EXPECT_EQ(pdbSetInstallState(session, "P", 2), PEMB_OK);
  EXPECT_EQ(pdbSetInstallState(session, "Q", 0), PEMB_OK);
  EXPECT_EQ(pdbCloseSession(session), PEMB_OK);
  // Both rows start with time 1, so a count of 2 means that installing P and uninstalling Q each
  // wrote a new time.
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM payloads WHERE installTime >= " +
                         std::to_string(before)),
            "2");
}

}  // namespace
}  // namespace kelvu::test
