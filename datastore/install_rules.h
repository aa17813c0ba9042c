#ifndef KELVU_DATASTORE_INSTALL_RULES_H_
#define KELVU_DATASTORE_INSTALL_RULES_H_

#include <cstring>

#include "datastore/session.h"
#include "datastore/store.h"
#include "kelvunative/datastore.h"

// Helpers of the payload stores' writers and install-state rules.
namespace kelvu::datastore {

// A payload's conflicts and upgrades that name the payload itself are
// ignored: it can neither conflict with nor replace itself.
inline bool pembiIsSelf(const char* other, const char* payloadID) {
  return std::strcmp(other, payloadID) == 0;
}

// The outcome of listing payloads: PEMB_OK with the list, also for none
// (PEMB_NOT_FOUND, an empty list); else the failure.
inline int pembiListOrNone(int code) { return code == PEMB_NOT_FOUND ? PEMB_OK : code; }

// Whether a payload is installed: PEMB_OK when it is, PEMB_NOT_FOUND when
// it is not, else the failure of the lookup.
using PembiInstalledLookup = int (*)(PembSession* session, const char* payloadID);

// The first of the null-terminated `candidates`, `payloadID` itself left
// out, that `isInstalled` finds installed: PEMB_OK with *found set,
// PEMB_NOT_FOUND when none is, else the failure of a lookup.
inline int pembiFirstInstalled(PembSession* session, PembiInstalledLookup isInstalled,
                               const char* payloadID, const char** candidates,
                               const char** found) {
  for (; *candidates != nullptr; ++candidates) {
    if (pembiIsSelf(*candidates, payloadID)) continue;
    int code = isInstalled(session, *candidates);
    if (code == PEMB_OK) {
      *found = *candidates;
      return PEMB_OK;
    }
    if (code != PEMB_NOT_FOUND) return code;
  }
  return PEMB_NOT_FOUND;
}

// PEMB_INSTALL_CONFLICT when one of `others` (but `payloadID`) is
// installed, else PEMB_OK or the failure of a lookup.
inline int pembiCheckConflicts(PembSession* session, PembiInstalledLookup isInstalled,
                               const char* payloadID, const char** others) {
  const char* installed;
  int code = pembiFirstInstalled(session, isInstalled, payloadID, others, &installed);
  if (code == PEMB_OK) return PEMB_INSTALL_CONFLICT;
  return code == PEMB_NOT_FOUND ? PEMB_OK : code;
}

// Deletes the records of `payloadID`, and of the payload now recorded as
// its replacement, as replaced by themselves: the only ones that a write of
// `payloadID`'s record, or re-pointing to `payloadID` the records that name
// another payload, can make. Re-pointing makes (P, P) when the payload
// re-pointed from had replaced P, and (Z, Z) when P's replacement Z had
// been replaced by that payload.
inline int pembiDropSelfReplacements(PembiDataStore* store, const char* payloadID) {
  return store->queryNR(
      "DELETE FROM upgraded_payloads WHERE payloadIDOriginal = payloadIDUpgraded AND "
      "payloadIDOriginal IN ('%q', (SELECT payloadIDUpgraded FROM upgraded_payloads "
      "WHERE payloadIDOriginal = '%q'))",
      payloadID, payloadID);
}

// Runs the write `format` with the arguments (payloadID, other, type) for
// each `other` of the null-terminated `others`, a null list being empty; the
// first failure is the result.
inline int pembiWriteEach(PembiDataStore* store, const char* format, const char* payloadID,
                          const char** others, int type) {
  for (; others != nullptr && *others != nullptr; ++others) {
    int code = store->queryNR(format, payloadID, *others, type);
    if (code != PEMB_OK) return code;
  }
  return PEMB_OK;
}

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_INSTALL_RULES_H_
