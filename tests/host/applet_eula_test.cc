// The licence agreement commands: locale lists from the media database and
// from an agreement folder, the texts, and the acceptance, driven as a host
// drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "framework/base64.h"
#include "tests/host/applet_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVU_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVU_TEST_ASAN 1
#endif
#endif
#ifdef KELVU_TEST_ASAN
// The sanitizer's count of the bytes in use (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Answered when no source is found. A source that is found but has no code to show answers an
// empty result instead, as the EMPTY product does.
constexpr char kNoLocaleList[] = "<error>Error in getting EULA Locale List</error>";
constexpr char kNoEula[] = "<error>Error in getting EULA</error>";

// Agreements of the media database: DRV and PRD have one each, EMPTY only
// one under an empty language code, ODD one whose code needs escaping.
constexpr char kMediaRows[] =
    "INSERT INTO EULA_Files VALUES "
    "('en_US', 'Driver agreement', 'DRV'), "
    "('de_DE', '<p>Produkt &amp; Vertrag</p>', 'PRD'), "
    "('', 'Nameless', 'EMPTY'), "
    "('<x&y>', 'Odd', 'ODD');";

// The bytes of the heap that this process has in use.
size_t HeapInUse() {
#ifdef KELVU_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  // Both fields are needed: malloc serves large blocks from mappings of their own, which count in
  // hblkhd and not in uordblks, and a text of a megabyte can land in either place.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Builds the expected answer for a text read from a folder, which comes back encoded; a media
// database text comes back as stored. It uses the framework's own encoder, so the tests prove
// which bytes are encoded, not the encoding itself.
std::string Base64(const std::string& text) {
  std::string encoded;
  Base64Encode(text.begin(), text.end(), std::back_inserter(encoded));
  return encoded;
}

// Each test calls Begin first, which fills key_; List and Get put that key into their commands. A
// successful List makes its source the session's source, and Get then reads from it, so most tests
// are sequences of the two in which the order of the calls matters.
class AppletEulaTest : public kelvu::test::AppletTest {
 protected:
  // Starts on a media database made of kMediaRows (none when `media_db` is
  // false) and opens a session; the agreement folder holds en_US only.
  void Begin(bool media_db = true) {
    // A test that wants other rows makes its own database and then passes false; either way the
    // database is in place before the applet starts.
    if (media_db) MakeMediaDB(kMediaRows);
    ASSERT_TRUE(AddLicense(folder_, "en_US", "Hello"));
    // A folder without a licence file: it must not show up as a locale of folder_, and it serves
    // as an agreement folder with nothing in it.
    ASSERT_TRUE(kelvu::test::MakeFolders(folder_ + "/notes"));
    StartWithWexalib();
    key_ = Open();
    // A failed ASSERT leaves only Begin, not the test that called it.
    ASSERT_NE(key_, "");
  }

  // The locale is the raw folder name, not XML text: "a&b" here is asked for as "a&amp;b" in Get.
  static bool AddLicense(const std::string& folder, const std::string& locale,
                         const std::string& text) {
    return kelvu::test::MakeFolders(folder + "/" + locale) &&
           kelvu::test::WriteFileText(folder + "/" + locale + "/license.html", text);
  }

  std::string List(const std::string& args) {
    return Run("zemra_getEULALocaleList", SessionArg(key_) + args);
  }
  // The locale goes into the command unescaped, so the caller writes the entities.
  std::string Get(const std::string& locale) {
    return Run("zemra_getEULA", SessionArg(key_) + "<locale>" + locale + "</locale>");
  }
  static std::string FolderArg(const std::string& folder) {
    return "<eulaFolderPath>" + folder + "</eulaFolderPath>";
  }

  // The codes of a locale list, as written.
  static std::vector<std::string> Locales(const std::string& list) {
    // EXPECT rather than ASSERT, because the function returns a value. An error answer fails here
    // and then gives an empty vector.
    EXPECT_THAT(list, StartsWith("<result>"));
    // Entities are not decoded, so a folder "a&b" is reported as "a&amp;b". The regex is static
    // and so outlives the iterators, which keep a pointer to it.
    static const std::regex kLocale("<locale>([^<]*)</locale>");
    std::vector<std::string> codes;
    for (std::sregex_iterator it(list.begin(), list.end(), kLocale), end; it != end; ++it) {
      codes.push_back((*it)[1].str());
    }
    return codes;
  }

  // Can be built from machine_ here because the base class, and machine_ with it, is constructed
  // first.
  const std::string folder_ = machine_.base() + "/eula";
  std::string key_;
};

TEST_F(AppletEulaTest, SourcesAreTriedInTheirFixedOrder) {
  Begin();
  const std::string folder = FolderArg(folder_);
  const std::string file = FolderArg(folder_ + "/en_US/license.html");
  const std::string empty_folder = FolderArg(folder_ + "/notes");
  // The driver row and the folder both answer en_US, so the first case shows only that the product
  // code was passed over; the log lines checked below name DRV as the source.
  const char* const kDriverList = "<result><locale>en_US</locale></result>";
  const char* const kProductList = "<result><locale>de_DE</locale></result>";
  const char* const kFolderList = "<result><locale>en_US</locale></result>";
  struct Case {
    std::string args;
    std::string result;
  };
  // The driver code comes first, then the product code, then the folder, and a code without rows
  // passes on to the next: NONE, PRD and a folder answer de_DE. EMPTY has a row, so the search
  // stops there with an empty list although the folder holds en_US. A file, a folder without
  // licences, a missing folder and no argument at all end in the error.
  const std::vector<Case> cases = {
      {"<driverTavrinCode>DRV</driverTavrinCode><tavrinCode>PRD</tavrinCode>" + folder,
       kDriverList},
      {"<driverTavrinCode>NONE</driverTavrinCode><tavrinCode>PRD</tavrinCode>" + folder,
       kProductList},
      {"<tavrinCode>PRD</tavrinCode>" + folder, kProductList},
      {"<driverTavrinCode>NONE</driverTavrinCode><tavrinCode>NONE</tavrinCode>" + folder,
       kFolderList},
      {folder, kFolderList},
      {"<tavrinCode>NONE</tavrinCode>" + file, kNoLocaleList},
      {"<tavrinCode>NONE</tavrinCode>" + empty_folder, kNoLocaleList},
      {FolderArg(folder_ + "/missing"), kNoLocaleList},
      {"", kNoLocaleList},
      {"<driverTavrinCode>EMPTY</driverTavrinCode>" + folder, "<result></result>"},
      {"<tavrinCode>ODD</tavrinCode>", "<result><locale>&lt;x&amp;y&gt;</locale></result>"},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.args), c.result) << c.args;

  // Drops the lines of the cases above, so that the checks below see one call only.
  TakeLog();
  List("<driverTavrinCode>DRV</driverTavrinCode><tavrinCode>PRD</tavrinCode>");
  std::vector<std::string> lines = TakeLog();
  EXPECT_THAT(lines, Contains(Line("DEBUG", "Driver Tavrin Code: DRV")));
  EXPECT_THAT(lines, Contains(Line("TRACE", "Eula list found for tavrin code: DRV")));
  // Once the driver code has been found, the product code is not even looked at.
  EXPECT_THAT(lines, Not(Contains(Line("DEBUG", "Tavrin Code: PRD"))));
  // An empty language code still makes the product code the source.
  List("<driverTavrinCode>EMPTY</driverTavrinCode>");
  // The list leaves the empty code out, yet its text can be fetched with an empty locale. With a
  // folder as the source the same locale is refused.
  EXPECT_EQ(Get(""), "<result>Nameless</result>");
}

TEST_F(AppletEulaTest, FolderCountsOnlySubFoldersThatHoldALicenseFile) {
  Begin();
  namespace fs = std::filesystem;
  const std::string rules = machine_.base() + "/rules";
  ASSERT_TRUE(AddLicense(rules, "en_US", "Hello"));
  ASSERT_TRUE(AddLicense(rules, "a&b", "Ampersand"));
  // The byte 0xff occurs in no UTF-8 text, so this name cannot be written into the XML answer. It
  // is dropped with a warning and the other locales are still listed.
  ASSERT_TRUE(AddLicense(rules, "\xff", "Not UTF-8"));
  // The name is right but it is a folder, so folder_license is no locale.
  ASSERT_TRUE(kelvu::test::MakeFolders(rules + "/folder_license/license.html"));
  ASSERT_TRUE(kelvu::test::WriteFileText(rules + "/license.html", "top level"));
  // The licence lies in deep/sub, and only direct sub-folders are searched, so neither "deep" nor
  // "sub" is listed.
  ASSERT_TRUE(AddLicense(rules + "/deep", "sub", "two levels down"));
  // A link to a folder counts like a folder, whereas a license.html that is a link to nothing does
  // not count as a file.
  fs::create_directory_symlink(rules + "/en_US", rules + "/linked");
  ASSERT_TRUE(kelvu::test::MakeFolders(rules + "/dangling"));
  fs::create_symlink(rules + "/nothing", rules + "/dangling/license.html");

  TakeLog();
  // Compared without order, since a folder's entries come in no fixed order.
  EXPECT_THAT(Locales(List(FolderArg(rules))), UnorderedElementsAre("en_US", "linked", "a&amp;b"));
  EXPECT_THAT(TakeLog(), Contains(Line("WARN", "A locale that is not valid XML text is left out")));
  // The entity is decoded before the folder is looked up, so the listed code can be sent back just
  // as it was written.
  EXPECT_EQ(Get("a&amp;b"), "<result>" + Base64("Ampersand") + "</result>");
  EXPECT_EQ(Get("linked"), "<result>" + Base64("Hello") + "</result>");
}

TEST_F(AppletEulaTest, TextComesFromTheSourceOfTheLastSuccessfulList) {
  Begin();
  TakeLog();
  // The session has no source before its first successful list, whatever the folder holds.
  EXPECT_EQ(Get("en_US"), kNoEula);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "Cannot find the EULA details in session. "
                                                "zemra_getEULALocaleList not called or returned "
                                                "error.")));
  // No list has succeeded yet either, but the missing locale is what gets reported.
  EXPECT_EQ(Run("zemra_getEULA", SessionArg(key_)), kInvalidParameters);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "Cannot find the EULA locale in the data")));

  ASSERT_EQ(List(FolderArg(folder_)), "<result><locale>en_US</locale></result>");
  EXPECT_EQ(Get("en_US"), "<result>" + Base64("Hello") + "</result>");
  EXPECT_EQ(Get("de_DE"), kNoEula);

  ASSERT_EQ(List("<tavrinCode>PRD</tavrinCode>"), "<result><locale>de_DE</locale></result>");
  // The markup and the entity stand in the answer unchanged, neither encoded nor escaped again.
  EXPECT_EQ(Get("de_DE"), "<result><p>Produkt &amp; Vertrag</p></result>") << "as stored";
  TakeLog();
  // The folder still has en_US, but the list by PRD has replaced it as the source, and there is no
  // falling back to an earlier one.
  EXPECT_EQ(Get("en_US"), kNoEula);
  EXPECT_THAT(TakeLog(), Contains(Line("DEBUG", "mdbGetEulaData returned 8.")));

  // A list that fails leaves the source alone, so PRD goes on answering.
  ASSERT_EQ(List("<tavrinCode>NONE</tavrinCode>"), kNoLocaleList);
  EXPECT_EQ(Get("de_DE"), "<result><p>Produkt &amp; Vertrag</p></result>") << "unchanged";

  ASSERT_EQ(List(FolderArg(folder_)), "<result><locale>en_US</locale></result>");
  EXPECT_EQ(Get("en_US"), "<result>" + Base64("Hello") + "</result>");
  EXPECT_EQ(Get("de_DE"), kNoEula);
}

TEST_F(AppletEulaTest, LicenseThatIsNotUtf8TextCannotBeRead) {
  Begin();
  // In UTF-8 the byte 0xe9 begins a sequence of three bytes, and here the text ends right after
  // it.
  ASSERT_TRUE(AddLicense(folder_, "xx", "Caf\xe9"));
  // The list looks only for the file and not at its text, so the bad licence is still offered and
  // fails when it is fetched.
  ASSERT_THAT(Locales(List(FolderArg(folder_))), UnorderedElementsAre("en_US", "xx"));
  EXPECT_EQ(Get("xx"), kNoEula);
}

// A locale names one sub-folder: nothing outside the agreement folder, nor
// the folder itself, is ever read.
TEST_F(AppletEulaTest, LocaleCannotLeaveItsFolder) {
  Begin();
  // Bait for "..", as the next file is for the empty locale and ".": if one of them were followed,
  // its text would come back in place of the error.
  ASSERT_TRUE(kelvu::test::WriteFileText(machine_.base() + "/license.html", "outside"));
  ASSERT_TRUE(kelvu::test::WriteFileText(folder_ + "/license.html", "top level"));
  ASSERT_EQ(List(FolderArg(folder_)), "<result><locale>en_US</locale></result>");
  // The last four would reach the real en_US licence if simply joined to the folder path, so they
  // are refused for their form and not because a file is missing.
  for (const char* locale : {"", ".", "..", "../eula/en_US", "en_US/", "/en_US", "en_US/."}) {
    TakeLog();
    EXPECT_EQ(Get(locale), kNoEula) << '"' << locale << '"';
    EXPECT_THAT(TakeLog(), Contains(Line("ERROR", std::string("The EULA locale \"") + locale +
                                                      "\" names no locale folder")));
  }
  // The refusals leave the session's source usable.
  EXPECT_EQ(Get("en_US"), "<result>" + Base64("Hello") + "</result>");
}

TEST_F(AppletEulaTest, WithoutMediaDatabaseOnlyTheFolderServes) {
  Begin(/*media_db=*/false);
  TakeLog();
  EXPECT_EQ(List("<driverTavrinCode>DRV</driverTavrinCode><tavrinCode>PRD</tavrinCode>" +
                 FolderArg(folder_)),
            "<result><locale>en_US</locale></result>");
  std::vector<std::string> lines = TakeLog();
  // The call names two codes, and two warnings are expected before the folder is used.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Line("WARN", "Media DB session is not created.")),
            2);
  EXPECT_EQ(Get("en_US"), "<result>" + Base64("Hello") + "</result>");
  EXPECT_EQ(List("<tavrinCode>PRD</tavrinCode>"), kNoLocaleList);
}

TEST_F(AppletEulaTest, AcceptanceGoesToTheWorkflowLibrary) {
  Begin();
  struct Case {
    std::string args;
    std::string result;
    std::optional<std::string> locale;
    std::optional<std::string> leid;
    std::optional<std::string> line;
  };
  // The cases build on each other. A missing LEID is passed on as an empty text with a warning. A
  // missing locale is refused before the library is reached, so the last case still finds the
  // de_DE of the one before it.
  const std::vector<Case> cases = {
      {"<locale>ja_JP</locale><leid>PelaroStudio-3-Mac-GM</leid>", "<success></success>", "ja_JP",
       "PelaroStudio-3-Mac-GM", std::nullopt},
      {"<locale>de_DE</locale>", "<success></success>", "de_DE", "",
       Line("WARN", "Pelaro : Cannot find the LEID in the data")},
      {"<leid>PelaroStudio-3-Mac-GM</leid>", kInvalidParameters, "de_DE", "",
       Line("ERROR", "Pelaro : Cannot find the EULA locale in the data")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TakeLog();
    EXPECT_EQ(Run("zemra_setEULA", SessionArg(key_) + c.args), c.result);
    EXPECT_EQ(wexalib().EulaLocale(), c.locale);
    EXPECT_EQ(wexalib().EulaLeid(), c.leid);
    if (c.line) {
      EXPECT_THAT(TakeLog(), Contains(*c.line));
    }
  }
  // Fails the next call only. The library's code becomes the error text, and the locale it held
  // stays de_DE.
  wexalib().Fail("Set_Eula", 7);
  EXPECT_EQ(Run("zemra_setEULA", SessionArg(key_) + "<locale>fr_FR</locale>"), "<error>7</error>");
  EXPECT_EQ(wexalib().EulaLocale(), "de_DE");
}

// The applet's media session lives as long as the applet; the texts that
// its commands read are given back when each command ends.
TEST_F(AppletEulaTest, FetchesOfALargeAgreementKeepTheHostFlat) {
  constexpr size_t kAgreementBytes = 1 << 20;
  // hex() writes two digits for each byte, so 524288 zero bytes become 1048576 characters "0". The
  // text is made inside the database instead of being spelled out in the SQL.
  MakeMediaDB("INSERT INTO EULA_Files VALUES ('en_US', hex(zeroblob(" +
              std::to_string(kAgreementBytes / 2) + ")), 'BIG');");
  Begin(/*media_db=*/false);
  ASSERT_EQ(List("<tavrinCode>BIG</tavrinCode>"), "<result><locale>en_US</locale></result>");
  const std::string expected = "<result>" + std::string(kAgreementBytes, '0') + "</result>";
  // Lets caches and buffers grow to their working size before the first measurement.
  for (int fetch = 0; fetch < 10; ++fetch) ASSERT_EQ(Get("en_US"), expected);
  const size_t before = HeapInUse();
  for (int fetch = 0; fetch < 200; ++fetch) {
    ASSERT_EQ(Get("en_US"), expected);
    ASSERT_EQ(List("<tavrinCode>BIG</tavrinCode>"), "<result><locale>en_US</locale></result>");
  }
  const size_t after = HeapInUse();
  // One text lost in each of the 200 rounds would add about 200 MiB. The limit of 16 MiB leaves
  // room for ordinary variation and still catches that.
  EXPECT_LT(after, before + 16 * kAgreementBytes) << "before " << before << ", after " << after;
}

// The workflow of the host's agreement screen on the sample medium.
TEST_F(AppletEulaTest, SampleMediumWorkflow) {
  const std::string medium = KELVU_SAMPLE_MEDIUM_DIR;
  ASSERT_TRUE(kelvu::test::MakeFolders(PembFolder()));
  // The applet reads its media database from this folder, so the sample is copied in before Begin
  // starts the applet.
  std::filesystem::copy_file(medium + "/Media_db.db", PembFolder() + "/Media_db.db");
  Begin(/*media_db=*/false);

  EXPECT_THAT(Locales(List("<tavrinCode>PLR-STUDIO</tavrinCode>")),
              UnorderedElementsAre("en_US", "de_DE", "fr_FR"));
  EXPECT_THAT(Get("de_DE"), StartsWith("<result>ENDBENUTZER-LIZENZVERTRAG FÜR PELARO STUDIO."));
  EXPECT_THAT(Locales(List(FolderArg(medium + "/eula"))),
              UnorderedElementsAre("de_DE", "en_US", "ja_JP"));
  // Only the folder has ja_JP; the database offers fr_FR in its place. The answer therefore shows
  // that the second list switched the source.
  EXPECT_EQ(Get("ja_JP"),
            "<result>" + Base64(kelvu::test::ReadFileText(medium + "/eula/ja_JP/license.html")) +
                "</result>");
  EXPECT_EQ(Run("zemra_setEULA", SessionArg(key_) + "<locale>ja_JP</locale><leid>L</leid>"),
            "<success></success>");
  EXPECT_EQ(Run("zemra_closeSession", SessionArg(key_) + "<commit>1</commit>"), Closed(key_));
  // The commit flag of the close command has reached the library.
  EXPECT_EQ(wexalib().LastCommit(), 1);
}

}  // namespace
