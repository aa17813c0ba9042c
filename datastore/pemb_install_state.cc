// The install state of a payload in a collection, with the conflict and
// upgrade rules that installing a payload applies.

#include <cstring>

#include "datastore/pemb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

namespace {

// A payload's constraints that name the payload itself are ignored: it can
// neither conflict with nor replace itself.
bool IsSelf(const char* other, const char* payloadID) {
  return std::strcmp(other, payloadID) == 0;
}

// PEMB_OK when `payloadID` is installed in some collection, PEMB_NOT_FOUND
// when it is installed nowhere, else the failure of the lookup.
int FindInstalled(PembSession* session, const char* payloadID) {
  const char** collections;
  return pembGetPayloadCollections(session, PEMB_STATE_INSTALLED, payloadID, &collections);
}

// The outcome of listing payloads: PEMB_OK with the list, PEMB_NOT_FOUND
// for none (an empty list), else the failure.
int ListOrNone(int code) { return code == PEMB_NOT_FOUND ? PEMB_OK : code; }

// PEMB_INSTALL_CONFLICT when a payload of `others` (but `payloadID`) is
// installed anywhere, else PEMB_OK or the failure of a lookup.
int CheckConflicts(PembSession* session, const char* payloadID, const char** others) {
  for (; *others != nullptr; ++others) {
    if (IsSelf(*others, payloadID)) continue;
    int code = FindInstalled(session, *others);
    if (code == PEMB_OK) return PEMB_INSTALL_CONFLICT;
    if (code != PEMB_NOT_FOUND) return code;
  }
  return PEMB_OK;
}

// Lists the payloads that declare a constraint of `type` towards
// `payloadID`; none is an empty list and PEMB_OK.
int ListDeclaring(PembiDataStore* store, const char* payloadID, int type, const char*** list) {
  return ListOrNone(store->queryList(
      list,
      "SELECT payloadID FROM dorv_payload_constraint WHERE payloadIDb = '%q' AND "
      "constraintType = %d",
      payloadID, type));
}

int RecordUpgrade(PembiDataStore* store, const char* original, const char* upgrade) {
  return store->queryNR(
      "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) "
      "VALUES ('%q', '%q')",
      original, upgrade);
}

// Records `payloadID` as replaced by the first payload that declares to
// upgrade it and is installed.
int RecordInstalledUpgrader(PembSession* session, PembiDataStore* store, const char* payloadID) {
  const char** upgraders;
  int code = ListDeclaring(store, payloadID, PEMB_CONSTRAINT_UPGRADES, &upgraders);
  for (; code == PEMB_OK && *upgraders != nullptr; ++upgraders) {
    if (IsSelf(*upgraders, payloadID)) continue;
    int found = FindInstalled(session, *upgraders);
    if (found == PEMB_OK) return RecordUpgrade(store, payloadID, *upgraders);
    if (found != PEMB_NOT_FOUND) return found;
  }
  return code;
}

// Makes `payloadID` the replacement of each payload that it declares to
// upgrade: records naming such a payload name `payloadID` instead, and an
// installed one is recorded as replaced and loses its payload data.
int ReplaceUpgradedPayloads(PembSession* session, PembiDataStore* store, const char* payloadID) {
  const char** upgraded;
  int code = ListOrNone(
      pembGetPayloadConstraint(session, payloadID, PEMB_CONSTRAINT_UPGRADES, &upgraded));
  for (; code == PEMB_OK && *upgraded != nullptr; ++upgraded) {
    const char* older = *upgraded;
    if (IsSelf(older, payloadID)) continue;
    code = store->queryNR(
        "UPDATE upgraded_payloads SET payloadIDUpgraded = '%q' WHERE payloadIDUpgraded = '%q'",
        payloadID, older);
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
  if (code == PEMB_OK) code = CheckConflicts(session, payloadID, others);
  if (code == PEMB_OK) {
    code = ListOrNone(
        pembGetPayloadConstraint(session, payloadID, PEMB_CONSTRAINT_CONFLICTS, &others));
  }
  if (code == PEMB_OK) code = CheckConflicts(session, payloadID, others);
  if (code == PEMB_OK) code = RecordInstalledUpgrader(session, store, payloadID);
  if (code == PEMB_OK) code = ReplaceUpgradedPayloads(session, store, payloadID);
  if (code != PEMB_OK) return code;
  return WriteMembership(store, collectionID, payloadID, state);
}

}  // extern "C"
