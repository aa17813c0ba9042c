#include "datastore/pemb_schema.h"

namespace kelvu::datastore {

// The REFERENCES clauses are recorded but not enforced (foreign keys stay
// off); the triggers do every check.
const char* const gPembSchema_v1[] = {
    "CREATE TABLE qelt_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))",
    "CREATE TABLE dorv_payload (payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, "
    "productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, "
    "PRIMARY KEY (payloadID))",
    "CREATE TABLE dorv_collection (collectionID TEXT NOT NULL, "
    "collectionPayloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID) ON DELETE RESTRICT, "
    "tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID))",
    "CREATE TABLE dorv_collection_payload ("
    "collectionID TEXT NOT NULL REFERENCES dorv_collection (collectionID) ON DELETE CASCADE, "
    "payloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID) ON DELETE RESTRICT, "
    "installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, "
    "PRIMARY KEY (collectionID, payloadID))",
    "CREATE TABLE dorv_payload_constraint ("
    "payloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID) ON DELETE CASCADE, "
    "payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, "
    "PRIMARY KEY (payloadID, payloadIDb, constraintType))",
    "CREATE TABLE collection_data ("
    "collectionID TEXT NOT NULL REFERENCES dorv_collection (collectionID), "
    "domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, "
    "PRIMARY KEY (collectionID, domain, key))",
    "CREATE TABLE payload_data (payloadID TEXT NOT NULL REFERENCES dorv_payload (payloadID), "
    "domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key))",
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
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "END",
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctd_dorv_collection BEFORE DELETE ON dorv_collection FOR EACH ROW BEGIN "
    "DELETE FROM dorv_collection_payload WHERE collectionID = OLD.collectionID; "
    "DELETE FROM collection_data WHERE collectionID = OLD.collectionID; "
    "END",
    "CREATE TRIGGER cti_dorv_collection_payload BEFORE INSERT ON dorv_collection_payload "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_dorv_collection_payload: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "SELECT RAISE(ABORT, 'cti_dorv_collection_payload: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_dorv_collection_payload BEFORE UPDATE ON dorv_collection_payload "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_dorv_collection_payload: collectionID is invalid.') "
    "WHERE (SELECT collectionID FROM dorv_collection "
    "WHERE collectionID = NEW.collectionID) IS NULL; "
    "SELECT RAISE(ABORT, 'ctu_dorv_collection_payload: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctd_dorv_collection_payload BEFORE DELETE ON dorv_collection_payload "
    "FOR EACH ROW WHEN OLD.installState != 0 BEGIN "
    "SELECT RAISE(ABORT, 'ctd_dorv_collection_payload: Payload must be marked as uninstalled "
    "before removing'); "
    "END",
    "CREATE TRIGGER cti_dorv_payload_constraint BEFORE INSERT ON dorv_payload_constraint "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_dorv_payload_constraint: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_dorv_payload_constraint BEFORE UPDATE ON dorv_payload_constraint "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_dorv_payload_constraint: payloadID is invalid.') "
    "WHERE (SELECT payloadID FROM dorv_payload WHERE payloadID = NEW.payloadID) IS NULL; "
    "END",

    "INSERT INTO qelt_meta (key, value) VALUES ('schema_version', '1')",
    "INSERT INTO qelt_meta (key, value) VALUES ('schema_compatibility_version', '1')",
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

const char* const* const gPembSchemas[] = {gPembSchema_v1, gPembSchema_v2, nullptr};

}  // namespace kelvu::datastore
