#ifndef KELVU_TESTS_DATASTORE_MEDIA_TEST_SUPPORT_H_
#define KELVU_TESTS_DATASTORE_MEDIA_TEST_SUPPORT_H_

#include <string>

#include "datastore/media_layout.h"
#include "tests/support/sql_fixture.h"

namespace kelvu::test {

// The media tables as producers make them.
inline std::string MediaLayout() { return SqlScript(kelvu::datastore::gMdbLayout); }

// A product with one payload, its data, dependency, branding and agreement.
inline std::string Product(const std::string& product, const std::string& payload,
                           const std::string& eula) {
  return "INSERT INTO Suites VALUES ('" + product + "', 'group', 'family', 'Name of " + product +
         "');"
         "INSERT INTO Payloads VALUES ('" + payload + "', 'fam', 'name', '1.0', 1, NULL);"
         "INSERT INTO SuitePayloads VALUES ('sp-" + payload + "', '" + product + "', '" + payload +
         "');"
         "INSERT INTO Branding VALUES ('b-" + product + "', '" + product + "', 'splash', 'aGk=');"
         "INSERT INTO PayloadData VALUES ('d-" + payload + "', '" + payload + "', '3', 'leid', '" +
         product + "-leid');"
         "INSERT INTO DependencyData VALUES ('e-" + payload + "', '" + payload +
         "', NULL, 'required', NULL, NULL, NULL);"
         "INSERT INTO EULA_Files VALUES ('en_US', '" + eula + "', '" + product + "');";
}

// A medium's rows made by SQLite itself: `payloads` payloads, ten to a
// product, each with five data values of `valueBytes` random characters and
// two dependencies; a branding resource and an agreement for each product.
// Keys begin with `prefix`, so that two media can differ.
inline std::string ManyRows(int payloads, int valueBytes, const std::string& prefix = "") {
  const std::string count = std::to_string(payloads);
  const std::string half = std::to_string(valueBytes / 2);
  const std::string n =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count + ") ";
  const std::string p = "'" + prefix + "'";
  return "BEGIN;" + n + "INSERT INTO Suites SELECT " + p + " || 'S' || i, 'g', 'f', 'Name' " +
         "FROM n WHERE i % 10 = 0;" + n + "INSERT INTO Payloads SELECT " + p +
         " || 'P' || i, 'fam', 'name', '1.' || i, i % 3, NULL FROM n;" + n +
         "INSERT INTO SuitePayloads SELECT " + p + " || 'SP' || i, " + p +
         " || 'S' || (i / 10 * 10), " + p + " || 'P' || i FROM n;" + n +
         "INSERT INTO PayloadData SELECT " + p + " || 'D' || i || '-' || k, " + p +
         " || 'P' || i, k, 'key' || k, hex(randomblob(" + half + ")) FROM n, " +
         "(SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 " +
         "UNION ALL SELECT 5);" + n + "INSERT INTO DependencyData SELECT " + p +
         " || 'E' || i || '-' || k, " + p + " || 'P' || i, " + p +
         " || 'P' || (1 + (i * k) % " + count + "), 'required', NULL, NULL, NULL FROM n, " +
         "(SELECT 1 AS k UNION ALL SELECT 2);" + n + "INSERT INTO Branding SELECT " + p +
         " || 'B' || i, " + p + " || 'S' || i, 'splash', hex(randomblob(" + half +
         ")) FROM n WHERE i % 10 = 0;" + n + "INSERT INTO EULA_Files SELECT 'en_US', " +
         "hex(randomblob(" + half + ")), " + p + " || 'S' || i FROM n WHERE i % 10 = 0;" +
         "COMMIT;";
}

}  // namespace kelvu::test

#endif  // KELVU_TESTS_DATASTORE_MEDIA_TEST_SUPPORT_H_
