// Domain data of the product cache and the cache database: free values
// under (domain, subdomain, key). Every domain is accepted.

#include "datastore/session.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;

extern "C" {

// Looks up one value by its full key. The text handed out belongs to the session's memory pool:
// the caller does not free it and must not use it after the session is closed.
int qeltGetDomainData(PembSession* session, int domain, const char* subdomain, const char* key,
                      const char** value) {
  PembiDataStore* store;
  // `value` in this test is the place for the result, so a null one is a caller's error and not a
  // missing entry.
  if (int code = pembiCheckCall(session, pembiAllPresent(subdomain, key, value), &store)) {
    return code;
  }
  return store->querySingle(
      value,
      "SELECT value FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'",
      domain, subdomain, key);
}

int qeltSetDomainData(PembSession* session, int domain, const char* subdomain, const char* key,
                      const char* value) {
  // Null means removal, and qeltRemoveDomainData checks the session and the names itself. Below
  // this line value can be formatted as text.
  if (value == nullptr) return qeltRemoveDomainData(session, domain, subdomain, key);
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(subdomain, key), &store)) return code;
  return store->queryNR(
      "INSERT OR REPLACE INTO domain_data (domain, subdomain, key, value) "
      "VALUES (%d, '%q', '%q', '%q')",
      domain, subdomain, key, value);
}

int qeltRemoveDomainData(PembSession* session, int domain, const char* subdomain,
                         const char* key) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(subdomain, key), &store)) return code;
  return store->queryNR(
      "DELETE FROM domain_data WHERE domain = %d AND subdomain = '%q' AND key = '%q'", domain,
      subdomain, key);
}

// Lists the keys of one subdomain without their values; each can be passed to qeltGetDomainData.
// The query has no ORDER BY, so callers must not rely on an order.
int qeltGetDomainDataKeys(PembSession* session, int domain, const char* subdomain,
                          const char*** keys) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(subdomain, keys), &store)) return code;
  return store->queryList(keys, "SELECT key FROM domain_data WHERE domain = %d AND subdomain = '%q'",
                          domain, subdomain);
}

// DISTINCT is needed because a subdomain has one row for each key. The rows (1, a, x), (1, a, y)
// and (1, b, x) give a and b for domain 1, not a twice.
int qeltGetDomainDataSubdomains(PembSession* session, int domain, const char*** subdomains) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(subdomains), &store)) return code;
  return store->queryList(subdomains,
                          "SELECT DISTINCT subdomain FROM domain_data WHERE domain = %d", domain);
}

}  // extern "C"
