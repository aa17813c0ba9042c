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

// ---- Payload database ("pemb/pdb.db") -----------------------------------

// Payloads by themselves, with typed dependencies between them, upgrade
// records, key/value data and a log of user actions. Install states are those
// of PembInstallState: the writers set 0 and 2, the readers also filter by 1
// and 3 and by PEMB_STATE_ANY.

// Dependency types (A, type, B); the others, 2 to 7, are stored and read
// but given no meaning.
enum PdbDependencyType {
  PDB_DEPENDENCY_CONFLICTS = 0,  // A conflicts with B
  PDB_DEPENDENCY_UPGRADES = 1    // A upgrades B
};

typedef struct PdbPayloadRecord {
  const char* payloadID;
  const char* productFamily;
  const char* productName;
  const char* version;
  const char* signature;
  int installState;
  int installTime;  // seconds since the Unix epoch of the last add or change
} PdbPayloadRecord;

// Opens the database, creating its folder, file and schema. On failure
// *session is null.
KELVU_EXPORT int pdbOpenSession(PembSession** session);
// PEMB_NOT_FOUND, leaving *session untouched, when the file does not exist;
// otherwise pdbOpenSession.
KELVU_EXPORT int pdbOpenSessionNoCreate(PembSession** session);
// Commits, then refreshes the backup of the payload-and-collection store
// ("pemb.db"), whose failure is not reported.
KELVU_EXPORT int pdbSessionCommit(PembSession* session);
KELVU_EXPORT int pdbSessionRollback(PembSession* session);
// Commits as pdbSessionCommit does, closes and frees the session, which is
// dead afterwards even when the result is not PEMB_OK. A commit that fails is
// reported with its code, and its writes are discarded.
KELVU_EXPORT int pdbCloseSession(PembSession* session);

// Copies the database's file to "backup/pdb.db"; no other function does.
KELVU_EXPORT int pdbBackup(void);
// PEMB_SCHEMA_MISSING when the file is missing and its backup exists;
// otherwise PEMB_OK.
KELVU_EXPORT int pdbVerifyIntegrity(void);
KELVU_EXPORT int pdbGetLastModTime(time_t* modTime);

// Readers. PEMB_NOT_FOUND means no row (an empty list, or a null value).
KELVU_EXPORT int pdbGetPayloadData(PembSession* session, const char* payloadID,
                                   int domain, const char* key,
                                   const char** value);
// *state is 0 whenever the state cannot be read.
KELVU_EXPORT int pdbGetInstallState(PembSession* session,
                                    const char* payloadID, int* state);
KELVU_EXPORT int pdbGetPayload(PembSession* session, const char* payloadID,
                               PdbPayloadRecord* record);
// state: 0 to 3, or PEMB_STATE_ANY. Ordered by install time, earliest (and
// payloads without one) first.
KELVU_EXPORT int pdbGetPayloads(PembSession* session, int state,
                                const char*** payloadIDs);
KELVU_EXPORT int pdbGetPayloadDataKeys(PembSession* session,
                                       const char* payloadID, int domain,
                                       const char*** keys);
// Pairs: key, value.
KELVU_EXPORT int pdbGetPayloadDataKeysAndValues(PembSession* session,
                                                const char* payloadID,
                                                int domain,
                                                const char*** pairs);
// The payloads towards which payloadID has a dependency of the type; type 2
// and types outside 0 to 7 are refused.
KELVU_EXPORT int pdbGetPayloadDependency(PembSession* session,
                                         const char* payloadID, int type,
                                         const char*** payloadIDs);
// The payloads that have a dependency of the type towards payloadIDb; the
// same types as pdbGetPayloadDependency.
KELVU_EXPORT int pdbGetPayloadDependencyReverse(PembSession* session,
                                                const char* payloadIDb,
                                                int type,
                                                const char*** payloadIDs);
// Pairs: original payload, an upgrade that replaced it.
KELVU_EXPORT int pdbGetUpgradedPayloadsKeysAndValues(PembSession* session,
                                                     const char*** pairs);
// Triples: product id, actor, time (seconds since the Unix epoch, as text).
KELVU_EXPORT int pdbGetUserAction(PembSession* session, const char*** triples);
KELVU_EXPORT int pdbGetUserActionForProductID(PembSession* session,
                                              const char* productID,
                                              const char*** triples);

// Writers. Every domain and every dependency type is accepted.

// A null value deletes the key.
KELVU_EXPORT int pdbSetPayloadData(PembSession* session, const char* payloadID,
                                   int domain, const char* key,
                                   const char* value);
KELVU_EXPORT int pdbRemovePayloadData(PembSession* session,
                                      const char* payloadID, int domain,
                                      const char* key);
KELVU_EXPORT int pdbRemovePayloadDomainData(PembSession* session,
                                            const char* payloadID, int domain);
// payloadID has at most one type towards payloadIDb: another type replaces
// it.
KELVU_EXPORT int pdbAddPayloadDependency(PembSession* session,
                                         const char* payloadID, int type,
                                         const char* payloadIDb);
// A null payloadIDb removes every dependency of that type.
KELVU_EXPORT int pdbRemovePayloadDependency(PembSession* session,
                                            const char* payloadID, int type,
                                            const char* payloadIDb);
// Adds a row (product, actor, now); rows are never replaced.
KELVU_EXPORT int pdbSetUserAction(PembSession* session, const char* productID,
                                  const char* actor);
KELVU_EXPORT int pdbRemoveUserAction(PembSession* session,
                                     const char* productID);
// Adds or replaces the payload, not installed as of now, with its conflict
// and upgrade dependencies. A replaced payload keeps its dependencies, data
// and upgrade records. The lists are null-terminated; a null list is empty.
KELVU_EXPORT int pdbAddPayload(PembSession* session, const char* payloadID,
                               const char* productFamily,
                               const char* productName, const char* version,
                               const char* signature, const char** conflicts,
                               const char** upgrades);
// Removes the payload and every payload recorded as replaced by it.
KELVU_EXPORT int pdbRemovePayload(PembSession* session, const char* payloadID);
// state: PEMB_STATE_NOT_INSTALLED or PEMB_STATE_INSTALLED. Installing gives
// PEMB_INSTALL_CONFLICT, writing nothing, when a conflicting payload is
// installed, and records the upgrades between the payload and others.
KELVU_EXPORT int pdbSetInstallState(PembSession* session, const char* payloadID,
                                    int state);

// ---- Product cache ("Tavrin QELT/qelt.db") and cache database -----------
// ---- ("Tavrin QELT/cache/cache.db") --------------------------------------

// Both hold free values under (domain, subdomain, key); every user may write
// the cache database. Their sessions are ended by the payload-and-collection
// store's session functions, to which qeltSessionCommit, qeltSessionRollback
// and qeltCloseSession forward: every commit and close also refreshes the
// backup of "pemb.db". Neither file has a backup of its own.

// Opens or creates the product cache, then makes sure that the cache
// database exists with its rights. Once the product cache is open its session
// stays in *session, also when the cache database then fails (the result is
// that failure): close a non-null *session whatever the result.
KELVU_EXPORT int qeltOpenSession(PembSession** session);
// PEMB_NOT_FOUND, leaving *session untouched, when "qelt.db" does not exist;
// otherwise qeltOpenSession.
KELVU_EXPORT int qeltOpenSessionNoCreate(PembSession** session);
// Opens or creates the cache database. On failure *session is null.
KELVU_EXPORT int qeltOpenCacheSession(PembSession** session);
// PEMB_NOT_FOUND, leaving *session untouched, when "cache.db" does not exist;
// otherwise qeltOpenCacheSession.
KELVU_EXPORT int qeltOpenCacheSessionNoCreate(PembSession** session);
KELVU_EXPORT int qeltSessionCommit(PembSession* session);
KELVU_EXPORT int qeltSessionRollback(PembSession* session);
KELVU_EXPORT int qeltCloseSession(PembSession* session);
KELVU_EXPORT int qeltGetLastModTime(time_t* modTime);
KELVU_EXPORT int qeltCacheGetLastModTime(time_t* modTime);

// On a session of either database; every domain is accepted.
// PEMB_NOT_FOUND and a null value when there is no such row.
KELVU_EXPORT int qeltGetDomainData(PembSession* session, int domain,
                                   const char* subdomain, const char* key,
                                   const char** value);
// A null value deletes the key.
KELVU_EXPORT int qeltSetDomainData(PembSession* session, int domain,
                                   const char* subdomain, const char* key,
                                   const char* value);
KELVU_EXPORT int qeltRemoveDomainData(PembSession* session, int domain,
                                      const char* subdomain, const char* key);
KELVU_EXPORT int qeltGetDomainDataKeys(PembSession* session, int domain,
                                       const char* subdomain,
                                       const char*** keys);
// Each subdomain that holds a key under the domain, once.
KELVU_EXPORT int qeltGetDomainDataSubdomains(PembSession* session, int domain,
                                             const char*** subdomains);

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

// ---- Media import and setup manifest -------------------------------------

// Brings the media database of the medium's folder ("Media_db.db") into the
// local one. The medium's rows are merged, table by table in the order
// Suites, SuitePayloads, Payloads, Branding, PayloadData, DependencyData,
// EULA_Files, each row adding or replacing the local row with its key; a
// medium's table must have the media columns in their order, and every value
// arrives as text (a null one as the empty text). The medium's schema is
// never taken over: without a local file, a new one with the media tables
// receives the medium's rows and takes the local file's place only when all
// of them are in (PEMB_IO_ERROR when it cannot be made). Into an existing
// local file the merge is one transaction, and the rows merged before a
// failure stay.
KELVU_EXPORT int UpdateLocalMediaDB(const char* mediaFolder);

// Reads "payloads/setup.xml" of the medium's folder into *manifest: its
// bytes exactly as stored, followed by a zero byte, in memory of the session
// (of any family), valid until it closes. PEMB_NOT_FOUND when the file is
// missing, not a regular file, or reached through a symbolic link below the
// medium's folder.
KELVU_EXPORT int GetSetupManifest(PembSession* session, const char* mediaFolder,
                                  char** manifest);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KELVUNATIVE_DATASTORE_H_
