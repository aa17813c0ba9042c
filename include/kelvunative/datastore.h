#ifndef KELVUNATIVE_DATASTORE_H_
#define KELVUNATIVE_DATASTORE_H_

// The installation data stores: SQLite databases below
// "<Application Support>/Tavrin" reached through plain C functions grouped in
// families by prefix.
//
// Common rules of every family:
// - Every function returns a PembResultCode.
// - A null session or a null required pointer gives PEMB_INVALID_ARGUMENT
//   before anything else is done; a session without a database gives
//   PEMB_NO_DATABASE.
// - Strings, lists and records handed out belong to the session: they stay
//   valid until the session is closed and are freed then. Callers never free
//   or modify them. A list is an array of strings ended by a null entry; a
//   list of pairs (or triples) holds two (three) entries per row, and a null
//   column value appears as a null entry, which ends the list where it stands.
// - A write outside a transaction begins one; nothing is stored until the
//   session's commit or close, and its rollback discards it.
// - A session belongs to one thread at a time. Other sessions, in this or
//   other processes, are held off by SQLite's locking for up to 2000 ms, after
//   which the call gives PEMB_BUSY.

#include <time.h>

#include "kelvunative/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of every data-store function.
enum PembResultCode {
  PEMB_OK = 0,
  // The database cannot be opened, or a step failed.
  PEMB_FAILED = 1,
  PEMB_NO_MEMORY = 3,
  // Input/output failure, a corrupt file or one that is not a database, a
  // folder that cannot be made, a file that cannot be copied.
  PEMB_IO_ERROR = 4,
  // A schema version is missing, or a database is lost while its backup
  // exists.
  PEMB_SCHEMA_MISSING = 5,
  // A constraint or a check of the schema refused the write.
  PEMB_CONSTRAINT = 6,
  PEMB_NOT_FOUND = 8,
  PEMB_NO_DATABASE = 9,
  PEMB_INVALID_ARGUMENT = 10,
  PEMB_ACCESS_DENIED = 11,
  // Any other database error, for example a missing table.
  PEMB_DATABASE_ERROR = 12,
  // The file was written by a newer, incompatible version of the store.
  PEMB_INCOMPATIBLE_SCHEMA = 13,
  PEMB_BUSY = 14,
  // A payload that conflicts with the one being installed is installed.
  PEMB_INSTALL_CONFLICT = 16
};

// The handle of one open database; ended by its family's close function.
typedef struct PembSession PembSession;

// ---- Payload-and-collection store ("pemb/pemb.db") ----------------------

// Install states of a payload in a collection. The readers also accept 1 and
// 3 as filters, and PEMB_STATE_ANY for every state.
enum PembInstallState {
  PEMB_STATE_NOT_INSTALLED = 0,
  PEMB_STATE_INSTALLED = 2,
  PEMB_STATE_ANY = 4
};

// Constraint types between payloads (A, type, B).
enum PembConstraintType {
  PEMB_CONSTRAINT_CONFLICTS = 0,   // A conflicts with B
  PEMB_CONSTRAINT_UPGRADES = 1     // A upgrades B
};

typedef struct PembCollectionRecord {
  const char* collectionID;
  const char* collectionPayloadID;
  int tsInstalled;  // seconds since the Unix epoch; 0 when not stored
  int tsModified;
} PembCollectionRecord;

// Opens the store, creating its folder, file and schema and upgrading an
// older file. On failure *session is null.
KELVU_EXPORT int pembOpenSession(PembSession** session);
// PEMB_NOT_FOUND, leaving *session untouched, when the file does not exist;
// otherwise pembOpenSession.
KELVU_EXPORT int pembOpenSessionNoCreate(PembSession** session);
// Commits, then refreshes the backup (whose failure is not reported).
KELVU_EXPORT int pembSessionCommit(PembSession* session);
KELVU_EXPORT int pembSessionRollback(PembSession* session);
// Commits as pembSessionCommit does, closes and frees the session, which is
// dead afterwards even when the result is not PEMB_OK. A commit that fails is
// reported with its code, and its writes are discarded.
KELVU_EXPORT int pembCloseSession(PembSession* session);

// Copies the store's file to "backup/pemb.db"; the previous backup is
// replaced only by a complete copy.
KELVU_EXPORT int pembBackup(void);
// PEMB_SCHEMA_MISSING when the store's file is missing and its backup exists;
// otherwise PEMB_OK.
KELVU_EXPORT int pembVerifyIntegrity(void);
KELVU_EXPORT int pembGetLastModTime(time_t* modTime);

// Readers. Lists and single values come back through the last argument;
// PEMB_NOT_FOUND means no row (an empty list, or a null value).
KELVU_EXPORT int pembGetPayloadData(PembSession* session, const char* payloadID,
                                    int domain, const char* key,
                                    const char** value);
KELVU_EXPORT int pembGetCollectionData(PembSession* session,
                                       const char* collectionID, int domain,
                                       const char* key, const char** value);
// *state is 0 whenever the state cannot be read.
KELVU_EXPORT int pembGetInstallState(PembSession* session,
                                     const char* collectionID,
                                     const char* payloadID, int* state);
// record: payloadID, productFamily, productName, version, signature.
KELVU_EXPORT int pembGetPayload(PembSession* session, const char* payloadID,
                                const char* record[5]);
KELVU_EXPORT int pembGetCollection(PembSession* session,
                                   const char* collectionID,
                                   PembCollectionRecord* record);
KELVU_EXPORT int pembGetPayloadDataKeys(PembSession* session,
                                        const char* payloadID, int domain,
                                        const char*** keys);
// Pairs: key, value.
KELVU_EXPORT int pembGetPayloadDataKeysAndValues(PembSession* session,
                                                 const char* payloadID,
                                                 int domain,
                                                 const char*** pairs);
KELVU_EXPORT int pembGetCollectionDataKeys(PembSession* session,
                                           const char* collectionID, int domain,
                                           const char*** keys);
// Pairs: key, value.
KELVU_EXPORT int pembGetCollectionDataKeysAndValues(PembSession* session,
                                                    const char* collectionID,
                                                    int domain,
                                                    const char*** pairs);
// Pairs: original payload, the payload that replaced it.
KELVU_EXPORT int pembGetUpgradedPayloadsKeysAndValues(PembSession* session,
                                                      const char*** pairs);
// The payloads towards which payloadID has a constraint of type 0 to 2.
KELVU_EXPORT int pembGetPayloadConstraint(PembSession* session,
                                          const char* payloadID, int type,
                                          const char*** payloadIDs);
// state: 0 to 3, or PEMB_STATE_ANY. Ordered by the time of the membership,
// except for PEMB_STATE_ANY.
KELVU_EXPORT int pembGetCollectionPayloads(PembSession* session, int state,
                                           const char* collectionID,
                                           const char*** payloadIDs);
KELVU_EXPORT int pembGetPayloadCollections(PembSession* session, int state,
                                           const char* payloadID,
                                           const char*** collectionIDs);
// The collections of payloadID and of every payload it replaced.
KELVU_EXPORT int pembGetPayloadCollectionsAcrossUpgrades(
    PembSession* session, int state, const char* payloadID,
    const char*** collectionIDs);
// Each payload that has a membership in the state once, the earliest first.
KELVU_EXPORT int pembGetPayloads(PembSession* session, int state,
                                 const char*** payloadIDs);
KELVU_EXPORT int pembGetCollections(PembSession* session,
                                    const char*** collectionIDs);

// Writers. The data writers refuse the domains 0 and 5.

// A null value deletes the key.
KELVU_EXPORT int pembSetPayloadData(PembSession* session, const char* payloadID,
                                    int domain, const char* key,
                                    const char* value);
KELVU_EXPORT int pembSetCollectionData(PembSession* session,
                                       const char* collectionID, int domain,
                                       const char* key, const char* value);
KELVU_EXPORT int pembRemovePayloadData(PembSession* session,
                                       const char* payloadID, int domain,
                                       const char* key);
KELVU_EXPORT int pembRemoveCollectionData(PembSession* session,
                                          const char* collectionID, int domain,
                                          const char* key);
KELVU_EXPORT int pembRemovePayloadDomainData(PembSession* session,
                                             const char* payloadID, int domain);
KELVU_EXPORT int pembRemoveCollectionDomainData(PembSession* session,
                                                const char* collectionID,
                                                int domain);
KELVU_EXPORT int pembAddPayloadConstraint(PembSession* session,
                                          const char* payloadID, int type,
                                          const char* payloadIDb);
// A null payloadIDb removes every constraint of that type.
KELVU_EXPORT int pembRemovePayloadConstraint(PembSession* session,
                                             const char* payloadID, int type,
                                             const char* payloadIDb);
// Adds the collection, or gives an existing one its new payload.
KELVU_EXPORT int pembAddCollection(PembSession* session,
                                   const char* collectionID,
                                   const char* collectionPayloadID);
// Stores the payload, its membership in the collection (not installed) and
// its constraints. The lists are null-terminated; a null list is empty.
KELVU_EXPORT int pembAddPayload(PembSession* session, const char* collectionID,
                                const char* payloadID,
                                const char* productFamily,
                                const char* productName, const char* version,
                                const char* signature, const char** conflicts,
                                const char** upgrades);
// Removes the payload and every payload recorded as replaced by it.
KELVU_EXPORT int pembRemovePayload(PembSession* session, const char* payloadID);
// Removes the collection and the payloads that only it held.
KELVU_EXPORT int pembRemoveCollection(PembSession* session,
                                      const char* collectionID);
// state: PEMB_STATE_NOT_INSTALLED or PEMB_STATE_INSTALLED. Installing gives
// PEMB_INSTALL_CONFLICT, writing nothing, when a conflicting payload is
// installed, and records the upgrades between the payload and others.
KELVU_EXPORT int pembSetInstallState(PembSession* session,
                                     const char* collectionID,
                                     const char* payloadID, int state);

// ---- Media databases ("pemb/Media_db.db" and a medium's "Media_db.db") --

typedef struct MdbDependencyRecord {
  const char* PayloadID;
  const char* PayloadIDb;
  const char* product_family;
  const char* product_name;
  const char* type;
  const char* version;
} MdbDependencyRecord;

// The local media database; a missing file is created empty.
KELVU_EXPORT int mdbOpenSession(PembSession** session);
// PEMB_NOT_FOUND, leaving *session untouched, when the local file does not
// exist; otherwise mdbOpenSession.
KELVU_EXPORT int mdbOpenSessionNoCreate(PembSession** session);
// The media database of a medium's folder, opened read-only; PEMB_FAILED when
// the folder does not exist, PEMB_NOT_FOUND when it holds no database.
KELVU_EXPORT int mdbOpenSessionWithPath(PembSession** session,
                                        const char* folder);
KELVU_EXPORT int mdbSessionCommit(PembSession* session);
KELVU_EXPORT int mdbSessionRollback(PembSession* session);
// Commits, closes and frees the session; a failed commit is reported.
KELVU_EXPORT int mdbCloseSession(PembSession* session);

// record: ProductID, group_name, group_family, display_name.
KELVU_EXPORT int mdbGetProduct(PembSession* session, const char* productID,
                               const char* record[4]);
// record: PayloadID, payload_name, payload_family, payload_version,
// payload_type.
KELVU_EXPORT int mdbGetPayload(PembSession* session, const char* payloadID,
                               const char* record[5]);
// An array of one record per dependency, ended by an all-null record.
KELVU_EXPORT int mdbGetDependencyDataEx(PembSession* session,
                                        const char* payloadID,
                                        MdbDependencyRecord** records);
// Pairs: PayloadIDb, type.
KELVU_EXPORT int mdbGetDependencyData(PembSession* session,
                                      const char* payloadID,
                                      const char*** pairs);
KELVU_EXPORT int mdbGetDependencyPayloadListOfType(PembSession* session,
                                                   const char* payloadID,
                                                   const char* type,
                                                   const char*** payloadIDs);
KELVU_EXPORT int mdbGetProductIDList(PembSession* session,
                                     const char*** productIDs);
KELVU_EXPORT int mdbGetProductPayloads(PembSession* session,
                                       const char* productID,
                                       const char*** payloadIDs);
KELVU_EXPORT int mdbGetPayloadIDList(PembSession* session, int domain,
                                     const char* key, const char* value,
                                     const char*** payloadIDs);
KELVU_EXPORT int mdbGetPayloadID(PembSession* session, int domain,
                                 const char* key, const char* value,
                                 const char** payloadID);
KELVU_EXPORT int mdbGetPayloadData(PembSession* session, const char* payloadID,
                                   int domain, const char* key,
                                   const char** value);
KELVU_EXPORT int mdbGetEulaLanguageList(PembSession* session,
                                        const char* productID,
                                        const char*** langCodes);
KELVU_EXPORT int mdbGetEulaData(PembSession* session, const char* productID,
                                const char* langCode, const char** eula);
KELVU_EXPORT int mdbGetBrandingData(PembSession* session, const char* productID,
                                    const char* resourceType,
                                    const char** data);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELVUNATIVE_DATASTORE_H_
