// The sign-in commands, zemra_sarnLogin and zemra_sarnRetrieveInfo, with the
// stand-in service-manager launcher at its fixed path, driven as a host
// drives them. The launcher is loaded once per process (each test runs in a
// process of its own).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/applet_fixture.h"
#include "tests/support/launcher_control.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Answers both commands when the launcher is absent and when the user information cannot be had. A
// refused sign-in has its own text, "Error in Login".
constexpr char kSarnError[] = "<error>SARN Error</error>";
constexpr char kApplicationID[] = "com.tavrin.dexlo";
// Given in the requests below; it must never reach the log.
constexpr char kPassword[] = "Pa55-w0rd";

// SetUp starts the applet without installing a launcher, so a test can first see how the commands
// behave without one. Tests read the log through Log rather than TakeLog: Log also stores the
// lines in log_, which TearDown searches for the password.
class AppletServiceManagerTest : public kelvu::test::AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    Start(applet_dir_);
  }
  // Every line the test made, fetched or not, is checked for the password.
  void TearDown() override {
    // Fetches the lines that the test left unread, so that log_ is complete before the search.
    Log();
    for (const std::string& line : log_) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
  }

  // Puts the launcher at the fixed path and keeps its controls for launcher(). The call inside is
  // qualified because this member hides the free function of the same name.
  kelvu::test::LauncherControl& InstallLauncher() {
    launcher_ = std::make_unique<kelvu::test::LauncherControl>(
        kelvu::test::InstallLauncher(machine_, KELVU_LAUNCHER_PATH));
    return *launcher_;
  }
  // Valid only after InstallLauncher has run; until then launcher_ is null.
  kelvu::test::LauncherControl& launcher() { return *launcher_; }

  // `leid` is the text of its element, while `persist` is a whole element, so that a test can
  // leave it out or write it empty. The password is in every request built here, which gives the
  // check in TearDown something to look for.
  static std::string LoginArgs(
      const std::string& leid = "V7{}PELARO-1.0-Mac-GM",
      const std::string& persist = "<persistCredentials>1</persistCredentials>") {
    return "<userID>jo@example.com</userID><password>" + std::string(kPassword) + "</password>" +
           persist + "<leid>" + leid + "</leid>";
  }
  std::string Login(const std::string& args = LoginArgs()) { return Run("zemra_sarnLogin", args); }

  // zemra_sarnRetrieveInfo from a screen, asynchronous or not.
  std::string Retrieve(bool async, const std::string& args = "<leid>V7{}PELARO-1.0-Mac-GM</leid>") {
    return host_
        .Process(
            "<command><message>zemra_sarnRetrieveInfo</message>"
            "<sourceID>screen.sarn</sourceID><sourceVersion>2.1</sourceVersion>"
            "<windowID>w7</windowID><isAsync>" +
            std::string(async ? "true" : "false") + "</isAsync><xmlData><zemraArgs>" + args +
            "</zemraArgs></xmlData></command>")
        .value_or("(null)");
  }

  // The messages sent to the host, without the white space between elements.
  std::vector<std::string> TakeHostMessages() {
    std::vector<std::string> messages;
    // Removes white space only where it lies between two tags, so a line break after the last tag
    // stays. That is why the text from Reply ends in a newline.
    static const std::regex kBetweenElements(">\\s+<");
    for (const std::string& message : host_.host_messages()) {
      messages.push_back(std::regex_replace(message, kBetweenElements, "><"));
    }
    // Clearing here makes each call return just the messages sent since the one before.
    host_.ClearHostMessages();
    return messages;
  }
  // The reply that the retrieve command sends to its screen with `xmlData`.
  static std::string Reply(const std::string& xmlData) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><command>"
           "<message>zemraui_sarnInfo</message><sourceID>com.tavrin.test</sourceID>"
           "<targetID>screen.sarn</targetID><targetType>appletSWF</targetType>"
           "<targetVersion>2.1</targetVersion><sourceVersion>1.0</sourceVersion>"
           "<isAsync>true</isAsync><enableLog>false</enableLog><xmlData>" +
           xmlData + "</xmlData><windowID>w7</windowID></command>\n";
  }

  // The log lines since the previous call, also kept for the password check.
  std::vector<std::string> Log() {
    std::vector<std::string> lines = TakeLog();
    log_.insert(log_.end(), lines.begin(), lines.end());
    return lines;
  }

 private:
  std::unique_ptr<kelvu::test::LauncherControl> launcher_;
  std::vector<std::string> log_;
};

TEST_F(AppletServiceManagerTest, SignInAnswersTheSessionInfoOfTheUser) {
  InstallLauncher();
  Log();
  EXPECT_EQ(Login(), "<result><sessionInfo>session-1</sessionInfo></result>");
  // Text and number arguments are counted separately, each from 0. For Login2, text 0 is the
  // application and text 1 the user, while number 0 is the persist flag and number 1 the product
  // cycle.
  EXPECT_EQ(launcher().ArgText("Login2", 0), kApplicationID);
  EXPECT_EQ(launcher().ArgText("Login2", 1), "jo@example.com");
  // The controls are asked for the length of the password, not its text.
  EXPECT_EQ(launcher().PasswordLength(), static_cast<long>(strlen(kPassword)));
  EXPECT_EQ(launcher().ArgText("GetUserInfo2", 0), kApplicationID);
  EXPECT_THAT(Log(), Contains(Line("INFO", "Received the session information from SARN")));

  // The same session-1 comes back, now with the user name: retrieving reads the current sign-in
  // and does not start another.
  EXPECT_EQ(Retrieve(false),
            "<result><sessionInfo>session-1</sessionInfo><userName>jo@example.com</userName>"
            "</result>");
  EXPECT_THAT(TakeHostMessages(), IsEmpty()) << "a synchronous request gets no message";
}

// A launcher that keeps an optional reference unresolved still signs in.
TEST_F(AppletServiceManagerTest, LauncherWithAnUnresolvedReferenceServesEveryCommand) {
  // Without its controls, which the test could load only lazily too.
  kelvu::test::InstallLauncher(machine_, KELVU_LAUNCHER_UNRESOLVED_PATH);
  EXPECT_EQ(Login(), "<result><sessionInfo>session-1</sessionInfo></result>");
  EXPECT_EQ(Retrieve(false),
            "<result><sessionInfo>session-1</sessionInfo><userName>jo@example.com</userName>"
            "</result>");
}

// Whatever an entry ending in "2" throws, its plain twin answers.
TEST_F(AppletServiceManagerTest, EntriesEndingInTwoThatThrowFallBack) {
  InstallLauncher();
  launcher().Throw("Login2");
  // Both commands below ask for the user information, so this entry has to throw each time, while
  // Login2 is reached just once.
  launcher().Throw("GetUserInfo2", KELVU_LAUNCHER_EVERY_CALL);
  EXPECT_EQ(Login(), "<result><sessionInfo>session-1</sessionInfo></result>");
  EXPECT_EQ(launcher().CallCount("Login"), 1);
  EXPECT_EQ(Retrieve(false),
            "<result><sessionInfo>session-1</sessionInfo><userName>jo@example.com</userName>"
            "</result>");
  // One call comes from the sign-in and one from the retrieve.
  EXPECT_EQ(launcher().CallCount("GetUserInfo"), 2);
}

// Only the exact text "1" persists; even " 1" with a leading space counts as 0. The warning is for
// a missing element, so the empty <persistCredentials/> gives 0 without it.
TEST_F(AppletServiceManagerTest, OnlyPersistCredentialsOfOnePersists) {
  InstallLauncher();
  struct Case {
    std::string element;
    long persist;
  };
  const Case cases[] = {
      {"<persistCredentials>1</persistCredentials>", 1},
      {"<persistCredentials>yes</persistCredentials>", 0},
      {"<persistCredentials>true</persistCredentials>", 0},
      {"<persistCredentials> 1</persistCredentials>", 0},
      {"<persistCredentials/>", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Log();
    // Compares just the 8 characters of "<result>", because the session number in the rest changes
    // from one sign-in to the next.
    EXPECT_EQ(Login(LoginArgs("GM", c.element)).substr(0, 8), "<result>");
    EXPECT_EQ(launcher().ArgNumber("Login2", 0), c.persist);
    const auto warning = Line("WARN", "Cannot find the persistCredentials flag key in the data");
    if (c.element.empty()) {
      EXPECT_THAT(Log(), Contains(warning));
    } else {
      EXPECT_THAT(Log(), Not(Contains(warning)));
    }
  }
}

// Each row leaves out one thing and expects the same answer, so the log line is what tells the
// refusals apart.
TEST_F(AppletServiceManagerTest, RequestsWithoutTheirArgumentsAreRefused) {
  InstallLauncher();
  struct Case {
    std::string command;
    std::string line;
  };
  const std::string password = "<password>" + std::string(kPassword) + "</password>";
  const Case cases[] = {
      {"<command><message>zemra_sarnLogin</message></command>", "xml data is not valid"},
      {kelvu::test::AppletHost::Command("zemra_sarnLogin", password + "<leid>GM</leid>"),
       "Cannot find the userID in the data"},
      {kelvu::test::AppletHost::Command("zemra_sarnLogin", "<userID>jo</userID><leid>GM</leid>"),
       "Cannot find the password in the data"},
      {kelvu::test::AppletHost::Command("zemra_sarnLogin", "<userID>jo</userID>" + password),
       "Cannot find the leid in the data"},
      {"<command><message>zemra_sarnRetrieveInfo</message><isAsync>true</isAsync>"
       "<xmlData>text</xmlData></command>",
       "xml data is not valid"},
      {"<command><message>zemra_sarnRetrieveInfo</message><isAsync>true</isAsync>"
       "<xmlData><zemraArgs/></xmlData></command>",
       "Cannot find the leid in the data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Log();
    // The rows are whole commands, as some of them have no zemraArgs element, and so go to the
    // host directly instead of through Login or Retrieve.
    EXPECT_EQ(host_.Process(c.command).value_or("(null)"), kInvalidParameters);
    EXPECT_THAT(Log(), Contains(Line("ERROR", c.line)));
  }
  // The refused retrieve requests were asynchronous, yet the screen gets no message: the arguments
  // are checked before a reply is sent.
  EXPECT_THAT(TakeHostMessages(), IsEmpty());
  // A sum of 0 means that neither entry was called in any of the rows.
  EXPECT_EQ(launcher().CallCount("Login2") + launcher().CallCount("GetUserInfo2"), 0);
}

// The end of the leid selects the cycle: "pR" gives 0 and "GM" gives 1. The first command fixes it
// for the life of the applet object, so a later "GM" is still passed as 0, to sign-in and retrieve
// alike.
TEST_F(AppletServiceManagerTest, TheFirstCommandChoosesTheProductCycle) {
  InstallLauncher();
  EXPECT_EQ(Login(LoginArgs("V7{}PELARO-1.0-Mac-pR")),
            "<result><sessionInfo>session-1</sessionInfo></result>");
  EXPECT_EQ(launcher().ArgNumber("Login2", 1), 0) << "pre-release";
  // The new session number shows that this sign-in did reach the launcher and was not answered
  // from the first one.
  EXPECT_EQ(Login(LoginArgs("V7{}PELARO-1.0-Mac-GM")),
            "<result><sessionInfo>session-2</sessionInfo></result>");
  EXPECT_EQ(launcher().ArgNumber("Login2", 1), 0) << "still the first command's cycle";
  Retrieve(false);
  EXPECT_EQ(launcher().ArgNumber("GetUserInfo2", 0), 0);

  // A new applet object makes a new service-manager object.
  host_.Finalize();
  Start(applet_dir_);
  Login(LoginArgs("V7{}PELARO-1.0-Mac-GM"));
  // The same leid that gave 0 above gives 1 here, as it is now the first one the new object sees.
  EXPECT_EQ(launcher().ArgNumber("Login2", 1), 1);
}

// A missing launcher is not remembered as a failure: once it is installed, the next command works
// without a restart of the applet.
TEST_F(AppletServiceManagerTest, WithoutTheLauncherEveryCommandTriesAgain) {
  Log();
  EXPECT_EQ(Login(), kSarnError);
  EXPECT_THAT(Log(), Contains(Line("ERROR", "Some error occured in Login")));
  EXPECT_EQ(Retrieve(true), kSarnError);
  EXPECT_THAT(Log(), Contains(Line("ERROR", "Some error occured in Getting User Info")));
  // Only the retrieve reports to the screen; the failed sign-in before it sent nothing.
  EXPECT_THAT(TakeHostMessages(), ElementsAre(Reply(kSarnError)));

  InstallLauncher();
  EXPECT_EQ(Login(), "<result><sessionInfo>session-1</sessionInfo></result>");
}

TEST_F(AppletServiceManagerTest, FailuresOfTheServiceManagerAreAnswered) {
  InstallLauncher();
  struct Case {
    const char* name;
    // Run just before the row's sign-in, because an armed failure is spent by one call: after the
    // "refused" row, Login2 succeeds again and the next row gets as far as GetUserInfo2.
    std::function<void()> arm;
    const char* result;
    std::string line;
  };
  // A sign-in takes two steps, Login2 and then GetUserInfo2, and the answer depends on which one
  // fails. A null message is logged as empty quotes. The fatal row fails in GetUserInfo2, yet its
  // line names Login, the command that was running.
  const Case cases[] = {
      {"refused", [&] { launcher().Fail("Login2", 7, "Wrong password"); },
       "<error>Error in Login</error>",
       "Error in Login: '7' return message string: 'Wrong password'"},
      {"no user", [&] { launcher().Fail("GetUserInfo2", 5, nullptr); }, kSarnError,
       "Error in GetUserInfo: '5' return message string: ''"},
      {"fatal", [&] { launcher().FailFatally("GetUserInfo2"); }, kSarnError,
       "Some error occured in Login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    const int userInfoCalls = launcher().CallCount("GetUserInfo2");
    Log();
    EXPECT_EQ(Login(), c.result);
    EXPECT_THAT(Log(), Contains(Line("ERROR", c.line)));
    // The name is made a std::string so that the comparison is of text; two char pointers would
    // compare addresses.
    if (std::string(c.name) == "refused") {
      EXPECT_EQ(launcher().CallCount("GetUserInfo2"), userInfoCalls) << "not asked after a refusal";
    }
  }
}

TEST_F(AppletServiceManagerTest, AsynchronousRetrieveAlsoTellsTheScreen) {
  InstallLauncher();
  // Both values hold characters that XML reserves, so they must come back escaped: "tok<1>" as
  // tok&lt;1&gt; and "&" as &amp;.
  launcher().SignIn("Jo & Ann", nullptr, "tok<1>");
  const std::string result =
      "<result><sessionInfo>tok&lt;1&gt;</sessionInfo><userName>Jo &amp; Ann</userName></result>";
  EXPECT_EQ(Retrieve(true), result);
  EXPECT_THAT(TakeHostMessages(), ElementsAre(Reply(result)));

  // Failures are told as well, once per request.
  launcher().Fail("GetUserInfo2", 2, "No user is signed in");
  Log();
  EXPECT_EQ(Retrieve(true), kSarnError);
  EXPECT_THAT(Log(), Contains(Line("ERROR",
                                   "Error in GetUserInfo: '2' return message string: "
                                   "'No user is signed in'")));
  // A text that XML cannot hold is not passed on.
  launcher().SignIn("jo", nullptr, "\xff");
  EXPECT_EQ(Retrieve(true), kSarnError);
  EXPECT_THAT(Log(), Contains(Line("ERROR", "The sessionInfo from SARN is not valid XML text")));
  // The successful reply was taken above, so these two belong to the two failed requests, one
  // each.
  EXPECT_THAT(TakeHostMessages(), ElementsAre(Reply(kSarnError), Reply(kSarnError)));
}

TEST_F(AppletServiceManagerTest, FinalizeEndsTheServiceManagerObject) {
  InstallLauncher();
  Login();
  Retrieve(false);
  // Two commands have run and nothing is terminated yet: the service-manager object is kept from
  // one command to the next until Finalize ends it, once.
  EXPECT_EQ(launcher().CallCount("Terminate2"), 0);
  host_.Finalize();
  EXPECT_EQ(launcher().CallCount("Terminate2"), 1);
}

}  // namespace
