// The install state of a payload in the payload database, with the conflict
// and upgrade rules that installing a payload applies.

#include "datastore/install_rules.h"
#include "datastore/pdb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::pembiCheckConflicts;
using kelvu::datastore::pembiDropSelfReplacements;
using kelvu::datastore::pembiFirstInstalled;
using kelvu::datastore::pembiListOrNone;
using kelvu::datastore::PembiDataStore;

namespace {

// PEMB_OK when `payloadID` is stored in a state other than 0,
// PEMB_NOT_FOUND when it is not installed or not stored, else the failure of
// the lookup.
int FindInstalled(PembSession* session, const char* payloadID) {
  int state = 0;
  int code = pdbGetInstallState(session, payloadID, &state);
  if (code != PEMB_OK) return code;
  return state != PEMB_STATE_NOT_INSTALLED ? PEMB_OK : PEMB_NOT_FOUND;
}

// Records `payloadID` as replaced by the first payload that declares to
// upgrade it and is installed.
int RecordInstalledUpgrader(PembSession* session, PembiDataStore* store, const char* payloadID) {
  const char** upgraders;
  int code = pembiListOrNone(
      pdbGetPayloadDependencyReverse(session, payloadID, PDB_DEPENDENCY_UPGRADES, &upgraders));
  if (code != PEMB_OK) return code;
  const char* upgrader;
  code = pembiFirstInstalled(session, FindInstalled, payloadID, upgraders, &upgrader);
  if (code != PEMB_OK) return pembiListOrNone(code);
  return store->queryNR(
      "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) "
      "VALUES ('%q', '%q')",
      payloadID, upgrader);
}

// Makes `payloadID` the replacement of what each payload that it declares to
// upgrade replaced. An original already recorded as replaced by `payloadID`
// too keeps that one record; `payloadID` itself is never recorded as
// replaced by itself.
int TakeOverUpgradeRecords(PembSession* session, PembiDataStore* store, const char* payloadID) {
  const char** upgraded;
  int code = pembiListOrNone(
      pdbGetPayloadDependency(session, payloadID, PDB_DEPENDENCY_UPGRADES, &upgraded));
  for (; code == PEMB_OK && *upgraded != nullptr; ++upgraded) {
    code = store->queryNR(
        "UPDATE OR REPLACE upgraded_payloads SET payloadIDUpgraded = '%q' "
        "WHERE payloadIDUpgraded = '%q'",
        payloadID, *upgraded);
    if (code == PEMB_OK) code = pembiDropSelfReplacements(store, payloadID);
  }
  return code;
}

int WriteState(PembiDataStore* store, const char* payloadID, int state) {
  return store->queryNR(
      "UPDATE payloads SET installState = %d, installTime = %ld WHERE PayloadID = '%q'", state,
      kelvu::datastore::pembiNow(), payloadID);
}

}  // namespace

extern "C" {

// Installing checks, before writing anything, that no payload that declares
// a conflict with the payload, and none that it declares a conflict with, is
// installed. It then records upgrades, and last writes the state. A failure
// after the checks leaves the writes made so far pending in the session's
// transaction.
int pdbSetInstallState(PembSession* session, const char* payloadID, int state) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID) &&
               (state == PEMB_STATE_NOT_INSTALLED || state == PEMB_STATE_INSTALLED);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  if (state == PEMB_STATE_NOT_INSTALLED) return WriteState(store, payloadID, state);
  const char** others;
  int code = pembiListOrNone(
      pdbGetPayloadDependencyReverse(session, payloadID, PDB_DEPENDENCY_CONFLICTS, &others));
  if (code == PEMB_OK) code = pembiCheckConflicts(session, FindInstalled, payloadID, others);
  if (code == PEMB_OK) {
    code = pembiListOrNone(
        pdbGetPayloadDependency(session, payloadID, PDB_DEPENDENCY_CONFLICTS, &others));
  }
  if (code == PEMB_OK) code = pembiCheckConflicts(session, FindInstalled, payloadID, others);
  if (code == PEMB_OK) code = RecordInstalledUpgrader(session, store, payloadID);
  if (code == PEMB_OK) code = TakeOverUpgradeRecords(session, store, payloadID);
  if (code != PEMB_OK) return code;
  return WriteState(store, payloadID, state);
}

}  // extern "C"
