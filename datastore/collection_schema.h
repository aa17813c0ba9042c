/*
 * The constants are SQL text for a store to run when it lays out its SQLite file; nothing here
 * executes them. A table has to be created before its rows and its triggers, because SQLite
 * refuses both while the table is missing. Once the triggers are in, inserts and updates on the
 * membership, constraint and two data tables first look up the parent id in dorv_collection or
 * dorv_payload, so parent rows must be written before their children. No constant here creates
 * dorv_payload, although the triggers query it.
 */
#ifndef KELVU_DATASTORE_COLLECTION_SCHEMA_H_
#define KELVU_DATASTORE_COLLECTION_SCHEMA_H_

// Schema statements that several store formats share: the version table and
// its first rows, which every store with a schema has, and the tables and
// triggers of payloads in collections, which the payload-and-collection
// store and the product cache have alike. The REFERENCES clauses are
// recorded but not enforced (foreign keys stay off); the triggers do every
// check.
namespace kelvu::datastore {

// There is no IF NOT EXISTS, so this fails on a file that already has the table. The primary key
// allows one value per key, so a later version has to replace the row's value.
inline constexpr char kCreateQeltMeta[] =
    "CREATE TABLE qelt_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))";

// The value is the text '1', so a reader must convert it before comparing versions: as text, '10'
// sorts before '2'.
inline constexpr char kInsertSchemaVersion1[] =
    "INSERT INTO qelt_meta (key, value) VALUES ('schema_version', '1')";

inline constexpr char kInsertCompatibilityVersion1[] =
    "INSERT INTO qelt_meta (key, value) VALUES ('schema_compatibility_version', '1')";

// The lookup of the payloads that an upgrade replaced, which the install
// rules and the payloads' delete triggers of both payload stores make.
inline constexpr char kCreateUpgradedPayloadsIndex[] =
    "CREATE INDEX IF NOT EXISTS idx_upgraded_payloads_payloadIDUpgraded "
    "ON upgraded_payloads (payloadIDUpgraded)";

// Free values under (domain, subDomain, key) of the product cache and the
// cache database.
inline constexpr char kCreateDomainData[] =
    "CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT, PRIMARY KEY (domain, subDomain, key))";

// Collections, memberships, constraints and data of payloads.

inline constexpr char kCreateDorvCollection[] =
    "CREATE TABLE dorv_collection (collectionID TEXT NOT NULL, "
    "collectionPayloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID) ON DELETE RESTRICT, "
    "tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID))";

// A payload can belong to several collections, but once to each. A row inserted without
// installState gets 0, the one state in which ctd_dorv_collection_payload lets it be deleted. With
// foreign keys off, CASCADE removes no memberships when their collection is deleted.
inline constexpr char kCreateDorvCollectionPayload[] =
    "CREATE TABLE dorv_collection_payload ("
    "collectionID TEXT NOT NULL REFERENCES dorv_collection (collectionID) ON DELETE CASCADE, "
    "payloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID) ON DELETE RESTRICT, "
    "installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, "
    "PRIMARY KEY (collectionID, payloadID))";

// The type is part of the key: (A, B, 1) and (A, B, 2) can both stand, while a second (A, B, 1)
// fails.
inline constexpr char kCreateDorvPayloadConstraint[] =
    "CREATE TABLE dorv_payload_constraint ("
    "payloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID) ON DELETE CASCADE, "
    "payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, "
    "PRIMARY KEY (payloadID, payloadIDb, constraintType))";

// A null value is allowed, so a key stored without a value differs from a key that has no row.
inline constexpr char kCreateCollectionData[] =
    "CREATE TABLE collection_data ("
    "collectionID TEXT NOT NULL REFERENCES dorv_collection (collectionID), "
    "domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, "
    "PRIMARY KEY (collectionID, domain, key))";

// The table is named payload_data, without the prefix that the constant's name suggests.
inline constexpr char kCreateDorvPayloadData[] =
    "CREATE TABLE payload_data (payloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID), "
    "domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key))";

// The inner SELECT yields NULL when no collection has the new id; the WHERE then holds and RAISE
// runs. For a known id the outer SELECT has no row, so RAISE is never evaluated. ABORT undoes the
// current statement but leaves an open transaction open.
inline constexpr char kTriggerCtiCollectionData[] =
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "END";

// No column list is given, so changing just the value also fires this, and fails if the row's
// collection is gone.
inline constexpr char kTriggerCtuCollectionData[] =
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "END";

// The lookup runs at once, not at commit, so even within one transaction the payload goes in
// before its data.
inline constexpr char kTriggerCtiDorvPayloadData[] =
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END";

// Data can move to another payloadID only when that payload already has its row.
inline constexpr char kTriggerCtuDorvPayloadData[] =
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END";

// The checks run in order and the first abort ends the trigger, so if both ids are unknown the
// message names collectionID.
inline constexpr char kTriggerCtiDorvCollectionPayload[] =
    "CREATE TRIGGER cti_dorv_collection_payload BEFORE INSERT ON dorv_collection_payload "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_dorv_collection_payload: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "SELECT RAISE(ABORT, 'cti_dorv_collection_payload: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END";

// This fires for a change of installState alone too, so a membership must be marked uninstalled
// while its collection and payload rows still exist.
inline constexpr char kTriggerCtuDorvCollectionPayload[] =
    "CREATE TRIGGER ctu_dorv_collection_payload BEFORE UPDATE ON dorv_collection_payload "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_dorv_collection_payload: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "SELECT RAISE(ABORT, 'ctu_dorv_collection_payload: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END";

// A row with installState 1 must first be updated to 0. If a DELETE covers several rows and one is
// not 0, ABORT restores the rows that the statement had already removed.
inline constexpr char kTriggerCtdDorvCollectionPayload[] =
    "CREATE TRIGGER ctd_dorv_collection_payload BEFORE DELETE ON dorv_collection_payload "
    "FOR EACH ROW WHEN OLD.installState != 0 BEGIN "
    "SELECT RAISE(ABORT, 'ctd_dorv_collection_payload: Payload must be marked as uninstalled "
    "before removing'); "
    "END";

// Only payloadID is looked up. A constraint of A on B needs A's row, while B may be a payload that
// the store does not hold.
inline constexpr char kTriggerCtiDorvPayloadConstraint[] =
    "CREATE TRIGGER cti_dorv_payload_constraint BEFORE INSERT ON dorv_payload_constraint "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_dorv_payload_constraint: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END";

// Changing just payloadIDb or constraintType still requires the row's own payload to exist.
inline constexpr char kTriggerCtuDorvPayloadConstraint[] =
    "CREATE TRIGGER ctu_dorv_payload_constraint BEFORE UPDATE ON dorv_payload_constraint "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_dorv_payload_constraint: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END";

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_COLLECTION_SCHEMA_H_
