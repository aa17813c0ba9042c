// Writers of the payload database: data, dependencies, user actions and
// payloads. Every write runs in the session's implicit transaction.

#include "datastore/install_rules.h"
#include "datastore/pdb_store.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

namespace {

// Writes one dependency of `type` for each entry of `others`, a list ended by nullptr. The
// direction matters: PayloadID is the payload that declares, PayloadIDb the one it names.
// pdbAddPayload and pdbAddPayloadDependency both write through here, so their rows have the same
// form.
int AddDependencies(PembiDataStore* store, const char* payloadID, const char** others,
                    int type) {
  return kelvu::datastore::pembiWriteEach(
      store, "INSERT OR REPLACE INTO dependencies (PayloadID, PayloadIDb, type) VALUES ('%q', '%q', %d)",
      payloadID, others, type);
}

int DeletePayload(PembiDataStore* store, const char* payloadID) {
  return store->queryNR("DELETE FROM payloads WHERE PayloadID = '%q'", payloadID);
}

}  // namespace

extern "C" {

int pdbSetPayloadData(PembSession* session, const char* payloadID, int domain, const char* key,
                      const char* value) {
  // A null value means removal and is handed on before any check here; pdbRemovePayloadData checks
  // the session, payload and key itself. An empty string is not null and is stored as a value.
  if (value == nullptr) return pdbRemovePayloadData(session, payloadID, domain, key);
  PembiDataStore* store;
  // The check fills `store`, which has no value before it, so a nonzero code must end the call
  // before `store` is used. The other writers start the same way.
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, key), &store)) return code;
  return store->queryNR(
      "INSERT OR REPLACE INTO payload_data (PayloadID, domain, key, value) "
      "VALUES ('%q', %d, '%q', '%q')",
      payloadID, domain, key, value);
}

int pdbRemovePayloadData(PembSession* session, const char* payloadID, int domain,
                         const char* key) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, key), &store)) return code;
  return store->queryNR(
      "DELETE FROM payload_data WHERE PayloadID = '%q' AND domain = %d AND key = '%q'", payloadID,
      domain, key);
}

// Drops every key that the payload has in this one domain; its rows in other domains stay.
int pdbRemovePayloadDomainData(PembSession* session, const char* payloadID, int domain) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID), &store)) return code;
  return store->queryNR("DELETE FROM payload_data WHERE PayloadID = '%q' AND domain = %d",
                        payloadID, domain);
}

int pdbAddPayloadDependency(PembSession* session, const char* payloadID, int type,
                            const char* payloadIDb) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID, payloadIDb), &store)) {
    return code;
  }
  // AddDependencies takes a list, so the single name is wrapped in one, with the nullptr that ends
  // it.
  const char* others[] = {payloadIDb, nullptr};
  return AddDependencies(store, payloadID, others, type);
}

int pdbRemovePayloadDependency(PembSession* session, const char* payloadID, int type,
                               const char* payloadIDb) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID), &store)) return code;
  // A null `payloadIDb` widens the delete and is no error, which is why the check above leaves it
  // out: with type 1 and no name, every type 1 dependency that the payload declares goes, and
  // those of other types stay.
  if (payloadIDb == nullptr) {
    return store->queryNR("DELETE FROM dependencies WHERE PayloadID = '%q' AND type = %d",
                          payloadID, type);
  }
  return store->queryNR(
      "DELETE FROM dependencies WHERE PayloadID = '%q' AND PayloadIDb = '%q' AND type = %d",
      payloadID, payloadIDb, type);
}

int pdbSetUserAction(PembSession* session, const char* productID, const char* actor) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID, actor), &store)) return code;
  return store->queryNR(
      "INSERT INTO user_actions (product_id, actor, time_action) VALUES ('%q', '%q', '%ld')",
      productID, actor, kelvu::datastore::pembiNow());
}

// Matches on the product alone, so the actions of all its actors go together.
int pdbRemoveUserAction(PembSession* session, const char* productID) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(productID), &store)) return code;
  return store->queryNR("DELETE FROM user_actions WHERE product_id = '%q'", productID);
}

// A replace fires no delete trigger, so a stored payload keeps its
// dependencies, data and upgrade records; it becomes not installed, as of
// now.
int pdbAddPayload(PembSession* session, const char* payloadID, const char* productFamily,
                  const char* productName, const char* version, const char* signature,
                  const char** conflicts, const char** upgrades) {
  PembiDataStore* store;
  bool valid = pembiAllPresent(payloadID, productFamily, productName, version, signature);
  if (int code = pembiCheckCall(session, valid, &store)) return code;
  int code = store->queryNR(
      "INSERT OR REPLACE INTO payloads (PayloadID, productFamily, productName, version, "
      "signature, installState, installTime) VALUES ('%q', '%q', '%q', '%q', '%q', 0, %ld)",
      payloadID, productFamily, productName, version, signature, kelvu::datastore::pembiNow());
  if (code != PEMB_OK) return code;
  // The first failure skips the lists that follow. The lists only add: a payload stored with
  // conflicts A and B, then added again with A alone, keeps both rows.
  code = AddDependencies(store, payloadID, conflicts, PDB_DEPENDENCY_CONFLICTS);
  if (code != PEMB_OK) return code;
  return AddDependencies(store, payloadID, upgrades, PDB_DEPENDENCY_UPGRADES);
}

// The payloads it replaced go with it; each delete's trigger removes the
// payload's dependencies, data and upgrade records.
int pdbRemovePayload(PembSession* session, const char* payloadID) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(payloadID), &store)) return code;
  const char** originals;
  // The list is read before any delete, because the deletes also remove the upgrade records it
  // comes from.
  int code = store->queryList(
      &originals, "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q'",
      payloadID);
  // PEMB_NOT_FOUND means that the payload replaced nothing, and its own row must still go. The
  // loop tests `code` first, so it does not read `originals` when the lookup gave no list.
  if (code != PEMB_OK && code != PEMB_NOT_FOUND) return code;
  for (; code == PEMB_OK && *originals != nullptr; ++originals) {
    int deleted = DeletePayload(store, *originals);
    if (deleted != PEMB_OK) return deleted;
  }
  return DeletePayload(store, payloadID);
}

}  // extern "C"
