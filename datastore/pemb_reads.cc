// Readers of the payload-and-collection store.

#include "datastore/pemb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

namespace {

// A state filter: 0 to 3, or PEMB_STATE_ANY (4).
bool IsStateFilter(int state) { return state >= 0 && state <= PEMB_STATE_ANY; }

}  // namespace

extern "C" {

int pembGetPayloadData(PembSession* session, const char* payloadID, int domain,
                       const char* key, const char** value) {
  PembiDataStore* store;
  // `value` is the output, yet it is checked with the inputs: a null there fails the call before
  // the query runs. Every reader here checks its output pointer this way.
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, key, value), &store)) {
    return code;
  }
  return store->querySingle(
      value, "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = '%q'",
      payloadID, domain, key);
}

int pembGetCollectionData(PembSession* session, const char* collectionID, int domain,
                          const char* key, const char** value) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID, key, value), &store)) {
    return code;
  }
  return store->querySingle(value,
                            "SELECT value FROM collection_data WHERE collectionID = '%q' AND "
                            "domain = %d AND key = '%q'",
                            collectionID, domain, key);
}

int pembGetInstallState(PembSession* session, const char* collectionID, const char* payloadID,
                        int* state) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID, payloadID, state), &store)) {
    return code;
  }
  // The state arrives as text and is converted below. When the query fails, `state` is set to 0,
  // which is also a valid state by the range in IsStateFilter, so callers must read the returned
  // code to tell the two apart. A call that fails the check above leaves `state` as it was.
  const char* text = nullptr;
  int code = store->querySingle(&text,
                                "SELECT installState FROM dorv_collection_payload WHERE "
                                "collectionID = '%q' AND payloadID = '%q'",
                                collectionID, payloadID);
  *state = code == PEMB_OK ? kelvu::datastore::pembiTextToInt(text) : 0;
  return code;
}

// Fills `record` in the order of the SELECT, from [0] payloadID to [4] signature. The 5 in the
// parameter binds no caller, since C++ passes the array as a pointer: the caller must supply five
// slots, and the count, the columns and the array size have to change together.
int pembGetPayload(PembSession* session, const char* payloadID, const char* record[5]) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, record), &store)) {
    return code;
  }
  return kelvu::datastore::pembiReadRecord(
      store, 5, record,
      "SELECT payloadID, productFamily, productName, version, signature FROM dorv_payload "
      "WHERE payloadID = '%q'",
      payloadID);
}

int pembGetCollection(PembSession* session, const char* collectionID,
                      PembCollectionRecord* record) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID, record), &store)) {
    return code;
  }
  // The row lands in a local array first, so a failed read leaves `record` untouched. The two IDs
  // are then handed over as pointers, without a copy of the text. The indexes below follow the
  // order of the columns in the SELECT.
  const char* fields[4];
  int code = kelvu::datastore::pembiReadRecord(
      store, 4, fields,
      "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM dorv_collection "
      "WHERE collectionID = '%q'",
      collectionID);
  if (code != PEMB_OK) return code;
  record->collectionID = fields[0];
  record->collectionPayloadID = fields[1];
  record->tsInstalled = kelvu::datastore::pembiTextToInt(fields[2]);
  record->tsModified = kelvu::datastore::pembiTextToInt(fields[3]);
  return PEMB_OK;
}

int pembGetPayloadDataKeys(PembSession* session, const char* payloadID, int domain,
                           const char*** keys) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, keys), &store)) return code;
  return store->queryList(keys, "SELECT key FROM payload_data WHERE payloadID = '%q' AND domain = %d",
                          payloadID, domain);
}

// Both columns go into one list of strings, the key before its value as in the SELECT. There is no
// ORDER BY, so callers can't rely on the order of the pairs.
int pembGetPayloadDataKeysAndValues(PembSession* session, const char* payloadID, int domain,
                                    const char*** pairs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, pairs), &store)) return code;
  return store->queryList(
      pairs, "SELECT key, value FROM payload_data WHERE payloadID = '%q' AND domain = %d",
      payloadID, domain);
}

int pembGetCollectionDataKeys(PembSession* session, const char* collectionID, int domain,
                              const char*** keys) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID, keys), &store)) {
    return code;
  }
  return store->queryList(
      keys, "SELECT key FROM collection_data WHERE collectionID = '%q' AND domain = %d",
      collectionID, domain);
}

int pembGetCollectionDataKeysAndValues(PembSession* session, const char* collectionID,
                                       int domain, const char*** pairs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID, pairs), &store)) {
    return code;
  }
  return store->queryList(
      pairs, "SELECT key, value FROM collection_data WHERE collectionID = '%q' AND domain = %d",
      collectionID, domain);
}

// Takes no filter: it reads every upgrade record, the replaced payload first and its replacement
// second.
int pembGetUpgradedPayloadsKeysAndValues(PembSession* session, const char*** pairs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(pairs), &store)) return code;
  return store->queryList(pairs,
                          "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads");
}

// Reads in one direction: `payloadID` declares, and the result lists the payloads it names.
// ListDeclaring reads the other way, and pembSetInstallState needs both to find a conflict
// whichever side declared it. A type of -1 or 3 fails before the query.
int pembGetPayloadConstraint(PembSession* session, const char* payloadID, int type,
                             const char*** payloadIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, payloadIDs) && type >= 0 && type <= 2;
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryList(payloadIDs,
                          "SELECT payloadIDb FROM dorv_payload_constraint WHERE payloadID = '%q' "
                          "AND constraintType = %d",
                          payloadID, type);
}

// The membership readers take a state filter; PEMB_STATE_ANY, passed as the
// first "%d" of "(%d = 4 OR installState = %d)", selects every state.

int pembGetCollectionPayloads(PembSession* session, int state, const char* collectionID,
                              const char*** payloadIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(collectionID, payloadIDs) && IsStateFilter(state);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  // State 1 gives (1 = 4 OR installState = 1), so only rows in state 1 match; state 4 makes the
  // first half true for every row. The 4 is written into the SQL of four readers and must change
  // with PEMB_STATE_ANY. WriteMembership sets tsInstalled at each state write, so the order
  // follows the latest write, oldest first.
  return store->queryList(payloadIDs,
                          "SELECT payloadID FROM dorv_collection_payload WHERE collectionID = '%q' "
                          "AND (%d = 4 OR installState = %d) ORDER BY tsInstalled",
                          collectionID, state, state);
}

// FindInstalled asks this with PEMB_STATE_INSTALLED to learn whether a payload is installed
// anywhere, and reads only the returned code, not the list. If an empty result came back as
// PEMB_OK, every payload would count as installed.
int pembGetPayloadCollections(PembSession* session, int state, const char* payloadID,
                              const char*** collectionIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, collectionIDs) && IsStateFilter(state);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryList(collectionIDs,
                          "SELECT collectionID FROM dorv_collection_payload WHERE payloadID = '%q' "
                          "AND (%d = 4 OR installState = %d) ORDER BY tsInstalled",
                          payloadID, state, state);
}

int pembGetPayloadCollectionsAcrossUpgrades(PembSession* session, int state,
                                            const char* payloadID,
                                            const char*** collectionIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, collectionIDs) && IsStateFilter(state);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  // Replaced payloads are looked up one step back. With records A to C and B to C, asking for C
  // finds the collections of A, B and C; were A still recorded to B, its collections would be
  // missed, so this relies on collapsed chains. A collection that holds both A and C is listed
  // twice.
  return store->queryList(collectionIDs,
                          "SELECT collectionID FROM dorv_collection_payload WHERE "
                          "(payloadID = '%q' OR payloadID IN (SELECT payloadIDOriginal FROM "
                          "upgraded_payloads WHERE payloadIDUpgraded = '%q')) AND "
                          "(%d = 4 OR installState = %d) ORDER BY tsInstalled",
                          payloadID, payloadID, state, state);
}

// A payload in several collections is listed once, at its earliest
// membership.
int pembGetPayloads(PembSession* session, int state, const char*** payloadIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadIDs) && IsStateFilter(state);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  // The WHERE runs before the grouping, so min(tsInstalled) sees only memberships in the asked
  // state. A payload in state 0 at time 100 in one collection and in state 1 at time 200 in
  // another sorts at 200 for state 1, and at 100 for PEMB_STATE_ANY.
  return store->queryList(payloadIDs,
                          "SELECT payloadID FROM dorv_collection_payload WHERE "
                          "(%d = 4 OR installState = %d) GROUP BY payloadID ORDER BY min(tsInstalled)",
                          state, state);
}

int pembGetCollections(PembSession* session, const char*** collectionIDs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionIDs), &store)) return code;
  // Reads the collections' own table, so a collection without payloads is listed too.
  return store->queryList(collectionIDs,
                          "SELECT collectionID FROM dorv_collection ORDER BY tsInstalled");
}

}  // extern "C"
