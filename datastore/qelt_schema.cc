/*
 * Holds the SQL that builds the two databases, as null-terminated lists of statements gathered
 * into null-terminated lists of versions. Within a list the order counts: tables precede their
 * triggers, and the version rows come last. In the collection trigger, memberships are deleted
 * before the search for payloads without one; the other way round, the payloads of the dying
 * collection would still look held. That search covers the whole table, so payloads left without a
 * collection earlier go too, each through its own delete trigger.
 */
#include "datastore/qelt_schema.h"

#include "datastore/collection_schema.h"

namespace kelvu::datastore {

// Unlike the payload-and-collection store, payloads have no signature and
// no upgrade records, and deleting a collection also deletes the payloads
// that then belong to no collection.
const char* const gQeltSchema_v1[] = {
    kCreateQeltMeta,
    "CREATE TABLE dorv_payload (payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, "
    "productName TEXT NOT NULL, version TEXT NOT NULL, PRIMARY KEY (payloadID))",
    kCreateDorvCollection,
    kCreateDorvCollectionPayload,
    kCreateDorvPayloadConstraint,
    kCreateCollectionData,
    kCreateDorvPayloadData,
    kCreateDomainData,

    "CREATE TRIGGER ctd_dorv_payload BEFORE DELETE ON dorv_payload FOR EACH ROW BEGIN "
    "DELETE FROM dorv_collection_payload WHERE payloadID = OLD.payloadID; "
    "DELETE FROM dorv_payload_constraint WHERE payloadID = OLD.payloadID; "
    "DELETE FROM payload_data WHERE payloadID = OLD.payloadID; "
    "END",
    kTriggerCtiCollectionData,
    kTriggerCtuCollectionData,
    kTriggerCtiDorvPayloadData,
    kTriggerCtuDorvPayloadData,
    "CREATE TRIGGER ctd_dorv_collection BEFORE DELETE ON dorv_collection FOR EACH ROW BEGIN "
    "DELETE FROM dorv_collection_payload WHERE collectionID = OLD.collectionID; "
    "DELETE FROM dorv_payload WHERE payloadID IN (SELECT dorv_payload.payloadID "
    "FROM dorv_payload LEFT JOIN dorv_collection_payload "
    "ON dorv_payload.payloadID = dorv_collection_payload.payloadID "
    "WHERE dorv_collection_payload.payloadID IS NULL); "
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

// A list with only its end mark: version 2 keeps its place in the sequence without a statement to
// run.
const char* const gQeltSchema_v2[] = {nullptr};

// The position gives the version: entry 0 is version 1 and entry 1 is version 2. A new version
// goes just before the final null.
const char* const* const gQeltSchemas[] = {gQeltSchema_v1, gQeltSchema_v2, nullptr};

// The version rows need the table from kCreateQeltMeta, so that statement stays first.
const char* const gHbSchema_v1[] = {
    kCreateQeltMeta,
    kCreateDomainData,
    kInsertSchemaVersion1,
    kInsertCompatibilityVersion1,
    nullptr,
};

const char* const gHbSchema_v2[] = {nullptr};

// Built like gQeltSchemas, with its own end mark.
const char* const* const gHbSchemas[] = {gHbSchema_v1, gHbSchema_v2, nullptr};

}  // namespace kelvu::datastore
