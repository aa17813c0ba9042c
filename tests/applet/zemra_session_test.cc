// Workflow sessions as the registry holds them: entries that are no live
// session, lookups by reference id, addressing and clean-up. Run without a
// workflow library, so that every lookup of a library function fails.

#include "applet/zemra_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "applet/eula_commands.h"
#include "applet/proxy_commands.h"
#include "applet/zemra_applet.h"
#include "tests/framework/log_capture.h"
#include "tests/support/files.h"

// The program is linked with --wrap=malloc: every call of malloc in the
// library's code comes here. gFailingSize, when not 0, makes the next
// allocation of that size fail.
extern "C" void* __real_malloc(size_t size);

namespace {
// Zero lets every allocation through. A test sets it just before the call under test and puts it
// back to 0 afterwards.
size_t gFailingSize = 0;
}  // namespace

// With --wrap, the linker sends references to malloc here and binds __real_malloc to the true
// allocator; calling malloc by its own name in this function would come straight back to it.
extern "C" void* __wrap_malloc(size_t size) {
  if (gFailingSize != 0 && size == gFailingSize) {
    // Cleared before the failure is returned, so that one allocation fails and later ones of the
    // same size succeed. A test can also tell from the 0 that the allocation was attempted.
    gFailingSize = 0;
    return nullptr;
  }
  return __real_malloc(size);
}

namespace {

using ::testing::Contains;

constexpr char kNotFound[] = "<error>Session not found for key</error>";

// A Session of another type, for the check that a key leading to a session is not enough: it must
// lead to a ZemraSession.
class OtherSession : public Session {
 public:
  using Session::Session;
};

class ZemraSessionTest : public kelvu::test::LoggedTest {
 protected:
  ZemraSessionTest() : applet_(ZemraApplet::getInstance()) {}
  ~ZemraSessionTest() override {
    // The registry is reached through a shared instance, so entries left behind could be found by
    // a later test. They are taken out before the applet object is freed.
    for (const std::string& key : keys_) SessionManager::getInstance()->removeSessionforKey(key);
    ZemraApplet::freeInstance();
  }

  // Registers `session` (or a null entry) under its key, removed at the end.
  template <typename S>
  S* Register(const std::string& key, std::unique_ptr<S> session) {
    keys_.push_back(key);
    // The pointer is read before release() hands the session to the registry. It is borrowed from
    // then on and must not be used after the key is removed. For a null unique_ptr it is null, and
    // a null entry is stored.
    S* stored = session.get();
    EXPECT_TRUE(SessionManager::getInstance()->storeNewSessionForKey(key, session.release()));
    return stored;
  }
  ZemraSession* RegisterZemra(const std::string& key, long refID = 1) {
    // The current generation makes the session a live one; a session with another generation is
    // refused as opened before a restart.
    auto session = std::make_unique<ZemraSession>(key, applet_->generation);
    // The address of a fixture member gives the session a non-null reference without a workflow
    // library.
    session->ref = &reference_;
    session->refID = refID;
    // This text turns up in front of the FATAL messages that are logged on behalf of the session.
    session->appName = "Pelaro : ";
    return Register(key, std::move(session));
  }

  static std::string Run(AppletMethod handler, const std::string& args) {
    MessageObject message;
    message.xmlData = "<zemraArgs>" + args + "</zemraArgs>";
    char* result = handler(message);
    // A handler may answer null, which must not be turned into a std::string; "(null)" makes it
    // visible in a failed comparison. The answer belongs to the caller and is released with free,
    // which accepts null.
    std::string text = result != nullptr ? result : "(null)";
    free(result);
    return text;
  }
  static std::string Line(const std::string& level, const std::string& message) {
    return "[" + level + "] KelvuNative - " + message;
  }

  ZemraApplet* applet_;
  int reference_ = 0;
  std::vector<std::string> keys_;
};

TEST_F(ZemraSessionTest, MissingLibraryFunctionsFailTheCommandAndKeepTheSession) {
  RegisterZemra("K");
  struct Case {
    AppletMethod handler;
    std::string args;
    const char* result;
    const char* fatal;
  };
  // The first three commands find session K and log its appName in front of the message.
  // zemra_openSession has no session yet, so its message comes without the prefix.
  const Case cases[] = {
      {zemra_closeSession, "<session>K</session><commit>1</commit>",
       "<error>Error in closing the session</error>",
       "Pelaro : ReleaseWExaLibRef function not found in wexalib"},
      {zemra_setEULA, "<session>K</session><locale>en_US</locale>",
       "<error>Method not found</error>", "Pelaro : Cannot find the set EULA function"},
      // The lookup comes before the lengths are looked at.
      {zemra_setCredentialsForProxy,
       "<session>K</session><userName>u</userName><userPassword>" + std::string(300, 'p') +
           "</userPassword><saveOnDisk>1</saveOnDisk>",
       "<error>Method not found</error>",
       "Pelaro : Cannot find the SetCredentialsForProxy function"},
      {zemra_openSession, "", "<error>Error in creating new session</error>",
       "CreateWEXARef function not found in wexalib"},
  };
  // Discards what set-up and registration logged, so that the lines found below come from the
  // commands.
  TakeLog();
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.handler, c.args), c.result) << c.fatal;
    EXPECT_THAT(TakeLog(), Contains(Line("FATAL", c.fatal)));
  }
  // The failed close kept the session.
  Session* kept = nullptr;
  // The same key was used by three commands; the entry must still be there although the close
  // among them failed.
  EXPECT_TRUE(SessionManager::getInstance()->getSessionForKey("K", &kept));
}

TEST_F(ZemraSessionTest, EntriesThatAreNoLiveWorkflowSessionAreNotFound) {
  Register<ZemraSession>("null", nullptr);
  Register("other", std::make_unique<OtherSession>("other"));
  Register("stale", std::make_unique<ZemraSession>("stale", applet_->generation - 1));
  struct Case {
    const char* key;
    std::string line;
  };
  const Case cases[] = {
      {"null", "Session is not a valid ZEMRA session"},
      {"other", "Session is not a valid ZEMRA session"},
      {"stale", "The session for key - stale was opened before the applet was restarted"},
  };
  for (const Case& c : cases) {
    XMLParser parser;
    ZemraSession* session = nullptr;
    MessageObject message;
    message.xmlData = std::string("<zemraArgs><session>") + c.key + "</session></zemraArgs>";
    char* error = nullptr;
    EXPECT_FALSE(sessionFromArgs(message, &session, parser, &error));
    EXPECT_STREQ(error, kNotFound) << c.key;
    free(error);
    EXPECT_EQ(session, nullptr);
    EXPECT_THAT(TakeLog(), Contains(Line("ERROR", c.line))) << c.key;
  }

  XMLParser parser;
  char* error = nullptr;
  EXPECT_FALSE(sessionFromArgs(MessageObject(), nullptr, parser, &error));
  EXPECT_STREQ(error, "<error>Invalid Parameters</error>");
  free(error);
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "sessionFromArgs: zemraSession is NULL")));
}

// A session lookup that fails stays a failure when its error text cannot be
// allocated: the command answers nothing and goes no further.
TEST_F(ZemraSessionTest, FailedLookupWhoseAnswerCannotBeAllocatedEndsTheCommand) {
  struct Case {
    const char* name;
    AppletMethod handler;
    const char* extra_args;
  };
  // The extra arguments complete each command, which leaves the failed lookup as the reason for it
  // to stop.
  const Case commands[] = {
      {"zemra_closeSession", zemra_closeSession, "<commit>1</commit>"},
      {"zemra_setEULA", zemra_setEULA, "<locale>en_US</locale>"},
      {"zemra_getEULA", zemra_getEULA, "<locale>en_US</locale>"},
      {"zemra_getEULALocaleList", zemra_getEULALocaleList, "<tavrinCode>PRD</tavrinCode>"},
      {"zemra_setCredentialsForProxy", zemra_setCredentialsForProxy,
       "<userName>u</userName><userPassword>p</userPassword><saveOnDisk>1</saveOnDisk>"},
  };
  struct Failure {
    std::string xml_data;
    const char* answer;
  };
  // The first text is left open so that the command's own arguments can follow the session. The
  // second cannot be parsed at all and fails before a key is looked for.
  const Failure failures[] = {
      {"<zemraArgs><session>unknown</session>", kNotFound},
      {"not xml", "<error>Invalid Parameters</error>"},
  };
  for (const Case& c : commands) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(c.name) + " with " + f.xml_data);
      MessageObject message;
      message.xmlData = f.xml_data;
      if (f.xml_data.starts_with("<")) message.xmlData += c.extra_args + std::string("</zemraArgs>");
      // The size of the answer with its terminating NUL singles out its allocation: kNotFound has
      // 40 characters, so 41 bytes, and the other answer has 33, so 34 bytes.
      gFailingSize = strlen(f.answer) + 1;
      char* result = c.handler(message);
      // The wrapper sets this to 0 when it refuses the allocation. A value still standing means
      // that the answer was never asked for in that size and the case proved nothing.
      EXPECT_EQ(gFailingSize, 0u) << "the answer was allocated";
      // Needed when the check above failed: a size left armed would hit an unrelated allocation
      // later on.
      gFailingSize = 0;
      // The result is streamed only when the comparison fails, and then it is not null.
      EXPECT_EQ(result, nullptr) << result;
      free(result);
    }
  }
}

TEST_F(ZemraSessionTest, SessionFromRefIDFindsTheLiveSessionWithThatId) {
  ZemraSession* b = RegisterZemra("B", 7);
  ZemraSession* a = RegisterZemra("A", 8);
  // Shares reference id 7 with B but is one generation old, so the lookup has to pass over it and
  // go on. In string order "0" and "00" come before "A" and "B", so a walk in key order meets the
  // stale and the null entry first.
  auto stale = std::make_unique<ZemraSession>("0", applet_->generation - 1);
  stale->refID = 7;
  Register("0", std::move(stale));
  Register<ZemraSession>("00", nullptr);

  ZemraSession* found = nullptr;
  long id = 7;
  EXPECT_TRUE(sessionFromRefID(&found, &id));
  EXPECT_EQ(found, b);
  id = 8;
  EXPECT_TRUE(sessionFromRefID(&found, &id));
  EXPECT_EQ(found, a);

  // Reset so that a pointer written by one of the failing lookups would show in the last check.
  found = nullptr;
  id = 9;
  EXPECT_FALSE(sessionFromRefID(&found, &id));
  id = -1;
  // Drops the lines of the lookup for 9, so that the error found next belongs to the id -1.
  TakeLog();
  EXPECT_FALSE(sessionFromRefID(&found, &id));
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "SessionKey not found")));
  EXPECT_FALSE(sessionFromRefID(nullptr, &id));
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "sessionFromRefID: zemraSession is NULL")));
  EXPECT_EQ(found, nullptr);
}

TEST_F(ZemraSessionTest, MessageFromSessionAddressesTheOpeningScreen) {
  applet_->appletID = "com.tavrin.applet";
  applet_->appletVersion = "3.0";
  ZemraSession session("K", applet_->generation);
  session.sourceID = "screen";
  session.sourceVersion = "2.0";
  session.windowID = "7";
  MessageObject message;
  // These three fields are set beforehand to show that addressing a message leaves its content and
  // its log switch alone.
  message.message = "kept";
  message.xmlData = "<kept/>";
  message.enableLog = false;

  // The target comes from the session, which remembers the screen that opened it, while the source
  // comes from the applet object. The session need not be in the registry for this.
  messageFromSession(message, &session);
  EXPECT_EQ(message.targetType, "UI");
  EXPECT_EQ(message.targetID, "screen");
  EXPECT_EQ(message.targetVersion, "2.0");
  EXPECT_EQ(message.windowID, "7");
  EXPECT_EQ(message.sourceID, "com.tavrin.applet");
  EXPECT_EQ(message.sourceVersion, "3.0");
  EXPECT_TRUE(message.isAsync);
  EXPECT_EQ(message.message, "kept");
  EXPECT_EQ(message.xmlData, "<kept/>");
  EXPECT_FALSE(message.enableLog);

  // With a null session the message must stay as constructed and the refusal is only logged.
  MessageObject untouched;
  messageFromSession(untouched, nullptr);
  EXPECT_EQ(untouched.targetType, "");
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "messageFromSession: zemraSession is NULL")));
}

TEST_F(ZemraSessionTest, DestroyingASessionRemovesItsFolderAndFreesItsBlocks) {
  const std::string folder = machine_.base() + "/session-temp";
  // A file inside a nested folder makes the removal a recursive one; deleting an empty folder
  // would not do.
  ASSERT_TRUE(kelvu::test::MakeFolders(folder + "/inner"));
  ASSERT_TRUE(kelvu::test::WriteFileText(folder + "/inner/branding.png", "png"));
  auto session = std::make_unique<ZemraSession>("K", applet_->generation);
  session->tempFolder = folder;
  // The blocks are handed over with the vector: nothing in this test frees them, the session's
  // destructor has to.
  session->ownedBuffers = {malloc(16), malloc(32)};
  session->eulaDetails = std::make_unique<EulaDetails>();
  // Runs the destructor here, so that the folder can be checked while the test machine still
  // exists.
  session.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ZemraSessionTest, FreeingAMissingAppletObjectIsReported) {
  // Frees the object that the fixture's constructor obtained; the second call below is the one
  // without an object.
  ZemraApplet::freeInstance();
  TakeLog();
  ZemraApplet::freeInstance();
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "freeInstance -- Trying to free the instance "
                                                "which is not created.")));
  // The old pointer is dangling by now, and the fixture's destructor will free the instance once
  // more, so there has to be one.
  applet_ = ZemraApplet::getInstance();
}

// The media database is opened once, at start; a source recorded in it is
// of no use without it.
TEST_F(ZemraSessionTest, MediaDatabaseSourceNeedsTheMediaDatabase) {
  // A precondition of the test: with an open media database the error below would not be the one
  // expected.
  ASSERT_EQ(applet_->mediaDBSession, nullptr);
  ZemraSession* session = RegisterZemra("K");
  session->eulaDetails = std::make_unique<EulaDetails>();
  session->eulaDetails->tavrinCode = "PRD";
  TakeLog();
  EXPECT_EQ(Run(zemra_getEULA, "<session>K</session><locale>en_US</locale>"),
            "<error>Media DB session not found</error>");
  EXPECT_THAT(TakeLog(), Contains(Line("ERROR", "Media DB session is not created.")));

  std::string code = "PRD";
  std::string xml = "unchanged";
  EXPECT_FALSE(getEULALocaleListFromMediaDB(code, xml, nullptr));
  EXPECT_FALSE(getEULALocaleListFromFolder(machine_.base(), xml, nullptr));
  EXPECT_EQ(xml, "unchanged");
  // Taken once and searched twice, because TakeLog hands the lines over and a second call would
  // not find them.
  std::vector<std::string> lines = TakeLog();
  EXPECT_THAT(lines, Contains(Line("ERROR", "getEULALocaleListFromMediaDB: zemraSession is NULL")));
  EXPECT_THAT(lines, Contains(Line("ERROR", "getEULALocaleListFromFolder: zemraSession is NULL")));
}

}  // namespace
