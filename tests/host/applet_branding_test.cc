// zemra_getMediaBranding: branding resources of the media database written
// as files into the session's temporary folder, driven as a host drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

#include "framework/base64.h"
#include "tests/host/applet_fixture.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_as.h"

namespace {

using ::testing::Contains;

constexpr char kNoBranding[] = "<error/>";
// Bytes of every kind, NUL and high bytes included.
const std::string kImage("GIF89a\0\x01\xff\xfe<svg/>", 15);

// Resource bytes are stored as base64 because they may hold NUL and quotes. The base64 alphabet
// has neither, so the text can be joined straight into an SQL literal.
std::string Base64(const std::string& bytes) {
  std::string encoded;
  Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(encoded));
  return encoded;
}

// access follows links, so a link whose target is gone counts as not existing.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Cuts at the last slash: "/tmp/A/B" gives "/tmp/A". A text without a slash comes back whole, so
// the tests check for "" before they rely on a parent.
std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Begin is called by each test rather than from SetUp, so that one test can start the applet
// without a media database.
class AppletBrandingTest : public kelvu::test::AppletTest {
 protected:
  // A media database with branding rows, a session on it.
  void Begin() {
    MakeMediaDB(
        "CREATE TABLE Branding (id TEXT NOT NULL, ProductID TEXT NOT NULL, resource_type TEXT "
        "NOT NULL, resource_data TEXT NOT NULL, PRIMARY KEY (id));"
        "INSERT INTO Branding VALUES ('1', 'PRD', 'splash', '" + Base64(kImage) + "'), "
        "('2', 'PRD', '../../../escape', '" + Base64("up") + "'), "
        "('3', 'PRD', 'broken', 'abc');");
    StartWithWexalib();
    key_ = Open();
    ASSERT_NE(key_, "");
  }

  // An empty `key` stands for the session that Begin opened. The arguments go into the markup
  // unescaped, so they must already be valid XML text.
  std::string Branding(const std::string& code, const std::string& type,
                       const std::string& key = "") {
    return Run("zemra_getMediaBranding", SessionArg(key.empty() ? key_ : key) + "<tavrinCode>" +
                                             code + "</tavrinCode><resourceType>" + type +
                                             "</resourceType>");
  }

  // The path of a branding result; "" when it is none.
  static std::string PathOf(const std::string& result) {
    // The whole answer must match, so "<error/>" gives "". The path is returned as it stands in
    // the markup, with its entities still escaped.
    static const std::regex kResult("<result>(.*)</result>");
    std::smatch match;
    return std::regex_match(result, match, kResult) ? match[1].str() : "";
  }

  std::string key_;
};

TEST_F(AppletBrandingTest, WithoutMediaDatabaseEveryRequestIsRefusedFirst) {
  StartWithWexalib();
  // Drops the lines logged by the start, so that the check below sees only those of the request.
  TakeLog();
  // The session key is unknown too, yet the answer names the media database: that check comes
  // before the look-up of the session.
  EXPECT_EQ(Branding("PRD", "splash", "no-such-session"),
            "<error>Media DB session not found</error>");
  EXPECT_THAT(TakeLog(), Contains(Line("WARN", "Error Media session is not created, use fallback.")));
}

TEST_F(AppletBrandingTest, EachRequestWritesANewFileInTheSessionFolderWhichLeavesWithIt) {
  Begin();
  TakeLog();
  const std::string first = PathOf(Branding("PRD", "splash"));
  EXPECT_THAT(TakeLog(), Contains(Line("DEBUG", "Tavrin Code: PRD")));
  const std::string second = PathOf(Branding("PRD", "splash"));
  // A resource type that reads like a path is only a key of the database.
  const std::string third = PathOf(Branding("PRD", "../../../escape"));
  ASSERT_NE(first, "");
  ASSERT_NE(second, "");
  ASSERT_NE(third, "");
  EXPECT_NE(first, second);
  const std::string folder = Parent(first);
  EXPECT_EQ(Parent(second), folder);
  EXPECT_EQ(Parent(third), folder);
  // Folder and file are each named by an upper-case UUID. The pattern ends with it, so nothing of
  // the resource type, not even an extension, may reach the file name.
  static const std::regex kUuidPath(".*/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(folder, kUuidPath)) << folder;
  EXPECT_TRUE(std::regex_match(third, kUuidPath)) << third;
  EXPECT_EQ(Parent(folder), machine_.RootPath("/tmp"));
  EXPECT_EQ(kelvu::test::ReadFileText(first), kImage);
  EXPECT_EQ(kelvu::test::ReadFileText(second), kImage);
  EXPECT_EQ(kelvu::test::ReadFileText(third), "up");
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A second session gets a folder of its own, which must outlive the closing of the first.
  const std::string other = Open();
  const std::string elsewhere = PathOf(Branding("PRD", "splash", other));
  EXPECT_NE(Parent(elsewhere), folder);

  EXPECT_EQ(Run("zemra_closeSession", SessionArg(key_)), Closed(key_));
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(Exists(elsewhere));
}

TEST_F(AppletBrandingTest, MissingOrUnreadableResourcesAndArgumentsAnswerErrors) {
  Begin();
  // A missing row and a row that cannot be decoded give the same answer, so only the log line
  // tells these cases apart.
  const struct {
    std::string args;
    std::string result;
    std::string line;
  } cases[] = {
      {"<tavrinCode>PRD</tavrinCode><resourceType>none</resourceType>", kNoBranding,
       Line("DEBUG", "Error In getMediaBranding for :PRD: resource:none Pemb error:8: or NULL data")},
      {"<tavrinCode>NONE</tavrinCode><resourceType>splash</resourceType>", kNoBranding,
       Line("DEBUG", "Error In getMediaBranding for :NONE: resource:splash Pemb error:8: or NULL "
                     "data")},
      {"<tavrinCode>PRD</tavrinCode><resourceType>broken</resourceType>", kNoBranding,
       "[INFO] Native-Utils - Failed to decode from base 64."},
      {"<resourceType>splash</resourceType>", kInvalidParameters,
       Line("ERROR", "Cannot find the tavrin Code in the data")},
      {"<tavrinCode>PRD</tavrinCode>", kInvalidParameters,
       Line("ERROR", "Cannot find the resource Type in the data")},
  };
  for (const auto& c : cases) {
    // Emptied for each case, or a line left by an earlier one could satisfy the check.
    TakeLog();
    EXPECT_EQ(Run("zemra_getMediaBranding", SessionArg(key_) + c.args), c.result) << c.args;
    EXPECT_THAT(TakeLog(), Contains(c.line)) << c.args;
  }
  // With a media database present, the same unknown key now gets the session error.
  EXPECT_EQ(Branding("PRD", "splash", "no-such-session"), kSessionNotFound);
}

TEST_F(AppletBrandingTest, FolderThatCannotBeMadeIsTriedAgainByTheNextRequest) {
  Begin();
  const std::string temporary = machine_.RootPath("/tmp");
  std::filesystem::rename(temporary, temporary + ".away");
  // A plain file in place of the temporary folder makes creating anything below it fail even for
  // root, whom permission bits would not stop.
  ASSERT_TRUE(kelvu::test::WriteFileText(temporary, "not a folder"));
  EXPECT_EQ(Branding("PRD", "splash"), kNoBranding);
  // The file has to go first, since a folder cannot be renamed onto a plain file.
  ASSERT_EQ(unlink(temporary.c_str()), 0);
  std::filesystem::rename(temporary + ".away", temporary);
  // Still the same session, so the earlier failure must not have been remembered.
  const std::string path = PathOf(Branding("PRD", "splash"));
  EXPECT_EQ(kelvu::test::ReadFileText(path), kImage);
}

// A folder that a cleaner removed is not made again by its path, where
// another user may have put a link or a folder of their own: the session
// takes a new folder, made as the first was, and leaves what it found alone.
TEST_F(AppletBrandingTest, GoneFolderIsReplacedByANewOneNeverByItsPath) {
  Begin();
  const std::string target = machine_.RootPath("/tmp/target");
  ASSERT_EQ(kelvu::test::RunInChild([&] { return mkdir(target.c_str(), 0777) == 0 ? 0 : 1; }), 0);

  struct Case {
    const char* name;
    std::function<bool(const std::string& gone)> plant;
    bool needs_root = false;  // to plant what belongs to another user
  };
  // The cases run in turn on one session, each starting from the folder that the previous one left
  // in use.
  const Case cases[] = {
      {"nothing", [](const std::string&) { return true; }},
      {"a link to another user's folder",
       [&](const std::string& gone) { return kelvu::test::PlantLink(target, gone); }},
      {"a folder of another user",
       [](const std::string& gone) {
         return kelvu::test::RunInChild([&] { return mkdir(gone.c_str(), 0700) == 0 ? 0 : 1; }) ==
                0;
       },
       true},
  };
  std::string folder = Parent(PathOf(Branding("PRD", "splash")));
  ASSERT_NE(folder, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped before the folder is removed, so that `folder` still names the session's live folder
    // after the loop.
    if (c.needs_root && geteuid() != 0) continue;
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(c.plant(folder));
    const std::string path = PathOf(Branding("PRD", "splash"));
    ASSERT_NE(path, "");
    const std::string made = Parent(path);
    EXPECT_NE(made, folder);
    EXPECT_EQ(Parent(made), machine_.RootPath("/tmp"));
    EXPECT_EQ(kelvu::test::ReadFileText(path), kImage);
    struct stat info;
    // lstat does not follow links, so a link standing at the path would fail the folder check
    // instead of passing as its target.
    ASSERT_EQ(lstat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    // Later requests keep to the new folder.
    EXPECT_EQ(Parent(PathOf(Branding("PRD", "splash"))), made);
    // The next case removes this one, and after the loop it is the folder that closing the session
    // must delete.
    folder = made;
  }
  EXPECT_TRUE(std::filesystem::is_empty(target)) << "nothing written through the link";

  EXPECT_EQ(Run("zemra_closeSession", SessionArg(key_)), Closed(key_));
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(Exists(target)) << "what others put there is left alone";
}

TEST_F(AppletBrandingTest, PathInTheResultIsEscaped) {
  Begin();
  // The ampersand forces escaping: "/r&d" has to appear in the answer as "/r&amp;d".
  const std::string root = machine_.base() + "/r&d";
  ASSERT_TRUE(kelvu::test::MakeFolders(root + "/tmp"));
  // Begin has only opened the session. Its folder is made by the first branding request, and so
  // under the root set here.
  setenv("KELVU_ROOT", root.c_str(), 1);
  const std::string result = Branding("PRD", "splash");
  // Put back before any assertion, because a failing ASSERT leaves the test at once and would keep
  // the changed root.
  setenv("KELVU_ROOT", machine_.root().c_str(), 1);
  const std::string escaped = PathOf(result);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(escaped.rfind(machine_.base() + "/r&amp;d/tmp/", 0), 0u) << result;
  // In the default replacement format a lone "&" is literal, so "/r&amp;d/tmp/" becomes
  // "/r&d/tmp/", the path on disk.
  EXPECT_EQ(kelvu::test::ReadFileText(std::regex_replace(escaped, std::regex("&amp;"), "&")),
            kImage);
}

}  // namespace
