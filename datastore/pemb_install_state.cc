// The install state of a payload in a collection, with the conflict and
// upgrade rules that installing a payload applies.

#include "datastore/install_rules.h"
#include "datastore/pemb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::pembiCheckConflicts;
using kelvu::datastore::pembiDropSelfReplacements;
using kelvu::datastore::pembiFirstInstalled;
using kelvu::datastore::pembiIsSelf;
using kelvu::datastore::pembiListOrNone;
using kelvu::datastore::PembiDataStore;

namespace {

// PEMB_OK when `payloadID` is installed in some collection, PEMB_NOT_FOUND
// when it is installed nowhere, else the failure of the lookup.
int FindInstalled(PembSession* session, const char* payloadID) {
  const char** collections;
  return pembGetPayloadCollections(session, PEMB_STATE_INSTALLED, payloadID, &collections);
}

// Lists the payloads that declare a constraint of `type` towards
// `payloadID`; none is an empty list and PEMB_OK.
int ListDeclaring(PembiDataStore* store, const char* payloadID, int type, const char*** list) {
  return pembiListOrNone(store->queryList(
      list,
      "SELECT payloadID FROM dorv_payload_constraint WHERE payloadIDb = '%q' AND "
      "constraintType = %d",
      payloadID, type));
}

// Records `original` as replaced by `upgrade`. The schema's triggers move
// the record on along `upgrade`'s own record, which can lead back to
// `original`; such a record is dropped.
int RecordUpgrade(PembiDataStore* store, const char* original, const char* upgrade) {
  int code = store->queryNR(
      "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) "
      "VALUES ('%q', '%q')",
      original, upgrade);
  return code == PEMB_OK ? pembiDropSelfReplacements(store, original) : code;
}

// Records `payloadID` as replaced by the first payload that declares to
// upgrade it and is installed.
int RecordInstalledUpgrader(PembSession* session, PembiDataStore* store, const char* payloadID) {
  const char** upgraders;
  int code = ListDeclaring(store, payloadID, PEMB_CONSTRAINT_UPGRADES, &upgraders);
  if (code != PEMB_OK) return code;
  const char* upgrader;
  code = pembiFirstInstalled(session, FindInstalled, payloadID, upgraders, &upgrader);
  if (code == PEMB_OK) return RecordUpgrade(store, payloadID, upgrader);
  return pembiListOrNone(code);
}

// Makes `payloadID` the replacement of each payload that it declares to
// upgrade: records naming such a payload name `payloadID` instead (but for
// any that would name a payload as replaced by itself), and an installed
// one is recorded as replaced and loses its payload data.
int ReplaceUpgradedPayloads(PembSession* session, PembiDataStore* store, const char* payloadID) {
  const char** upgraded;
  int code = pembiListOrNone(
      pembGetPayloadConstraint(session, payloadID, PEMB_CONSTRAINT_UPGRADES, &upgraded));
  for (; code == PEMB_OK && *upgraded != nullptr; ++upgraded) {
    const char* older = *upgraded;
    if (pembiIsSelf(older, payloadID)) continue;
    code = store->queryNR(
        "UPDATE upgraded_payloads SET payloadIDUpgraded = '%q' WHERE payloadIDUpgraded = '%q'",
        payloadID, older);
    if (code == PEMB_OK) code = pembiDropSelfReplacements(store, payloadID);
    if (code == PEMB_NOT_FOUND) {
      code = PEMB_OK;
      continue;
    }
    if (code != PEMB_OK) return code;
    int found = FindInstalled(session, older);
    if (found == PEMB_OK) {
      code = RecordUpgrade(store, older, payloadID);
      if (code == PEMB_OK) {
        code = store->queryNR("DELETE FROM payload_data WHERE payloadID = '%q'", older);
      }
    } else if (found != PEMB_NOT_FOUND) {
      code = found;
    }
  }
  return code;
}

int WriteMembership(PembiDataStore* store, const char* collectionID, const char* payloadID,
                    int state) {
  return store->queryNR(
      "INSERT OR REPLACE INTO dorv_collection_payload (collectionID, payloadID, installState, "
      "tsInstalled) VALUES ('%q', '%q', %d, %ld)",
      collectionID, payloadID, state, kelvu::datastore::pembiNow());
}

}  // namespace

extern "C" {

// Installing checks, before writing anything, that no payload that declares
// a conflict with the payload, and none that it declares a conflict with, is
// installed. It then records upgrades, and last writes the membership. A
// failure after the checks leaves the writes made so far pending in the
// session's transaction.
int pembSetInstallState(PembSession* session, const char* collectionID, const char* payloadID,
                        int state) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(collectionID, payloadID) &&
               (state == PEMB_STATE_NOT_INSTALLED || state == PEMB_STATE_INSTALLED);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  if (state == PEMB_STATE_NOT_INSTALLED) {
    return WriteMembership(store, collectionID, payloadID, state);
  }
  const char** others;
  int code = ListDeclaring(store, payloadID, PEMB_CONSTRAINT_CONFLICTS, &others);
  if (code == PEMB_OK) code = pembiCheckConflicts(session, FindInstalled, payloadID, others);
  if (code == PEMB_OK) {
    code = pembiListOrNone(
        pembGetPayloadConstraint(session, payloadID, PEMB_CONSTRAINT_CONFLICTS, &others));
  }
  if (code == PEMB_OK) code = pembiCheckConflicts(session, FindInstalled, payloadID, others);
  if (code == PEMB_OK) code = RecordInstalledUpgrader(session, store, payloadID);
  if (code == PEMB_OK) code = ReplaceUpgradedPayloads(session, store, payloadID);
  if (code != PEMB_OK) return code;
  return WriteMembership(store, collectionID, payloadID, state);
}

}  // extern "C"
