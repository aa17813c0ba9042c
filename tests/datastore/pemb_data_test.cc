/*
 * Checks how a session of the store writes, reads and removes collections, payloads, their
 * constraints and their data. Each test works through the one session that the fixture opens
 * before it and closes after it. Writes go in through the pemb calls and become visible to Rows,
 * which reads the file over a connection of its own, once Commit has run. Where a test needs fixed
 * times or upgrade records, it commits first and then edits the file with ExecSql. Rows joins
 * columns with "|" and rows with ";", and Joined joins the entries of a null-terminated list with
 * "|".
 */
#include <sqlite3.h>

#include <string>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/sql_fixture.h"

namespace kelvu::test {
namespace {

// Owns one open session per test. If SetUp fails to open it, gtest skips the test body but still
// runs TearDown, hence the null check there. The close must return PEMB_OK, so a test may not
// leave the file locked by another connection.
class PembDataTest : public PembTest {
 protected:
  void SetUp() override {
    session_ = Open();
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    if (session_ != nullptr) {
      EXPECT_EQ(pembCloseSession(session_), PEMB_OK);
    }
  }
  // Family, name, version and signature are fixed, so tests that care about them call
  // pembAddPayload themselves. The two arrays must end with a null entry, and null stands for no
  // constraints. A failed ASSERT leaves only this helper; the test goes on with the failure
  // recorded.
  void AddPayload(const char* collection, const char* payload, const char** conflicts = nullptr,
                  const char** upgrades = nullptr) {
    ASSERT_EQ(pembAddPayload(session_, collection, payload, "family", "name", "1.0", "sig",
                             conflicts, upgrades),
              PEMB_OK);
  }
  void Commit() { ASSERT_EQ(pembSessionCommit(session_), PEMB_OK); }

  // Closed by TearDown, so a test must not close it. Strings and lists read through it are used
  // here without being freed.
  PembSession* session_ = nullptr;
};

TEST_F(PembDataTest, PayloadDataRoundTripsAndRefusesReservedDomains) {
  AddPayload("C", "P");
  ASSERT_EQ(pembAddCollection(session_, "C", "P"), PEMB_OK);
  // Quotes, a percent sign and a statement separator would break or change SQL that was put
  // together from text. The value has to come back byte for byte, which shows that it was handled
  // as data.
  const std::string tricky = "it's 100% 'quoted'; DROP TABLE payload_data; --";
  EXPECT_EQ(pembSetPayloadData(session_, "P", 3, "k", tricky.c_str()), PEMB_OK);
  EXPECT_EQ(pembSetPayloadData(session_, "P", 3, "k2", "v2"), PEMB_OK);
  // Payload data takes domains 1 to 4 in these tests and refuses 0 and 5 before anything is
  // stored. Collection data has no such upper limit: domain 7 is accepted below.
  EXPECT_EQ(pembSetPayloadData(session_, "P", 0, "k", "v"), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(pembSetPayloadData(session_, "P", 5, "k", "v"), PEMB_INVALID_ARGUMENT);
  // The domain is valid here, so the refusal comes from the unknown payload, and the code is the
  // constraint one rather than the invalid-argument one.
  EXPECT_EQ(pembSetPayloadData(session_, "unknown", 3, "k", "v"), PEMB_CONSTRAINT);
  EXPECT_EQ(pembSetCollectionData(session_, "C", 7, "ck", "cv"), PEMB_OK);
  EXPECT_EQ(pembSetCollectionData(session_, "unknown", 7, "ck", "cv"), PEMB_CONSTRAINT);
  Commit();
  EXPECT_EQ(Rows("SELECT payloadID, domain, key FROM payload_data ORDER BY key"),
            "P|3|k;P|3|k2");

  const char* value = nullptr;
  EXPECT_EQ(pembGetPayloadData(session_, "P", 3, "k", &value), PEMB_OK);
  // One side is a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(value, tricky);
  // Domain 4 is valid but holds nothing for P. The failed read also sets value to null, so the
  // text from the read before it can't be mistaken for a result.
  EXPECT_EQ(pembGetPayloadData(session_, "P", 4, "k", &value), PEMB_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(pembGetCollectionData(session_, "C", 7, "ck", &value), PEMB_OK);
  EXPECT_STREQ(value, "cv");
  const char** list = nullptr;
  EXPECT_EQ(pembGetPayloadDataKeys(session_, "P", 3, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "k|k2");
  EXPECT_EQ(pembGetPayloadDataKeysAndValues(session_, "P", 3, &list), PEMB_OK);
  // Keys and values alternate in one flat list, ordered by key: k, its value, k2, its value.
  EXPECT_EQ(Joined(list), "k|" + tricky + "|k2|v2");
  EXPECT_EQ(pembGetCollectionDataKeys(session_, "C", 7, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "ck");
  EXPECT_EQ(pembGetCollectionDataKeysAndValues(session_, "C", 7, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "ck|cv");
  // Reading domain 0 finds nothing, where writing to it is an invalid argument. The caller still
  // gets a list it can walk, whose first entry is the null end.
  EXPECT_EQ(pembGetPayloadDataKeys(session_, "P", 0, &list), PEMB_NOT_FOUND);
  EXPECT_EQ(list[0], nullptr);

  // A null value deletes, also a key that is not there.
  EXPECT_EQ(pembSetPayloadData(session_, "P", 3, "k", nullptr), PEMB_OK);
  EXPECT_EQ(pembSetPayloadData(session_, "P", 3, "absent", nullptr), PEMB_OK);
  EXPECT_EQ(pembSetCollectionData(session_, "C", 7, "ck", nullptr), PEMB_OK);
  EXPECT_EQ(pembRemovePayloadData(session_, "P", 3, "absent"), PEMB_OK);
  Commit();
  EXPECT_EQ(Rows("SELECT key FROM payload_data"), "k2");
  EXPECT_EQ(Rows("SELECT count(*) FROM collection_data"), "0");
}

TEST_F(PembDataTest, DomainRemovalsTakeOnlyTheirDomain) {
  AddPayload("C", "P");
  ASSERT_EQ(pembAddCollection(session_, "C", "P"), PEMB_OK);
  // Leaves four payload rows, (1,a), (1,b), (2,a), (2,b), and two collection rows, (1,a) and
  // (2,a).
  for (int domain : {1, 2}) {
    ASSERT_EQ(pembSetPayloadData(session_, "P", domain, "a", "x"), PEMB_OK);
    ASSERT_EQ(pembSetPayloadData(session_, "P", domain, "b", "x"), PEMB_OK);
    ASSERT_EQ(pembSetCollectionData(session_, "C", domain, "a", "x"), PEMB_OK);
  }
  // Drops (1,a) and (1,b) and leaves the same keys of domain 2. On the collection side the domain
  // removal takes (2,a) and the single-key removal takes (1,a), which empties that table.
  EXPECT_EQ(pembRemovePayloadDomainData(session_, "P", 1), PEMB_OK);
  EXPECT_EQ(pembRemoveCollectionDomainData(session_, "C", 2), PEMB_OK);
  EXPECT_EQ(pembRemoveCollectionData(session_, "C", 1, "a"), PEMB_OK);
  // Removing a domain checks the range just as writing to it does, instead of reporting success
  // for rows that can't exist.
  EXPECT_EQ(pembRemovePayloadDomainData(session_, "P", 5), PEMB_INVALID_ARGUMENT);
  Commit();
  EXPECT_EQ(Rows("SELECT domain, key FROM payload_data ORDER BY 1, 2"), "2|a;2|b");
  EXPECT_EQ(Rows("SELECT count(*) FROM collection_data"), "0");
}

TEST_F(PembDataTest, CollectionsAreAddedOnceAndRenewed) {
  ASSERT_EQ(pembAddCollection(session_, "C", "P1"), PEMB_OK);
  Commit();
  // Moves both times far into the past, so that the check for a newer tsModified doesn't depend on
  // a second passing between the two adds. The commit before it matters: a write still pending in
  // the session would lock this second connection out.
  ASSERT_EQ(ExecSql(DbPath(), "UPDATE dorv_collection SET tsInstalled = 100, tsModified = 100"), "");
  ASSERT_EQ(pembAddCollection(session_, "C", "P2"), PEMB_OK);
  Commit();
  PembCollectionRecord record{};
  ASSERT_EQ(pembGetCollection(session_, "C", &record), PEMB_OK);
  EXPECT_STREQ(record.collectionID, "C");
  EXPECT_STREQ(record.collectionPayloadID, "P2");
  // The second add replaces the payload ID and tsModified but keeps tsInstalled at 100, and it
  // updates the existing row rather than adding another.
  EXPECT_EQ(record.tsInstalled, 100);
  EXPECT_GT(record.tsModified, 100);
  EXPECT_EQ(Rows("SELECT count(*) FROM dorv_collection"), "1");
  EXPECT_EQ(pembGetCollection(session_, "none", &record), PEMB_NOT_FOUND);
}

TEST_F(PembDataTest, AddingAPayloadAgainKeepsItsMembershipAndAddsConstraints) {
  ASSERT_EQ(pembAddCollection(session_, "C", "P"), PEMB_OK);
  const char* conflicts[] = {"X", nullptr};
  AddPayload("C", "P", conflicts);
  ASSERT_EQ(pembSetInstallState(session_, "C", "P", PEMB_STATE_INSTALLED), PEMB_OK);
  Commit();
  // A marker time: had the second add deleted and rewritten the membership, 5 would be gone.
  ASSERT_EQ(ExecSql(DbPath(), "UPDATE dorv_collection_payload SET tsInstalled = 5"), "");
  const char* upgrades[] = {"Y", "Z", nullptr};
  // Passes null for the conflicts this time. That adds none and also removes none, so X from the
  // first call has to survive next to Y and Z.
  ASSERT_EQ(pembAddPayload(session_, "C", "P", "family2", "name2", "2.0", "sig2", nullptr,
                           upgrades),
            PEMB_OK);
  Commit();
  // Holds five strings: the payload ID at 0, then family, name, version and signature at 1 to 4.
  const char* record[5] = {};
  ASSERT_EQ(pembGetPayload(session_, "P", record), PEMB_OK);
  EXPECT_STREQ(record[1], "family2");
  EXPECT_STREQ(record[3], "2.0");
  EXPECT_STREQ(record[4], "sig2");
  // State 2 is PEMB_STATE_INSTALLED, set before the payload was added again. Adding it again
  // therefore doesn't reset an installed payload.
  EXPECT_EQ(Rows("SELECT installState, tsInstalled FROM dorv_collection_payload"), "2|5");
  // Type 0 marks a conflict and type 1 an upgrade, so the conflict X sits beside the two new
  // upgrades.
  EXPECT_EQ(Rows("SELECT payloadIDb, constraintType FROM dorv_payload_constraint ORDER BY 1"),
            "X|0;Y|1;Z|1");
  const char** list = nullptr;
  EXPECT_EQ(pembGetPayloadConstraint(session_, "P", PEMB_CONSTRAINT_UPGRADES, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "Y|Z");
  EXPECT_EQ(pembGetPayloadConstraint(session_, "P", 2, &list), PEMB_NOT_FOUND);
  EXPECT_EQ(pembGetPayload(session_, "unknown", record), PEMB_NOT_FOUND);
  // A payload that isn't found leaves the caller's array as it was, unlike the single-value and
  // list readers, which clear their result. Callers have to look at the return code before using
  // the record.
  EXPECT_STREQ(record[0], "P");
}

TEST_F(PembDataTest, PayloadWithoutItsCollectionIsStoredAlone) {
  const char* conflicts[] = {"X", nullptr};
  // The add succeeds although the collection doesn't exist. The payload and its constraint are
  // stored, and only the membership is left out.
  AddPayload("missing", "P", conflicts);
  Commit();
  EXPECT_EQ(Rows("SELECT payloadID FROM dorv_payload"), "P");
  EXPECT_EQ(Rows("SELECT count(*) FROM dorv_collection_payload"), "0");
  EXPECT_EQ(Rows("SELECT payloadIDb FROM dorv_payload_constraint"), "X");
  // Starts at a value that is no state, so the 0 below must have been written by the failed read.
  // As 0 is also the state of a payload that isn't installed, only the return code tells the two
  // apart.
  int state = 9;
  EXPECT_EQ(pembGetInstallState(session_, "missing", "P", &state), PEMB_NOT_FOUND);
  EXPECT_EQ(state, 0);
  const char** list = nullptr;
  // This listing goes by memberships, so a payload without one doesn't appear even for
  // PEMB_STATE_ANY.
  EXPECT_EQ(pembGetPayloads(session_, PEMB_STATE_ANY, &list), PEMB_NOT_FOUND);
}

TEST_F(PembDataTest, ConstraintsAreAddedAndRemoved) {
  AddPayload("C", "P");
  EXPECT_EQ(pembAddPayloadConstraint(session_, "P", 0, "A"), PEMB_OK);
  EXPECT_EQ(pembAddPayloadConstraint(session_, "P", 0, "B"), PEMB_OK);
  // Types other than 0 and 1 are accepted. The same other payload A now stands under types 0 and
  // 7, so that the removal below has to match the type as well as the ID.
  EXPECT_EQ(pembAddPayloadConstraint(session_, "P", 7, "A"), PEMB_OK);
  EXPECT_EQ(pembAddPayloadConstraint(session_, "unknown", 0, "A"), PEMB_CONSTRAINT);
  EXPECT_EQ(pembRemovePayloadConstraint(session_, "P", 0, "A"), PEMB_OK);
  Commit();
  EXPECT_EQ(Rows("SELECT payloadIDb, constraintType FROM dorv_payload_constraint ORDER BY 2"),
            "B|0;A|7");
  // A null ID removes every constraint of the given type, here the remaining B, and leaves A under
  // type 7.
  EXPECT_EQ(pembRemovePayloadConstraint(session_, "P", 0, nullptr), PEMB_OK);
  Commit();
  EXPECT_EQ(Rows("SELECT payloadIDb FROM dorv_payload_constraint"), "A");
}

TEST_F(PembDataTest, MembershipReadersFilterAndOrder) {
  ASSERT_EQ(pembAddCollection(session_, "C1", "P1"), PEMB_OK);
  ASSERT_EQ(pembAddCollection(session_, "C2", "P1"), PEMB_OK);
  AddPayload("C1", "P1");
  AddPayload("C1", "P2");
  AddPayload("C2", "P2");
  AddPayload("C2", "U");
  ASSERT_EQ(pembSetInstallState(session_, "C1", "P2", PEMB_STATE_INSTALLED), PEMB_OK);
  Commit();
  // Sets times that differ from the order of insertion, so that the lists below show sorting by
  // time. P2 gets two, 40 in C1 where it is installed and 5 in C2 where it isn't.
  ASSERT_EQ(ExecSql(DbPath(),
                    "UPDATE dorv_collection SET tsInstalled = 20 WHERE collectionID = 'C1';"
                    "UPDATE dorv_collection SET tsInstalled = 10 WHERE collectionID = 'C2';"
                    "UPDATE dorv_collection_payload SET tsInstalled = 30 WHERE payloadID = 'P1';"
                    "UPDATE dorv_collection_payload SET tsInstalled = 40 WHERE payloadID = 'P2' "
                    "AND collectionID = 'C1';"
                    "UPDATE dorv_collection_payload SET tsInstalled = 5 WHERE payloadID = 'P2' "
                    "AND collectionID = 'C2';"
                    "UPDATE dorv_collection_payload SET tsInstalled = 50 WHERE payloadID = 'U';"
                    "INSERT INTO upgraded_payloads VALUES ('P1', 'U');"),
            "");
  const char** list = nullptr;
  EXPECT_EQ(pembGetCollections(session_, &list), PEMB_OK);
  // C2 has time 10 and C1 has 20.
  EXPECT_EQ(Joined(list), "C2|C1");
  // 0 filters for payloads that aren't installed; it doesn't mean "no filter", which is
  // PEMB_STATE_ANY. In C1 that leaves P1, because P2 is installed there.
  EXPECT_EQ(pembGetCollectionPayloads(session_, 0, "C1", &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "P1");
  EXPECT_EQ(pembGetCollectionPayloads(session_, PEMB_STATE_INSTALLED, "C1", &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "P2");
  EXPECT_EQ(pembGetCollectionPayloads(session_, 1, "C1", &list), PEMB_NOT_FOUND);
  EXPECT_EQ(pembGetCollectionPayloads(session_, PEMB_STATE_ANY, "none", &list), PEMB_NOT_FOUND);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(pembGetPayloadCollections(session_, PEMB_STATE_ANY, "P2", &list), PEMB_OK);
  // Ordered by the times of P2's memberships, 5 in C2 and 40 in C1.
  EXPECT_EQ(Joined(list), "C2|C1");
  // Each payload once, at its earliest membership.
  EXPECT_EQ(pembGetPayloads(session_, PEMB_STATE_ANY, &list), PEMB_OK);
  // The times compared are 5 for P2, 30 for P1 and 50 for U.
  EXPECT_EQ(Joined(list), "P2|P1|U");
  EXPECT_EQ(pembGetPayloads(session_, 0, &list), PEMB_OK);
  // P2 is listed as not installed because of its membership in C2, even though C1 has it
  // installed. The filter looks at memberships, not at the payload as a whole.
  EXPECT_EQ(Joined(list), "P2|P1|U");
  EXPECT_EQ(pembGetPayloads(session_, PEMB_STATE_INSTALLED, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "P2");
  // The collections of U and of the payload it replaced.
  EXPECT_EQ(pembGetPayloadCollectionsAcrossUpgrades(session_, PEMB_STATE_ANY, "U", &list),
            PEMB_OK);
  // C1 comes in through P1's membership at 30 and C2 through U's own at 50. By the times of the
  // collections themselves the order would be the reverse.
  EXPECT_EQ(Joined(list), "C1|C2");
  EXPECT_EQ(pembGetPayloadCollectionsAcrossUpgrades(session_, 0, "U", &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "C1|C2");
  EXPECT_EQ(pembGetUpgradedPayloadsKeysAndValues(session_, &list), PEMB_OK);
  EXPECT_EQ(Joined(list), "P1|U");
  int state = 0;
  EXPECT_EQ(pembGetInstallState(session_, "C1", "P2", &state), PEMB_OK);
  EXPECT_EQ(state, 2);
}

TEST_F(PembDataTest, AcrossUpgradesFindsTheOriginalsCollections) {
  ASSERT_EQ(pembAddCollection(session_, "C", "O"), PEMB_OK);
  AddPayload("C", "O");
  // No collection "none" exists, so U is stored without a membership. The only way from U to C is
  // the upgrade record that names O as its original.
  AddPayload("none", "U");
  ASSERT_EQ(pembSetInstallState(session_, "C", "O", PEMB_STATE_INSTALLED), PEMB_OK);
  Commit();
  ASSERT_EQ(ExecSql(DbPath(), "INSERT INTO upgraded_payloads VALUES ('O', 'U')"), "");
  const char** list = nullptr;
  EXPECT_EQ(pembGetPayloadCollectionsAcrossUpgrades(session_, PEMB_STATE_INSTALLED, "U", &list),
            PEMB_OK);
  EXPECT_EQ(Joined(list), "C");
  // The plain reader ignores upgrade records and finds nothing for U.
  EXPECT_EQ(pembGetPayloadCollections(session_, PEMB_STATE_ANY, "U", &list), PEMB_NOT_FOUND);
}

TEST_F(PembDataTest, RemovingAPayloadTakesItsOriginalsOnceUninstalled) {
  ASSERT_EQ(pembAddCollection(session_, "C", "U"), PEMB_OK);
  AddPayload("C", "O");
  AddPayload("C", "U");
  ASSERT_EQ(pembSetPayloadData(session_, "O", 1, "k", "v"), PEMB_OK);
  ASSERT_EQ(pembSetInstallState(session_, "C", "U", PEMB_STATE_INSTALLED), PEMB_OK);
  Commit();
  ASSERT_EQ(ExecSql(DbPath(), "INSERT INTO upgraded_payloads VALUES ('O', 'U')"), "");

  // U's delete is refused; the deletion of its original before it stays
  // pending, and the caller rolls it back.
  EXPECT_EQ(pembRemovePayload(session_, "U"), PEMB_CONSTRAINT);
  ASSERT_EQ(pembSessionRollback(session_), PEMB_OK);
  // Both rows are back after the rollback, O included. Committing instead would have stored the
  // deletion of O alone.
  EXPECT_EQ(Rows("SELECT payloadID FROM dorv_payload ORDER BY 1"), "O;U");
  // Still pending when the removal runs: the session sees its own uncommitted change, so no commit
  // is needed between the two.
  ASSERT_EQ(pembSetInstallState(session_, "C", "U", PEMB_STATE_NOT_INSTALLED), PEMB_OK);
  EXPECT_EQ(pembRemovePayload(session_, "U"), PEMB_OK);
  Commit();
  // Removing U also takes O, which the record names as its original, along with both memberships,
  // O's data and the record itself.
  EXPECT_EQ(Rows("SELECT count(*) FROM dorv_payload"), "0");
  EXPECT_EQ(Rows("SELECT count(*) FROM dorv_collection_payload"), "0");
  EXPECT_EQ(Rows("SELECT count(*) FROM payload_data"), "0");
  EXPECT_EQ(Rows("SELECT count(*) FROM upgraded_payloads"), "0");
  // Removing a payload that was never stored counts as success, so a removal can be repeated.
  EXPECT_EQ(pembRemovePayload(session_, "never"), PEMB_OK);
}

TEST_F(PembDataTest, RemovingACollectionKeepsSharedAndUpgradingPayloads) {
  for (const char* collection : {"C", "D", "E"}) {
    ASSERT_EQ(pembAddCollection(session_, collection, "P"), PEMB_OK);
  }
  AddPayload("C", "alone");
  AddPayload("C", "shared");
  AddPayload("D", "shared");
  AddPayload("C", "upgrader");
  ASSERT_EQ(pembSetCollectionData(session_, "C", 1, "k", "v"), PEMB_OK);
  AddPayload("E", "installed");
  ASSERT_EQ(pembSetInstallState(session_, "E", "installed", PEMB_STATE_INSTALLED), PEMB_OK);
  Commit();
  // Makes "upgrader" the replacement of a payload "old" that has no row of its own; the record
  // alone is enough to hold it.
  ASSERT_EQ(ExecSql(DbPath(), "INSERT INTO upgraded_payloads VALUES ('old', 'upgrader')"), "");

  EXPECT_EQ(pembRemoveCollection(session_, "C"), PEMB_OK);
  Commit();
  EXPECT_EQ(Rows("SELECT collectionID FROM dorv_collection ORDER BY 1"), "D;E");
  // Only "alone" goes with C. "shared" still belongs to D, and "upgrader" stays because of its
  // upgrade record, though it has lost its only membership.
  EXPECT_EQ(Rows("SELECT payloadID FROM dorv_payload ORDER BY 1"), "installed;shared;upgrader");
  EXPECT_EQ(Rows("SELECT collectionID, payloadID FROM dorv_collection_payload ORDER BY 1"),
            "D|shared;E|installed");
  EXPECT_EQ(Rows("SELECT count(*) FROM collection_data"), "0");

  // A collection whose membership is installed stays whole.
  EXPECT_EQ(pembRemoveCollection(session_, "E"), PEMB_CONSTRAINT);
  // A collection without payloads goes with its data.
  ASSERT_EQ(pembAddCollection(session_, "F", "P"), PEMB_OK);
  ASSERT_EQ(pembSetCollectionData(session_, "F", 1, "k", "v"), PEMB_OK);
  EXPECT_EQ(pembRemoveCollection(session_, "F"), PEMB_OK);
  Commit();
  // The refused removal of E wasn't rolled back before this commit, so seeing E here also shows
  // that the refusal left no deletion of it pending.
  EXPECT_EQ(Rows("SELECT collectionID FROM dorv_collection ORDER BY 1"), "D;E");
  EXPECT_EQ(Rows("SELECT count(*) FROM collection_data"), "0");
}

// The triggers' refusals and their messages, met through a connection of
// the test's own.
TEST_F(PembDataTest, TriggersRefuseWithTheirMessages) {
  ASSERT_EQ(pembAddCollection(session_, "C", "P"), PEMB_OK);
  AddPayload("C", "P");
  AddPayload("C", "I");
  ASSERT_EQ(pembSetInstallState(session_, "C", "I", PEMB_STATE_INSTALLED), PEMB_OK);
  Commit();
  // Pairs a statement with the exact message it must raise; 'x' is an ID stored nowhere. Deleting
  // from dorv_payload gives the message of dorv_collection_payload, because the deletion reaches
  // the membership row and is refused there.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO collection_data VALUES ('x', 1, 'k', 'v')",
       "cti_collection_data: collectionID is invalid."},
      {"INSERT INTO payload_data VALUES ('x', 1, 'k', 'v')",
       "cti_payload_data: payloadID is invalid."},
      {"INSERT INTO dorv_collection_payload VALUES ('x', 'P', 0, 0)",
       "cti_dorv_collection_payload: collectionID is invalid."},
      {"INSERT INTO dorv_collection_payload VALUES ('C', 'x', 0, 0)",
       "cti_dorv_collection_payload: payloadID is invalid."},
      {"UPDATE dorv_collection_payload SET collectionID = 'x' WHERE payloadID = 'P'",
       "ctu_dorv_collection_payload: collectionID is invalid."},
      {"UPDATE dorv_collection_payload SET payloadID = 'x' WHERE payloadID = 'P'",
       "ctu_dorv_collection_payload: payloadID is invalid."},
      {"DELETE FROM dorv_collection_payload WHERE payloadID = 'I'",
       "ctd_dorv_collection_payload: Payload must be marked as uninstalled before removing"},
      {"DELETE FROM dorv_payload WHERE payloadID = 'I'",
       "ctd_dorv_collection_payload: Payload must be marked as uninstalled before removing"},
      {"INSERT INTO dorv_payload_constraint VALUES ('x', 'P', 0)",
       "cti_dorv_payload_constraint: payloadID is invalid."},
      // The updates meet the rows written below.
      {"UPDATE collection_data SET collectionID = 'x'", "ctu_collection_data: collectionID is invalid."},
      {"UPDATE payload_data SET payloadID = 'x'", "ctu_payload_data: payloadID is invalid."},
      {"UPDATE dorv_payload_constraint SET payloadID = 'x'",
       "ctu_dorv_payload_constraint: payloadID is invalid."},
  };
  RawConnection raw(DbPath());
  // Row triggers fire only for rows that a statement touches, so without these rows the updates in
  // the table would succeed and change nothing. Q isn't stored and is accepted: only the declaring
  // payload of a constraint is checked.
  ASSERT_EQ(raw.Exec("INSERT INTO collection_data VALUES ('C', 1, 'k', 'v');"
                     "INSERT INTO payload_data VALUES ('P', 1, 'k', 'v');"
                     "INSERT INTO dorv_payload_constraint VALUES ('P', 'Q', 0)"),
            SQLITE_OK);
  // Each statement is refused and undone as a whole, so the cases don't affect one another and
  // could run in any order.
  for (const auto& c : cases) {
    EXPECT_EQ(raw.Exec(c.sql), SQLITE_CONSTRAINT) << c.sql;
    EXPECT_EQ(raw.ErrorMessage(), c.message) << c.sql;
  }
  // The library reports every refusal as 6.
  EXPECT_EQ(pembRemovePayload(session_, "I"), PEMB_CONSTRAINT);
}

}  // namespace
}  // namespace kelvu::test
