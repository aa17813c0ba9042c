// Writers of the payload-and-collection store: data, constraints, payloads
// and collections. Every write runs in the session's implicit transaction.

#include "datastore/install_rules.h"
#include "datastore/pemb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

namespace {

// The domains that the data writers refuse.
bool IsWritableDomain(int domain) { return domain != 0 && domain != 5; }

// `others` is a list that ends with a null entry; pembAddPayloadConstraint builds such a list for
// a single ID. Each entry becomes the payloadIDb of one row, while payloadID and type are the same
// for the whole list.
int AddConstraints(PembiDataStore* store, const char* payloadID, const char** others, int type) {
  return kelvu::datastore::pembiWriteEach(
      store,
      "INSERT OR REPLACE INTO dorv_payload_constraint (payloadID, payloadIDb, constraintType) "
      "VALUES ('%q', '%q', %d)",
      payloadID, others, type);
}

// Returns the code of the delete as it is. The callers differ in how they take PEMB_NOT_FOUND, so
// it must stay distinct from PEMB_OK here.
int DeletePayload(PembiDataStore* store, const char* payloadID) {
  return store->queryNR("DELETE FROM dorv_payload WHERE payloadID = '%q'", payloadID);
}

}  // namespace

extern "C" {

// Stores one value under (payloadID, domain, key), replacing the one already there. A null value
// means removal, while an empty string is stored like other text.
int pembSetPayloadData(PembSession* session, const char* payloadID, int domain, const char* key,
                       const char* value) {
  // This comes before the checks because the remove function makes the same ones itself. Past this
  // line value is not null, which is why the presence test below leaves it out.
  if (value == nullptr) return pembRemovePayloadData(session, payloadID, domain, key);
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, key) && IsWritableDomain(domain);
  // `store` has no value until pembiCheckCall succeeds, so the early return must stay ahead of its
  // first use. The argument test is made beforehand and handed in, which leaves the choice of
  // error code to that one function.
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  // '%q' is SQLite's format for text between single quotes: it doubles each quote inside, so it's
  // is written as it''s and remains one literal. A plain %s would let a quote in the key or value
  // end the literal early.
  return store->queryNR(
      "INSERT OR REPLACE INTO payload_data (payloadID, domain, key, value) "
      "VALUES ('%q', %d, '%q', '%q')",
      payloadID, domain, key, value);
}

// Follows the same steps as pembSetPayloadData, on collection_data. A change to the null rule or
// to the refused domains has to be made for both, or payloads and collections will behave
// differently.
int pembSetCollectionData(PembSession* session, const char* collectionID, int domain,
                          const char* key, const char* value) {
  if (value == nullptr) return pembRemoveCollectionData(session, collectionID, domain, key);
  PembiDataStore* store;
  bool valid = pembiAllPresent(collectionID, key) && IsWritableDomain(domain);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryNR(
      "INSERT OR REPLACE INTO collection_data (collectionID, domain, key, value) "
      "VALUES ('%q', %d, '%q', '%q')",
      collectionID, domain, key, value);
}

// Deletes the one entry that matches payload, domain and key. Domains 0 and 5 are refused here as
// well, so their entries can be neither set nor removed through these functions.
int pembRemovePayloadData(PembSession* session, const char* payloadID, int domain,
                          const char* key) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, key) && IsWritableDomain(domain);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryNR(
      "DELETE FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = '%q'", payloadID,
      domain, key);
}

int pembRemoveCollectionData(PembSession* session, const char* collectionID, int domain,
                             const char* key) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(collectionID, key) && IsWritableDomain(domain);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryNR(
      "DELETE FROM collection_data WHERE collectionID = '%q' AND domain = %d AND key = '%q'",
      collectionID, domain, key);
}

// Without a key in the condition, the delete takes all the keys of this payload in the one domain.
// With entries in domains 1 and 2, a call for domain 1 leaves those of domain 2.
int pembRemovePayloadDomainData(PembSession* session, const char* payloadID, int domain) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID) && IsWritableDomain(domain);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryNR("DELETE FROM payload_data WHERE payloadID = '%q' AND domain = %d",
                        payloadID, domain);
}

int pembRemoveCollectionDomainData(PembSession* session, const char* collectionID, int domain) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(collectionID) && IsWritableDomain(domain);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  return store->queryNR("DELETE FROM collection_data WHERE collectionID = '%q' AND domain = %d",
                        collectionID, domain);
}

// payloadID is the payload that carries the constraint and payloadIDb the one it refers to; the
// type stands between them in the argument list. The type is passed on without a range test.
int pembAddPayloadConstraint(PembSession* session, const char* payloadID, int type,
                             const char* payloadIDb) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, payloadIDb), &store)) {
    return code;
  }
  // The null entry ends the list for AddConstraints, which takes no count.
  const char* others[] = {payloadIDb, nullptr};
  return AddConstraints(store, payloadID, others, type);
}

// A null payloadIDb widens the removal to all constraints of this type that the payload carries.
// It is therefore left out of the presence test, unlike in pembAddPayloadConstraint, where both
// IDs are required.
int pembRemovePayloadConstraint(PembSession* session, const char* payloadID, int type,
                                const char* payloadIDb) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID), &store)) return code;
  if (payloadIDb == nullptr) {
    return store->queryNR(
        "DELETE FROM dorv_payload_constraint WHERE payloadID = '%q' AND constraintType = %d",
        payloadID, type);
  }
  return store->queryNR(
      "DELETE FROM dorv_payload_constraint WHERE payloadID = '%q' AND constraintType = %d AND "
      "payloadIDb = '%q'",
      payloadID, type, payloadIDb);
}

// Tries an insert first and falls back to an update, so the time of the first installation
// survives. A first call at time 100 stores 100 in both columns; a second at 250 leaves
// tsInstalled at 100 and sets tsModified to 250. INSERT OR REPLACE would lose the 100.
int pembAddCollection(PembSession* session, const char* collectionID,
                      const char* collectionPayloadID) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID, collectionPayloadID),
                                &store)) {
    return code;
  }
  // Read once, so that a new collection gets two equal times and the fallback update uses the same
  // moment.
  const long now = kelvu::datastore::pembiNow();
  int code = store->queryNR(
      "INSERT INTO dorv_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
      "VALUES ('%q', '%q', %ld, %ld)",
      collectionID, collectionPayloadID, now, now);
  // Success and real failures both end here; only a constraint refusal leads on to the update.
  if (code != PEMB_CONSTRAINT) return code;
  // The collection exists: it takes the new payload and keeps its first time.
  return store->queryNR(
      "UPDATE dorv_collection SET collectionPayloadID = '%q', tsModified = %ld "
      "WHERE collectionID = '%q'",
      collectionPayloadID, now, collectionID);
}

// Writes the payload row, its membership, then its conflict and upgrade constraints, stopping at
// the first real failure. Nothing here undoes the steps already made: they stay in the session's
// transaction, and the caller decides between commit and rollback.
int pembAddPayload(PembSession* session, const char* collectionID, const char* payloadID,
                   const char* productFamily, const char* productName, const char* version,
                   const char* signature, const char** conflicts, const char** upgrades) {
  PembiDataStore* store;
  bool valid =
      pembiAllPresent(collectionID, payloadID, productFamily, productName, version, signature);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  // A replace fires no delete trigger, so a stored payload keeps its
  // memberships, data, constraints and upgrade records.
  int code = store->queryNR(
      "INSERT OR REPLACE INTO dorv_payload (payloadID, productFamily, productName, version, "
      "signature) VALUES ('%q', '%q', '%q', '%q', '%q')",
      payloadID, productFamily, productName, version, signature);
  if (code != PEMB_OK) return code;
  // Refused (6) when the membership exists, which keeps its state and time,
  // or when the collection does not, which leaves the payload without one.
  code = store->queryNR(
      "INSERT INTO dorv_collection_payload (collectionID, payloadID, installState, tsInstalled) "
      "VALUES ('%q', '%q', 0, %ld)",
      collectionID, payloadID, kelvu::datastore::pembiNow());
  // A refused membership does not end the call, so adding a payload again still refreshes its
  // constraints. PEMB_OK from this function is thus no proof that a membership was added.
  if (code != PEMB_OK && code != PEMB_CONSTRAINT) return code;
  code = AddConstraints(store, payloadID, conflicts, PEMB_CONSTRAINT_CONFLICTS);
  if (code != PEMB_OK) return code;
  return AddConstraints(store, payloadID, upgrades, PEMB_CONSTRAINT_UPGRADES);
}

// If payload B replaced A1 and A2, the deletes run A1, A2, B, and the result is that of B. Only
// payloads recorded directly against B are looked up; the replaced ones are not searched for
// records of their own.
int pembRemovePayload(PembSession* session, const char* payloadID) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID), &store)) return code;
  // The payloads it replaced go with it. Each delete's trigger removes the
  // payload's memberships, constraints, data and upgrade records, and
  // refuses the whole delete while a membership is installed.
  const char** originals;
  // The list must be complete before the first delete, because the delete trigger removes the very
  // upgrade records that this query reads.
  int code = store->queryList(
      &originals, "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q'",
      payloadID);
  if (code != PEMB_OK && code != PEMB_NOT_FOUND) return code;
  // PEMB_NOT_FOUND means that nothing was replaced. The code is tested first, so the list is not
  // touched in that case.
  for (; code == PEMB_OK && *originals != nullptr; ++originals) {
    int deleted = DeletePayload(store, *originals);
    // A replaced payload may have been deleted long ago while its record remained, so
    // PEMB_NOT_FOUND is accepted for it. For the payload the caller named, the same code is
    // returned.
    if (deleted != PEMB_OK && deleted != PEMB_NOT_FOUND) return deleted;
  }
  return DeletePayload(store, payloadID);
}

// Suppose C holds P, Q and R, where Q is also in D and R replaced an older payload. P is deleted,
// Q stays because of D, and R stays for its upgrade records; then C itself goes.
int pembRemoveCollection(PembSession* session, const char* collectionID) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(collectionID), &store)) return code;
  const char** payloads;
  int code = pembGetCollectionPayloads(session, PEMB_STATE_ANY, collectionID, &payloads);
  if (code != PEMB_OK && code != PEMB_NOT_FOUND) return code;
  for (; code == PEMB_OK && *payloads != nullptr; ++payloads) {
    const char** collections;
    int found = pembGetPayloadCollections(session, PEMB_STATE_ANY, *payloads, &collections);
    if (found != PEMB_OK) return found;
    // The second entry may be read only once the first is known not to be the null that ends the
    // list.
    if (collections[0] == nullptr || collections[1] != nullptr) continue;
    // Held by this collection only. A payload that replaced others stays,
    // without memberships, so that its upgrade records stay too.
    const char* original;
    found = store->querySingle(
        &original, "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q'",
        *payloads);
    // Here PEMB_NOT_FOUND is the case that deletes: no upgrade record names this payload. `found`
    // then takes the result of the delete, so the next line stops on its failure, while a payload
    // with records arrives there with PEMB_OK and is kept.
    if (found == PEMB_NOT_FOUND) found = DeletePayload(store, *payloads);
    if (found != PEMB_OK) return found;
  }
  // The collection's row goes last, so an early return above leaves it in place.
  return store->queryNR("DELETE FROM dorv_collection WHERE collectionID = '%q'", collectionID);
}

}  // extern "C"
