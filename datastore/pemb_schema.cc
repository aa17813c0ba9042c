/*
 * Builds and upgrades the tables of "pemb.db" through lists of SQL statements, each list ended by
 * nullptr. gPembSchemas lines the lists up by version, and kPembStoreSpec hands it and
 * gPembIndexes to the code that opens a session. Readers and install rules lean on the result:
 * pembGetPayloadCollectionsAcrossUpgrades follows an upgrade record one step only, so chains must
 * be kept short here.
 */
#include "datastore/pemb_schema.h"

#include "datastore/collection_schema.h"

namespace kelvu::datastore {

// Tables come before the triggers on them and before the version rows, which need them to exist. A
// comma ends a statement; literals with none between them join. The key of upgraded_payloads
// allows one replacement per payload, so RecordUpgrade overwrites an earlier one. ctd_dorv_payload
// clears upgrade records on both sides, but leaves constraints that other payloads declare towards
// the deleted one.
const char* const gPembSchema_v1[] = {
    kCreateQeltMeta,
    "CREATE TABLE dorv_payload (payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, "
    "productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, "
    "PRIMARY KEY (payloadID))",
    kCreateDorvCollection,
    kCreateDorvCollectionPayload,
    kCreateDorvPayloadConstraint,
    kCreateCollectionData,
    kCreateDorvPayloadData,
    "CREATE TABLE upgraded_payloads ("
    "payloadIDOriginal TEXT NOT NULL REFERENCES dorv_payload (payloadID), "
    "payloadIDUpgraded TEXT NOT NULL REFERENCES dorv_payload (payloadID), "
    "PRIMARY KEY (payloadIDOriginal))",

    "CREATE TRIGGER ctd_dorv_payload BEFORE DELETE ON dorv_payload FOR EACH ROW BEGIN "
    "DELETE FROM dorv_collection_payload WHERE payloadID = OLD.payloadID; "
    "DELETE FROM dorv_payload_constraint WHERE payloadID = OLD.payloadID; "
    "DELETE FROM payload_data WHERE payloadID = OLD.payloadID; "
    "DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; "
    "DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; "
    "END",
    kTriggerCtiCollectionData,
    kTriggerCtuCollectionData,
    kTriggerCtiDorvPayloadData,
    kTriggerCtuDorvPayloadData,
    "CREATE TRIGGER ctd_dorv_collection BEFORE DELETE ON dorv_collection FOR EACH ROW BEGIN "
    "DELETE FROM dorv_collection_payload WHERE collectionID = OLD.collectionID; "
    "DELETE FROM collection_data WHERE collectionID = OLD.collectionID; "
    "END",
    kTriggerCtiDorvCollectionPayload,
    kTriggerCtuDorvCollectionPayload,
    kTriggerCtdDorvCollectionPayload,
    kTriggerCtiDorvPayloadConstraint,
    kTriggerCtuDorvPayloadConstraint,
    kInsertSchemaVersion1,
    kInsertCompatibilityVersion1,
    nullptr,
};

namespace {

// Moves every upgrade record whose upgrade has itself been replaced at least
// one link along its chain.
constexpr char kCollapseUpgradeChains[] =
    "UPDATE upgraded_payloads SET payloadIDUpgraded = ("
    "SELECT second.payloadIDUpgraded FROM upgraded_payloads AS first "
    "JOIN upgraded_payloads AS second ON first.payloadIDUpgraded = second.payloadIDOriginal "
    "WHERE first.payloadIDOriginal = upgraded_payloads.payloadIDOriginal) "
    "WHERE payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads)";

}  // namespace

// The runs stand before the triggers, so their updates do not fire them. For A to B, B to C and C
// to D, one run gives at least A to C and B to D, and the next A to D. The triggers correct only
// the row being written: with B to C stored, writing A to B ends as A to C. Older records that
// name a newly replaced payload are moved by ReplaceUpgradedPayloads.
const char* const gPembSchema_v2[] = {
    "UPDATE qelt_meta SET value = '2' WHERE key = 'schema_version'",
    // Ten runs collapse every chain of up to eleven links onto its last
    // payload.
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    kCollapseUpgradeChains,
    // A record written to name a replaced payload names that payload's
    // replacement at once.
    "CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW "
    "WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN "
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded "
    "FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) "
    "WHERE payloadIDOriginal = NEW.payloadIDOriginal; "
    "END",
    "CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW "
    "WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN "
    "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded "
    "FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) "
    "WHERE payloadIDOriginal = NEW.payloadIDOriginal; "
    "END",
    nullptr,
};

// Position follows the version, so a new list goes after gPembSchema_v2 and before the nullptr,
// and must set its own schema_version.
const char* const* const gPembSchemas[] = {gPembSchema_v1, gPembSchema_v2, nullptr};

// The first index serves ListDeclaring, the second the lookup behind FindInstalled. Their IF NOT
// EXISTS lets the list run again when only some indexes are missing.
const char* const gPembIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_dorv_payload_constraint_payloadIDb "
    "ON dorv_payload_constraint (payloadIDb)",
    "CREATE INDEX IF NOT EXISTS idx_dorv_collection_payload_payloadID "
    "ON dorv_collection_payload (payloadID)",
    kCreateUpgradedPayloadsIndex,
    nullptr,
};

}  // namespace kelvu::datastore
