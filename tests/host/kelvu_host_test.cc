// kelvu-host, run as a program: its usage, exit statuses and messages, and a
// host workflow against a minimal applet library (host_fake_applet).

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_machine.h"

// Runs the host program as a child process and judges it by what comes back. Each test builds an
// argument list and input files in a temporary folder; Run spawns the program with its three
// standard streams bound to files there, waits for it, and returns the status and both texts. The
// tests search those texts for fragments and, where order matters, compare the positions of
// section headings. The fake applet echoes its input, so what the host really sent can be read
// from the output. The environment is declared here because posix_spawn takes it as an explicit
// argument.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The default status marks a child that never ran: exit statuses are 0 to 255 and signals give 129
// or more, so -1 fails each status check below.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class KelvuHostTest : public ::testing::Test {
 protected:
  // Runs kelvu-host with `args` and `input` as its standard input.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    // Input and output go through files, not pipes, so neither side can block on a full pipe while
    // the parent waits. Every run in a test uses the same three names, so tests must not use them
    // for files of their own.
    const std::string in_path = File("stdin", input);
    const std::string out_path = machine_.base() + "/stdout";
    const std::string err_path = machine_.base() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they were added, each opening a file directly
    // as descriptor 0, 1 or 2. O_TRUNC matters for the tests that call Run in a loop: without it
    // the tail of a longer earlier output would remain.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This vector owns the characters that argv points into, so it must be complete before the
    // first pointer is taken; growing it later could move the strings. Run({"-h"}) gives argv the
    // program path, "-h" and the closing null pointer.
    std::vector<std::string> words = {KELVU_HOST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Outcome outcome;
    pid_t child;
    // posix_spawn answers an error number instead of setting errno. The child's id is only
    // meaningful when that number is 0, so the failure branch must leave before waitpid.
    int spawned = posix_spawn(&child, KELVU_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << KELVU_HOST_PATH;
      return outcome;
    }
    int status = 0;
    // The files are read only after the child has ended, when its output is complete.
    waitpid(child, &status, 0);
    // An exit with 2 gives 2, while a child ended by signal 11 gives 139, so a crash cannot pass
    // for one of the statuses 0 to 3 expected below.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = kelvu::test::ReadFileText(out_path);
    outcome.err = kelvu::test::ReadFileText(err_path);
    return outcome;
  }

  // Writes a file of the test's machine folder; answers its path.
  std::string File(const std::string& name, const std::string& text) {
    // A failed write is recorded as a test failure, but the path is still returned, so the caller
    // goes on and may fail again on the absent file.
    std::string path = machine_.base() + "/" + name;
    EXPECT_TRUE(kelvu::test::WriteFileText(path, text));
    return path;
  }

  // googletest builds a new fixture object for each test, so the folder is shared by the runs of
  // one test but not between tests.
  kelvu::test::TempMachine machine_;
};

TEST_F(KelvuHostTest, HelpDescribesOptionsMessagesAndExitStatus) {
  for (const char* option : {"--help", "-h"}) {
    Outcome outcome = Run({option});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.out, HasSubstr("Usage: kelvu-host"));
    EXPECT_THAT(outcome.out, HasSubstr("--applet-dir DIR"));
    EXPECT_THAT(outcome.out, HasSubstr("--load-data FILE"));
    EXPECT_THAT(outcome.out, HasSubstr("a line that holds only \"---\""));
    EXPECT_THAT(outcome.out, HasSubstr("--session-from-results"));
    EXPECT_THAT(outcome.out, HasSubstr("Exit status"));
    EXPECT_THAT(outcome.err, IsEmpty());
  }
}

TEST_F(KelvuHostTest, MissingLibraryExitsOneAndNamesIt) {
  const std::string library = machine_.base() + "/no-such-applet.so";
  Outcome outcome = Run({library});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("cannot load " + library));
  // The host prints a heading when it initializes an applet, so its absence shows that the run
  // stopped at loading.
  EXPECT_THAT(outcome.out, Not(HasSubstr("initializeApplet")));
}

TEST_F(KelvuHostTest, LibraryWithoutEntryPointsExitsOneAndNamesThem) {
  // This library can be loaded but has none of the four entry points, so the message must list
  // them all. A readable message file is passed too, and the empty output shows that the host
  // never got as far as sending it.
  Outcome outcome = Run({KELVU_WEXALIB_PATH, File("message", "<command/>")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err,
              HasSubstr(std::string(KELVU_WEXALIB_PATH) +
                        " is not an applet library: missing entry points initializeApplet, "
                        "processMessage, freeMemory, finalizeApplet"));
  EXPECT_THAT(outcome.out, IsEmpty());
}

TEST_F(KelvuHostTest, BadUsageExitsTwo) {
  // The file exists and is readable, so the case that joins it with --applet-id can only be
  // refused for the combination.
  const std::string load_data = File("load-data", "<CommandLineArguments/>");
  // In order: no library at all, an unknown option, an option without its value, load data given
  // both as a file and as a field, and a load data file that cannot be read.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-such-option", KELVU_FAKE_APPLET_PATH},
      {"--applet-id"},
      {"--load-data", load_data, "--applet-id", "x", KELVU_FAKE_APPLET_PATH},
      {"--load-data", machine_.base() + "/no-such-file", KELVU_FAKE_APPLET_PATH},
  };
  for (const std::vector<std::string>& args : cases) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(outcome.err, Not(IsEmpty())) << ::testing::PrintToString(args);
    EXPECT_THAT(outcome.out, Not(HasSubstr("initializeApplet")));
  }
}

TEST_F(KelvuHostTest, LoadDataHoldsTheGivenFieldsEscaped) {
  struct Case {
    std::vector<std::string> options;
    std::string load_data;
  };
  // An option given with an empty value still yields its element, while an option left out yields
  // none. Without options the applet shows "(null)", not an empty CommandLineArguments element.
  // The text of --load-data is passed on unchanged, even when it is not XML, whereas field values
  // are escaped: a&b<c> becomes a&amp;b&lt;c&gt;.
  const std::vector<Case> cases = {
      {{"--applet-id", "a&b<c>", "--applet-version", "1.0", "--applet-dir", "/x/\"y\" z"},
       "<CommandLineArguments><appletID>a&amp;b&lt;c&gt;</appletID>"
       "<appletVersion>1.0</appletVersion><appletDIR>/x/&quot;y&quot; z</appletDIR>"
       "</CommandLineArguments>"},
      {{"--applet-dir=/d"},
       "<CommandLineArguments><appletDIR>/d</appletDIR></CommandLineArguments>"},
      {{"--applet-id", ""}, "<CommandLineArguments><appletID></appletID></CommandLineArguments>"},
      {{}, "(null)"},
      {{"--load-data", File("load-data", "not <xml")}, "not <xml"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(KELVU_FAKE_APPLET_PATH);
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.out, HasSubstr("<loadData>" + c.load_data + "</loadData>"));
  }
}

TEST_F(KelvuHostTest, SendsMessagesOfFilesAndStandardInputInOrder) {
  const std::string first = File("first.xml", "<command><message>first</message></command>\n");
  const std::string last = File("last.xml", "<command><message>last</message></command>");
  // The leading separator has nothing before it and must not use up a number: the first text here
  // is still message 2, after the one file that precedes "-".
  const std::string input =
      "---\n<command>\n  <message>second</message>\n</command>\n--- \n \n---\n"
      "<command><message>third</message></command>";
  // Messages from standard input take the place of "-" among the files, which gives the numbers 1
  // (first), 2 and 3 (input) and 4 (last).
  Outcome outcome = Run({KELVU_FAKE_APPLET_PATH, first, "-", last}, input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.err, IsEmpty());
  const std::string& out = outcome.out;
  const size_t init = out.find("=== initializeApplet");
  const size_t one = out.find("=== message 1 (" + first + ")");
  const size_t two =
      out.find("=== message 2 (standard input)\n<command>\n  <message>second</message>");
  const size_t three =
      out.find("=== message 3 (standard input)\n<command><message>third</message>");
  const size_t four = out.find("=== message 4 (" + last + ")");
  const size_t finalize = out.find("=== finalizeApplet");
  // A heading that is not found has the position npos, the largest size_t, so a missing one in the
  // middle breaks the chain of comparisons below. Only the last position could be npos unnoticed,
  // which is why it gets a check of its own.
  ASSERT_NE(init, std::string::npos) << out;
  EXPECT_LT(init, one);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, four);
  EXPECT_LT(four, finalize);
  EXPECT_NE(finalize, std::string::npos) << out;
  EXPECT_EQ(out.find("=== message 5"), std::string::npos) << "blank messages are skipped";
  EXPECT_THAT(out,
              HasSubstr("--- result\n<echo><command><message>last</message></command></echo>"));
  EXPECT_THAT(out, HasSubstr("--- message from the applet\n<finalized/>\n--- returned 0\n"));
}

TEST_F(KelvuHostTest, AnEmptyMessageFileIsSentAsTheEmptyText) {
  // Unlike a blank piece of standard input, which is skipped, an empty file counts as a message.
  Outcome outcome = Run({KELVU_FAKE_APPLET_PATH, File("empty.xml", "")});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, HasSubstr("--- result\n<echo></echo>\n"));
}

TEST_F(KelvuHostTest, UnreadableMessageFileExitsThreeAfterSendingTheOthers) {
  const std::string missing = machine_.base() + "/missing.xml";
  const std::string present = File("present.xml", "<command><message>x</message></command>");
  // The second unreadable path is the machine folder itself, which exists but is not a file of
  // text.
  Outcome outcome = Run({KELVU_FAKE_APPLET_PATH, missing, machine_.base(), present});
  EXPECT_EQ(outcome.status, 3);
  EXPECT_THAT(outcome.err, HasSubstr("cannot read the message file " + missing));
  // The folder's path is also the start of the missing file's path, so the line break is needed to
  // tell this message from the one before.
  EXPECT_THAT(outcome.err, HasSubstr("cannot read the message file " + machine_.base() + "\n"));
  // The readable file comes third among the arguments but is message 1: unreadable files use no
  // number.
  EXPECT_THAT(outcome.out, HasSubstr("=== message 1 (" + present + ")"));
  EXPECT_THAT(outcome.out, HasSubstr("=== finalizeApplet"));
}

TEST_F(KelvuHostTest, SessionKeyOfTheLatestResultReplacesThePlaceholder) {
  // The placeholder is used before any key exists, after the first key, and after a second one, so
  // the test separates "none yet", "replaced" and "replaced by the newest".
  const std::string input =
      "<command><message>early</message><s>@SESSION@</s></command>\n---\n"
      "<command><message>zemra_openSession</message></command>\n---\n"
      "<command><message>use</message><s>@SESSION@</s><t>@SESSION@</t></command>\n---\n"
      "<command><message>zemra_openSession</message></command>\n---\n"
      "<command><message>again</message><s>@SESSION@</s></command>\n";
  Outcome outcome = Run({"--session-from-results", KELVU_FAKE_APPLET_PATH}, input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.err, HasSubstr("no session key yet; message 1 keeps @SESSION@"));
  EXPECT_THAT(outcome.out, HasSubstr("<echo><command><message>early</message><s>@SESSION@</s>"));
  // Both placeholders in the one message must be replaced, not just the first.
  EXPECT_THAT(outcome.out, HasSubstr("<echo><command><message>use</message><s>fake-session-1</s>"
                                     "<t>fake-session-1</t></command>"));
  EXPECT_THAT(outcome.out,
              HasSubstr("<echo><command><message>again</message><s>fake-session-2</s>"));
}

TEST_F(KelvuHostTest, WithoutTheOptionThePlaceholderStays) {
  const std::string input =
      "<command><message>zemra_openSession</message></command>\n---\n"
      "<command><message>use</message><s>@SESSION@</s></command>\n";
  Outcome outcome = Run({KELVU_FAKE_APPLET_PATH}, input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(outcome.out, HasSubstr("<echo><command><message>use</message><s>@SESSION@</s>"));
  // A placeholder without a key brings a warning only when the option is given, so here nothing
  // may be written.
  EXPECT_THAT(outcome.err, IsEmpty());
}

TEST_F(KelvuHostTest, PasswordsAreSentButNeverPrinted) {
  const std::string input =
      "<command><message>zemra_sarnLogin</message><xmlData><zemraArgs>"
      "<userID>someone</userID><password>s3cret</password>"
      "<userPassword>pr0xy</userPassword></zemraArgs></xmlData></command>\n";
  Outcome outcome = Run({KELVU_FAKE_APPLET_PATH}, input);
  EXPECT_EQ(outcome.status, 0);
  // The host prints the message before the applet's result, so the text up to the first result
  // heading is the host's own print, without the echo.
  const std::string printed = outcome.out.substr(0, outcome.out.find("--- result"));
  EXPECT_THAT(printed, HasSubstr("<userID>someone</userID><password>********</password>"
                                 "<userPassword>********</userPassword>"));
  EXPECT_THAT(printed, Not(HasSubstr("s3cret")));
  // The fake applet echoes what it was given: the password itself.
  EXPECT_THAT(outcome.out, HasSubstr("--- result\n<echo><command><message>zemra_sarnLogin"));
  // The echo after the heading proves that masking touched the printed copy alone and that the
  // applet received the real text.
  EXPECT_THAT(outcome.out.substr(outcome.out.find("--- result")), HasSubstr("s3cret"));
}

}  // namespace
