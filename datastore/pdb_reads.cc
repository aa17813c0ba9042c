// Readers of the payload database.

#include "datastore/pdb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

namespace {

// The dependency types the readers accept: 0 to 7 but 2 ("Requires").
bool IsReadableDependencyType(int type) { return type >= 0 && type <= 7 && type != 2; }

}  // namespace

extern "C" {

// The key of payload_data is payload, domain and key together, so at most one row can match.
int pdbGetPayloadData(PembSession* session, const char* payloadID, int domain, const char* key,
                      const char** value) {
  PembiDataStore* store;
  // The output pointer is checked along with the inputs, and store is used only once the check has
  // returned zero.
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, key, value), &store)) {
    return code;
  }
  // The %q conversion doubles single quotes but does not add the outer ones, so the quotes in the
  // format must stay: the key a'b becomes 'a''b'. The domain column is TEXT, so SQLite turns the
  // bare number into text before comparing: domain 2 matches a stored '2' but not '02'.
  return store->querySingle(
      value, "SELECT value FROM payload_data WHERE PayloadID = '%q' AND domain = %d AND key = '%q'",
      payloadID, domain, key);
}

// FindInstalled in the install code builds on this lookup and passes its failure codes on. After a
// failed lookup the state is set to 0, so a caller must look at the code to tell that from a
// stored 0. When the argument check fails, the state is not written here.
int pdbGetInstallState(PembSession* session, const char* payloadID, int* state) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, state), &store)) return code;
  const char* text = nullptr;
  int code = store->querySingle(&text, "SELECT installState FROM payloads WHERE PayloadID = '%q'",
                                payloadID);
  *state = code == PEMB_OK ? kelvu::datastore::pembiTextToInt(text) : 0;
  return code;
}

// Fills the record only after the whole row has been read, so a failure leaves the caller's record
// as it was.
int pdbGetPayload(PembSession* session, const char* payloadID, PdbPayloadRecord* record) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, record), &store)) {
    return code;
  }
  // Starts out uninitialized, so no element may be used before pembiReadRecord has succeeded.
  const char* fields[7];
  // The order of the selected columns is the order of the fields below, with the two numbers at
  // positions 5 and 6. A new column needs a change to the array size, the count of 7, the select
  // and the record together.
  int code = kelvu::datastore::pembiReadRecord(
      store, 7, fields,
      "SELECT payloadID, productFamily, productName, version, signature, installState, "
      "installTime FROM payloads WHERE PayloadID = '%q'",
      payloadID);
  if (code != PEMB_OK) return code;
  *record = PdbPayloadRecord{fields[0],
                             fields[1],
                             fields[2],
                             fields[3],
                             fields[4],
                             kelvu::datastore::pembiTextToInt(fields[5]),
                             kelvu::datastore::pembiTextToInt(fields[6])};
  return PEMB_OK;
}

// State PEMB_STATE_ANY, passed as the first "%d" of "(%d = 4 OR ...)",
// selects every payload.
int pdbGetPayloads(PembSession* session, int state, const char*** payloadIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadIDs) && state >= 0 && state <= PEMB_STATE_ANY;
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  // State 1 gives (1 = 4 OR installState = 1), which filters, while state 4 gives (4 = 4 OR
  // installState = 4), which is true for every row. Payloads without an install time come first,
  // as SQLite sorts nulls lowest. WriteState sets the time on uninstalling too, so the order
  // follows the last state change and not just installs.
  return store->queryList(payloadIDs,
                          "SELECT PayloadID FROM payloads WHERE (%d = 4 OR installState = %d) "
                          "ORDER BY installTime",
                          state, state);
}

// No order is asked for, so the keys may come in any sequence.
int pdbGetPayloadDataKeys(PembSession* session, const char* payloadID, int domain,
                          const char*** keys) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, keys), &store)) return code;
  return store->queryList(keys, "SELECT key FROM payload_data WHERE PayloadID = '%q' AND domain = %d",
                          payloadID, domain);
}

// Key and value come from one query, which saves a pdbGetPayloadData call for each key and keeps a
// value with its own key.
int pdbGetPayloadDataKeysAndValues(PembSession* session, const char* payloadID, int domain,
                                   const char*** pairs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, pairs), &store)) return code;
  return store->queryList(
      pairs, "SELECT key, value FROM payload_data WHERE PayloadID = '%q' AND domain = %d",
      payloadID, domain);
}

// Lists what the payload itself declares. The table's key is the pair of payloads, so a pair has
// one type and an ID appears at most once in the result.
int pdbGetPayloadDependency(PembSession* session, const char* payloadID, int type,
                            const char*** payloadIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, payloadIDs) && IsReadableDependencyType(type);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryList(payloadIDs,
                          "SELECT PayloadIDb FROM dependencies WHERE PayloadID = '%q' AND type = %d",
                          payloadID, type);
}

// The same table read from the other side: for a row (A, B, 1), the forward reader given A and
// type 1 lists B, and this one given B lists A. PayloadIDb is not checked by the triggers, so this
// can find declarations about a payload that is not stored.
int pdbGetPayloadDependencyReverse(PembSession* session, const char* payloadIDb, int type,
                                   const char*** payloadIDs) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadIDb, payloadIDs) && IsReadableDependencyType(type);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryList(payloadIDs,
                          "SELECT PayloadID FROM dependencies WHERE PayloadIDb = '%q' AND type = %d",
                          payloadIDb, type);
}

// The replaced payload comes first and its replacement second: when B upgrades A, the row is (A,
// B).
int pdbGetUpgradedPayloadsKeysAndValues(PembSession* session, const char*** pairs) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(pairs), &store)) return code;
  return store->queryList(pairs,
                          "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads");
}

// The table has no key, so equal triples can occur more than once.
int pdbGetUserAction(PembSession* session, const char*** triples) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(triples), &store)) return code;
  return store->queryList(triples, "SELECT product_id, actor, time_action FROM user_actions");
}

// The product ID is compared exactly, including case, as the column has SQLite's default
// collation.
int pdbGetUserActionForProductID(PembSession* session, const char* productID,
                                 const char*** triples) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, triples), &store)) {
    return code;
  }
  return store->queryList(
      triples, "SELECT product_id, actor, time_action FROM user_actions WHERE product_id = '%q'",
      productID);
}

}  // extern "C"
