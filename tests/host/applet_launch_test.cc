// The commands that need no workflow session: zemra_launchApplication and
// zemra_getDirectoryTokens, driven as a host drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/host/applet_fixture.h"
#include "tests/support/program_record.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using kelvu::test::ProgramRecord;

constexpr char kZemraError[] = "<error>Error occured in zemra</error>";

// These commands must work without a session, so SetUp starts the applet on a folder with no
// workflow library in it and opens none. The helpers build the command arguments and the exact
// result documents they are compared with.
class AppletLaunchTest : public kelvu::test::AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    Start(applet_dir_);
  }

  // The path goes into the XML as it is, so a caller whose path has special characters escapes it
  // first.
  std::string Launch(const std::string& path) {
    return Run("zemra_launchApplication", "<applicationPath>" + path + "</applicationPath>");
  }
  std::string Tokens(const std::string& directories) {
    return Run("zemra_getDirectoryTokens", "<dirToken>" + directories + "</dirToken>");
  }
  static std::string Token(const std::string& name) {
    return "<directory tokenName=\"" + name + "\"/>";
  }
  // The result document holding these <directory> elements.
  static std::string Document(const std::vector<std::string>& directories) {
    std::string tokens = "  <dirTokens/>\n";
    // With nothing resolved, the element is written closed in itself and not as an empty pair.
    if (!directories.empty()) {
      tokens = "  <dirTokens>\n";
      for (const std::string& directory : directories) tokens += "    " + directory + "\n";
      tokens += "  </dirTokens>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n" + tokens + "</result>\n";
  }
  // The path is the text expected in the document, so a caller writes any entities in it.
  static std::string Directory(const std::string& token, const std::string& path) {
    return "<directory tokenName=\"" + token + "\">" + path + "</directory>";
  }

  const std::string user_common_ = machine_.home() + "/Library/Application Support";
  const std::string tavrin_common_ = machine_.RootPath("/Library/Application Support/Tavrin");
};

TEST_F(AppletLaunchTest, LaunchStartsTheApplicationInFrontWithoutArguments) {
  // Shell words in a name are only a name.
  const std::string program = machine_.base() + "/a; touch pwned $(id)";
  ASSERT_TRUE(kelvu::test::InstallRecorder(program));
  const std::string bundle = machine_.base() + "/Apps/Viewer & Co.app";
  const std::string bundle_program = kelvu::test::InstallRecorderBundle(bundle);
  ASSERT_NE(bundle_program, "");
  const struct {
    std::string path;
    // The program expected to run: the path itself for a plain file, but for a bundle the program
    // inside it.
    std::string program;
  } cases[] = {{program, program}, {bundle, bundle_program}};
  for (const auto& c : cases) {
    EXPECT_EQ(Launch(kelvu::host::XmlEscape(c.path)), "<success></success>") << c.path;
    std::optional<ProgramRecord> record = kelvu::test::WaitForRecord(c.program);
    // Comes before the ASSERT, so that a failed check does not leave the started program running.
    kelvu::test::EndRecorder(c.program);
    ASSERT_TRUE(record) << c.program;
    // The program gets its own path as argv[0] and nothing else.
    EXPECT_EQ(record->argv, std::vector<std::string>{c.program});
    // A session id equal to the process id means that the program leads a session of its own,
    // apart from the host's.
    EXPECT_EQ(record->session, record->pid);
  }
  // A relative "pwned" would land in the working folder; the machine's base folder is checked as
  // well.
  EXPECT_NE(access("pwned", F_OK), 0);
  EXPECT_NE(access((machine_.base() + "/pwned").c_str(), F_OK), 0);
}

TEST_F(AppletLaunchTest, LaunchAnswersErrorsForWhatCannotBeStarted) {
  const std::string folder = machine_.base() + "/folder";
  ASSERT_TRUE(kelvu::test::MakeFolders(folder));
  EXPECT_EQ(Launch(machine_.base() + "/missing"), "<error></error>");
  EXPECT_EQ(Launch(folder), "<error></error>");
  // An empty path is still a path given, so it answers the empty error of a failed start. Only a
  // missing applicationPath element is an invalid parameter.
  EXPECT_EQ(Launch(""), "<error></error>");

  TakeLog();
  EXPECT_EQ(Run("zemra_launchApplication", "<path>/bin/true</path>"), kInvalidParameters);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "Cannot find the Application Path tag in the data")));
  // Here there is no xmlData element at all, which is reported separately from a missing path.
  EXPECT_EQ(host_.Process("<command><message>zemra_launchApplication</message></command>"),
            kInvalidParameters);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "xml data is not valid")));
}

TEST_F(AppletLaunchTest, TokensResolveInRequestOrderAndOthersAreSkipped) {
  TakeLog();
  const std::string both = Document(
      {Directory("UserCommon", user_common_), Directory("TavrinCommon", tavrin_common_)});
  const struct {
    std::string directories;
    std::string result;
  } cases[] = {
      {Token("UserCommon") + Token("Other") + Token("usercommon") + Token("TavrinCommon"), both},
      {Token("TAVRINCOMMON") + Token("Other"), Document({})},
      {Token("TavrinCommon") + Token("UserCommon"),
       Document({Directory("TavrinCommon", tavrin_common_),
                 Directory("UserCommon", user_common_)})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.directories), c.result) << c.directories;
    EXPECT_EQ(Tokens(c.directories), c.result) << "repeated";
  }
  EXPECT_THAT(TakeLog(), Each(Not(StartsWith("[WARN]"))));
  // The Application Support folders are made; "Tavrin" below the local one
  // is not.
  EXPECT_EQ(access(user_common_.c_str(), F_OK), 0);
  EXPECT_EQ(access(machine_.RootPath("/Library/Application Support").c_str(), F_OK), 0);
  EXPECT_TRUE(machine_.StoreFolderAsMade(""));
}

TEST_F(AppletLaunchTest, RepeatedAndUnknownTokensKeepTheirPlaces) {
  // Each round of nine names resolves five, so 50 rounds ask for 450 tokens and expect 250
  // elements. Repeats are answered again each time and not merged.
  const char* kNames[] = {"UserCommon", "Unknown", "TavrinCommon", "UserCommon", "",
                          "Unknown", "TavrinCommon", "TavrinCommon", "usercommon"};
  std::string directories;
  std::vector<std::string> expected;
  for (int round = 0; round < 50; ++round) {
    for (const char* name : kNames) {
      directories += Token(name);
      const std::string token = name;
      if (token == "UserCommon") expected.push_back(Directory(token, user_common_));
      if (token == "TavrinCommon") expected.push_back(Directory(token, tavrin_common_));
    }
  }
  TakeLog();
  EXPECT_EQ(Tokens(directories), Document(expected));
  // The empty name in each round does log a warning, so that one is allowed and no other.
  EXPECT_THAT(TakeLog(), Each(Not(AllOf(StartsWith("[WARN]"),
                                        Not(HasSubstr("Invalid arguments to fetch dir name"))))));
}

TEST_F(AppletLaunchTest, MalformedTokenListsAnswerErrors) {
  const std::string kFetchFailed =
      "Failed to fetch directory tokens list in zemra_getDirectoryTokens";
  const std::string kQueryFailed =
      "Failed to get string Value for xquery in zemra_getDirectoryTokens";
  // An empty tokenName is skipped with a warning and the rest still resolve, but a directory
  // without the attribute fails the whole command. In the last case two directories are counted,
  // and the lookup of the second finds nothing because each dirToken holds just one.
  const struct {
    std::string args;
    std::string result;
    std::string warning;
  } cases[] = {
      {"", kInvalidParameters, kFetchFailed},
      {"<dirToken></dirToken>", kInvalidParameters, kFetchFailed},
      {"<directory tokenName=\"UserCommon\"/>", kInvalidParameters, kFetchFailed},
      {"<dirToken>" + Token("") + Token("UserCommon") + "</dirToken>",
       Document({Directory("UserCommon", user_common_)}),
       "Invalid arguments to fetch dir name of a token "},
      // Everything resolved before a failure is dropped.
      {"<dirToken>" + Token("UserCommon") + "<directory/></dirToken>", kZemraError, kQueryFailed},
      // The index counts within one dirToken, the count covers all.
      {"<dirToken>" + Token("UserCommon") + "</dirToken><dirToken>" + Token("TavrinCommon") +
           "</dirToken>",
       kZemraError, kQueryFailed},
  };
  for (const auto& c : cases) {
    TakeLog();
    EXPECT_EQ(Run("zemra_getDirectoryTokens", c.args), c.result) << c.args;
    EXPECT_THAT(TakeLog(), Contains(Line("WARN", c.warning))) << c.args;
  }
  EXPECT_EQ(host_.Process("<command><message>zemra_getDirectoryTokens</message></command>"),
            kInvalidParameters);
  // The space at the end belongs to the message, as lines are compared whole.
  EXPECT_THAT(TakeLog(), Contains(Line("WARN", "xml data is not valid in zemra_getDirectoryTokens ")));
}

TEST_F(AppletLaunchTest, FolderPathsAreEscapedAndAFolderThatCannotBeMadeIsSkipped) {
  const std::string root = machine_.base() + "/r&d";
  ASSERT_TRUE(kelvu::test::MakeFolders(root));
  // A plain file where the folder should be, so the folder cannot be made.
  ASSERT_TRUE(kelvu::test::WriteFileText(user_common_, "a file in the way"));
  // The applet is already running at this point, so the test also shows that the root is read when
  // the command runs and not kept from the start.
  setenv("KELVU_ROOT", root.c_str(), 1);
  const std::string result = Tokens(Token("UserCommon") + Token("TavrinCommon"));
  // Put back before the checks, so that whatever runs after this command sees the machine's own
  // root again.
  setenv("KELVU_ROOT", machine_.root().c_str(), 1);
  // tavrin_common_ was built from the old root, so the path is spelled out here, with its "&" as
  // an entity. The folder that failed is left out without spoiling the one after it.
  EXPECT_EQ(result,
            Document({Directory("TavrinCommon", machine_.base() +
                                                    "/r&amp;d/Library/Application Support/Tavrin")}));
  EXPECT_THAT(TakeLog(), Contains(Line("WARN", "Cannot find the folder of the directory token "
                                               "UserCommon")));
}

}  // namespace
