// The sample installation medium made at build time: its media database
// (layout, triggers, content) and its licence agreement folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace {

using kelvu::test::ExecSql;
using kelvu::test::QuerySql;
using kelvu::test::SqlRow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Checks the sample medium by querying its SQLite database and reading its agreement files. Most
// tests only read the built files through Column, which turns a query into a list of first-column
// texts that can be compared with an expected list. The trigger test changes data and therefore
// works on a copy in a temporary folder, where it first provokes the refusals and then deletes a
// payload and a product to see which rows go with them. The paths below are fixed at build time.
const std::string kMediumDir = KELVU_SAMPLE_MEDIUM_DIR;
const std::string kDatabase = kMediumDir + "/Media_db.db";

std::vector<std::string> Column(const std::string& db, const std::string& sql) {
  std::string error;
  std::vector<std::string> values;
  // Only the first column is kept, and an SQL null becomes the text "NULL", so it can be told from
  // an empty string.
  for (const SqlRow& row : QuerySql(db, sql, &error)) values.push_back(row.at(0).value_or("NULL"));
  // A failing query is reported with its SQL, but the test goes on with the rows collected so far.
  EXPECT_EQ(error, "") << sql;
  return values;
}

// True when `text` is well-formed UTF-8.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The leading bits of the first byte give the length of the sequence: 0xC3 shifted right by 5
    // is 6, so two bytes are expected. A continuation byte in first place, such as 0xA9, matches
    // no row and gets 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // A length of 0 must end the loop here, since i would otherwise never advance. The second test
    // refuses a sequence cut off by the end of the text before its bytes are read.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      // Each following byte must have the form 10xxxxxx: 0xA9 shifted right by 6 is 2 and passes,
      // while a plain letter such as 0x41 gives 1.
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

TEST(SampleMediumTest, DatabaseHasTheMediaTablesInTheirColumnOrder) {
  struct Table {
    const char* name;
    std::vector<std::string> columns;
  };
  // The order counts as well as the names, because an INSERT without a column list, as in the
  // trigger test below, assigns its values by position.
  const std::vector<Table> tables = {
      {"Suites", {"ProductID", "group_name", "group_family", "display_name"}},
      {"SuitePayloads", {"id", "ProductID", "PayloadID"}},
      {"Payloads",
       {"PayloadID", "payload_family", "payload_name", "payload_version", "payload_type",
        "installTime"}},
      {"Branding", {"id", "ProductID", "resource_type", "resource_data"}},
      {"PayloadData", {"id", "PayloadID", "domain", "key", "value"}},
      {"DependencyData",
       {"id", "PayloadID", "PayloadIDb", "type", "product_family", "product_name", "version"}},
      {"EULA_Files", {"langCode", "eula", "productID"}},
  };
  for (const Table& table : tables) {
    EXPECT_THAT(
        Column(kDatabase, std::string("SELECT name FROM pragma_table_info('") + table.name + "')"),
        ElementsAreArray(table.columns))
        << table.name;
  }
  // Ordering by rowid lists the triggers in the order in which they entered the schema, so a
  // changed creation order fails here too.
  EXPECT_THAT(
      Column(kDatabase,
             "SELECT name || ' ON ' || tbl_name FROM sqlite_master "
             "WHERE type = 'trigger' ORDER BY rowid"),
      ElementsAre("ctd_Suites ON Suites", "ctd_Payloads ON Payloads",
                  "cti_PayloadData ON PayloadData", "ctu_PayloadData ON PayloadData",
                  "cti_DependencyData ON DependencyData", "ctu_DependencyData ON DependencyData"));
}

TEST(SampleMediumTest, TwoProductsWithAgreementsAndBranding) {
  EXPECT_THAT(Column(kDatabase, "SELECT ProductID FROM Suites ORDER BY ProductID"),
              ElementsAre("PLR-STUDIO", "PLR-VIEWER"));
  EXPECT_THAT(Column(kDatabase,
                     "SELECT productID || ' ' || count(DISTINCT langCode) "
                     "FROM EULA_Files GROUP BY productID ORDER BY productID"),
              ElementsAre("PLR-STUDIO 3", "PLR-VIEWER 2"));
  // Texts that catch quoting and format mistakes on their way through.
  EXPECT_THAT(Column(kDatabase,
                     "SELECT count(*) FROM EULA_Files WHERE instr(eula, '''') > 0 "
                     "AND instr(eula, '\"') > 0 AND instr(eula, '%') > 0"),
              ElementsAre(::testing::Ne("0")));
  // One agreement must hold a literal "%s", which would not survive being used as a format string.
  EXPECT_THAT(Column(kDatabase, "SELECT count(*) FROM EULA_Files WHERE instr(eula, '%s') > 0"),
              ElementsAre("1"));
  EXPECT_THAT(Column(kDatabase,
                     "SELECT eula FROM EULA_Files WHERE productID = 'PLR-STUDIO' "
                     "AND langCode = 'de_DE'"),
              ElementsAre(HasSubstr("Lizenzgebers")));

  for (const std::string& data :
       Column(kDatabase,
              "SELECT resource_data FROM Branding WHERE resource_type = 'splash' "
              "ORDER BY ProductID")) {
    // Base64 text comes in groups of four characters, so the length must be a multiple of 4, and
    // the search below finds any character outside that alphabet.
    EXPECT_EQ(data.size() % 4, 0u);
    EXPECT_EQ(data.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789+/="),
              std::string::npos);
  }
  EXPECT_THAT(Column(kDatabase, "SELECT count(*) FROM Branding"), ElementsAre("2"));
}

// On a copy, so that the built medium stays as it was made.
TEST(SampleMediumTest, TriggersGuardPayloadsAndCascadeDeletes) {
  kelvu::test::TempMachine machine;
  const std::string copy = machine.base() + "/Media_db.db";
  std::filesystem::copy_file(kDatabase, copy);
  const std::string studio_core = "{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}";

  // ExecSql answers the error text of the statement, or an empty string when it succeeds. The id
  // 'nope' belongs to no payload, so the trigger's own message comes back.
  EXPECT_EQ(ExecSql(copy, "INSERT INTO PayloadData VALUES ('9', 'nope', '1', 'k', 'v')"),
            "cti_PayloadData: PayloadID is invalid.");
  // There is no WHERE, so the statement reaches the sample's existing rows; with no row to update,
  // the trigger would have nothing to refuse.
  EXPECT_EQ(ExecSql(copy, "UPDATE PayloadData SET PayloadID = 'nope'"),
            "ctu_PayloadData: PayloadID is invalid.");
  EXPECT_EQ(ExecSql(copy,
                    "INSERT INTO DependencyData VALUES "
                    "('9', 'nope', NULL, 'required', NULL, NULL, NULL)"),
            "cti_DependencyData: PayloadID is invalid.");
  EXPECT_EQ(ExecSql(copy, "UPDATE DependencyData SET PayloadID = 'nope'"),
            "ctu_DependencyData: PayloadID is invalid.");

  // Only the Payloads row is named in the statement. The three counts below show that its rows in
  // PayloadData, DependencyData and SuitePayloads went with it.
  ASSERT_EQ(ExecSql(copy, "DELETE FROM Payloads WHERE PayloadID = '" + studio_core + "'"), "");
  EXPECT_THAT(
      Column(copy, "SELECT count(*) FROM PayloadData WHERE PayloadID = '" + studio_core + "'"),
      ElementsAre("0"));
  EXPECT_THAT(
      Column(copy, "SELECT count(*) FROM DependencyData WHERE PayloadID = '" + studio_core + "'"),
      ElementsAre("0"));
  EXPECT_THAT(
      Column(copy, "SELECT count(*) FROM SuitePayloads WHERE PayloadID = '" + studio_core + "'"),
      ElementsAre("0"));

  ASSERT_EQ(ExecSql(copy, "DELETE FROM Suites WHERE ProductID = 'PLR-VIEWER'"), "");
  EXPECT_THAT(Column(copy, "SELECT count(*) FROM SuitePayloads WHERE ProductID = 'PLR-VIEWER'"),
              ElementsAre("0"));
  EXPECT_THAT(Column(copy, "SELECT count(*) FROM Branding WHERE ProductID = 'PLR-VIEWER'"),
              ElementsAre("0"));
  // These are the product's two agreements, still present after its suite row is gone.
  EXPECT_THAT(Column(copy, "SELECT count(*) FROM EULA_Files WHERE productID = 'PLR-VIEWER'"),
              ElementsAre("2"))
      << "agreements are not part of the cascade";
}

TEST(SampleMediumTest, AgreementFolderHoldsUtf8LicensesPerLocale) {
  const std::string folder = kMediumDir + "/eula";
  std::vector<std::string> locales;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The folder may hold nothing but one directory per locale; a stray file beside them stops the
    // test.
    ASSERT_TRUE(entry.is_directory()) << entry.path();
    const std::string license = entry.path().string() + "/license.html";
    ASSERT_TRUE(std::filesystem::is_regular_file(license)) << license;
    const std::string text = kelvu::test::ReadFileText(license);
    EXPECT_THAT(text, HasSubstr("<html lang=")) << license;
    EXPECT_TRUE(IsUtf8(text)) << license;
    locales.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no specified order, so the names are sorted before
  // they are compared with a fixed list.
  std::sort(locales.begin(), locales.end());
  EXPECT_THAT(locales, ElementsAre("de_DE", "en_US", "ja_JP"));
}

}  // namespace
