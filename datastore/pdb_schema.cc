/*
 * Defines the payload database as SQL text: the statements of version 1, the list of versions and
 * the indexes. Within version 1 the tables come before the triggers attached to them and before
 * the rows inserted into them. The triggers let a dependency or a data row in only when its
 * PayloadID is already stored, so a payload has to be written before what belongs to it, and
 * deleting it removes those rows and its upgrade records. The other side of a dependency,
 * PayloadIDb, is not checked, so a payload can declare a conflict with one that is not stored.
 */
#include "datastore/pdb_schema.h"

#include "datastore/collection_schema.h"

namespace kelvu::datastore {

// The REFERENCES clauses are recorded but not enforced (foreign keys stay
// off); the triggers do every check.
const char* const gpdbSchema_v1[] = {
    kCreateQeltMeta,
    "CREATE TABLE payloads (PayloadID TEXT NOT NULL, productFamily TEXT, productName TEXT, "
    "version TEXT, signature TEXT, installState INT NOT NULL DEFAULT 0, installTime INT, "
    "PRIMARY KEY (PayloadID))",
    "CREATE TABLE dependencies ("
    "PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID) ON DELETE CASCADE, "
    "PayloadIDb TEXT NOT NULL, type INTEGER NOT NULL REFERENCES dependency_type (type), "
    "PRIMARY KEY (PayloadID, PayloadIDb))",
    "CREATE TABLE dependency_type (type INTEGER NOT NULL, description TEXT NOT NULL, "
    "PRIMARY KEY (type))",
    "CREATE TABLE payload_data (PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID), "
    "domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (PayloadID, domain, key))",
    "CREATE TABLE upgraded_payloads (payloadIDOriginal TEXT NOT NULL, "
    "payloadIDUpgraded TEXT NOT NULL REFERENCES payloads (PayloadID), "
    "PRIMARY KEY (payloadIDOriginal, payloadIDUpgraded))",
    "CREATE TABLE user_actions (product_id TEXT NOT NULL, actor TEXT, time_action TEXT NOT NULL)",

    "CREATE TRIGGER ctd_payloads BEFORE DELETE ON payloads FOR EACH ROW BEGIN "
    "DELETE FROM dependencies WHERE PayloadID = OLD.PayloadID; "
    "DELETE FROM payload_data WHERE PayloadID = OLD.PayloadID; "
    "DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.PayloadID; "
    "DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.PayloadID; "
    "END",
    "CREATE TRIGGER cti_dependencies BEFORE INSERT ON dependencies FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_dependencies: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_dependencies BEFORE UPDATE ON dependencies FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_dependencies: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_payload_data: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_payload_data: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",

    kInsertSchemaVersion1,
    kInsertCompatibilityVersion1,

    "INSERT INTO dependency_type (type, description) VALUES (0, 'Conflicts')",
    "INSERT INTO dependency_type (type, description) VALUES (1, 'Upgrades')",
    "INSERT INTO dependency_type (type, description) VALUES (2, 'Requires')",
    "INSERT INTO dependency_type (type, description) VALUES (3, 'Required')",
    "INSERT INTO dependency_type (type, description) VALUES (4, 'Critical')",
    "INSERT INTO dependency_type (type, description) VALUES (5, 'Recommended')",
    "INSERT INTO dependency_type (type, description) VALUES (6, 'loadPatch')",
    "INSERT INTO dependency_type (type, description) VALUES (7, 'loadLangPack')",
    nullptr,
};

// The first entry is the script of version 1. This list and the script in it both end with a null
// pointer, so they can be walked without a count, and a new entry has to go before that null.
const char* const* const gPdbSchemas[] = {gpdbSchema_v1, nullptr};

// IF NOT EXISTS lets the second statement run again on a database that has the index already.
// SQLite compares just the name, so a changed definition under the same name would leave the old
// index in place. The primary key of dependencies starts with PayloadID and does not help a search
// by PayloadIDb alone. That is the search of pdbGetPayloadDependencyReverse, which
// pdbSetInstallState calls for conflicts and again for upgrades when it installs.
const char* const gPdbIndexes[] = {
    kCreateUpgradedPayloadsIndex,
    "CREATE INDEX IF NOT EXISTS idx_dependencies_PayloadIDb ON dependencies (PayloadIDb)",
    nullptr,
};

}  // namespace kelvu::datastore
