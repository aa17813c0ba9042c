// IServiceManagerAPI against the stand-in launcher and its variants. The
// launcher is loaded once per process, so each test installs the variant it
// needs before its first operation and relies on running in a process of its
// own (as ctest runs each test).

#include "servicemgr/service_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/servicemgr/thrown_by.h"
#include "tests/support/files.h"
#include "tests/support/launcher_control.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace sarn::servicemgr::api;
using kelvu::test::kResolveError;
using kelvu::test::LauncherControl;
using kelvu::test::ThrownBy;
using ::testing::ElementsAre;

constexpr char kApp[] = "com.tavrin.test";

// Gives each test a scratch machine and, once Install has run, the controls of the launcher.
// Managers that a test keeps in local variables are gone before TearDown, so the calls made by
// their destructors are part of what is checked there.
class ServiceManagerTest : public ::testing::Test {
 protected:
  // The launcher stays mapped after the control lets it go (the client
  // holds it), so the checks below see every record the test made.
  void TearDown() override {
    // A test that never called Install has no launcher records to check.
    if (launcher_ == nullptr) return;
    EXPECT_EQ(launcher_->LiveTexts(), unreleased_texts_) << "every text handed out is released";
    EXPECT_EQ(launcher_->BadReleases(), 0) << "nothing is released twice";
    EXPECT_EQ(launcher_->UnzeroedRecords(), 0) << "records to fill are zeroed";
  }

  // Places the launcher build `built` and takes its controls.
  LauncherControl& Install(const char* built) {
    path_ = kelvu::test::InstallLauncher(machine_, built);
    // The control is built from the installed path, so the copy must be in place first. Tests call
    // Install before their first operation, because the first load decides which launcher the
    // process uses.
    launcher_ = std::make_unique<LauncherControl>(path_);
    return *launcher_;
  }
  // The caller owns the object that Create returns; the unique_ptr deletes it, which also
  // announces the end to a launcher that has Terminate2.
  static std::unique_ptr<IServiceManagerAPI> Make(LixorProductCycleInfo cycle = RELEASE_PRODUCT) {
    return std::unique_ptr<IServiceManagerAPI>(IServiceManagerAPI::Create(cycle));
  }
  // Usable only after Install, since it dereferences the pointer without a check.
  LauncherControl& launcher() { return *launcher_; }

  // Declared before launcher_ and therefore destroyed after it: the control is let go while the
  // temporary machine still exists.
  kelvu::test::TempMachine machine_;
  std::string path_;
  // Texts that the launcher cannot be asked to release.
  int unreleased_texts_ = 0;

 private:
  std::unique_ptr<LauncherControl> launcher_;
};

TEST_F(ServiceManagerTest, CreateNeedsTheLauncherFileButDoesNotLoadIt) {
  // Nothing is installed yet, so both ways of creating an object must throw.
  EXPECT_EQ(ThrownBy([] { IServiceManagerAPI::Create(RELEASE_PRODUCT); }), SARN_NOT_INSTALLED);
  EXPECT_EQ(ThrownBy([] { IServiceManagerAPI::Create(); }), SARN_NOT_INSTALLED);

  // A file that is no library: creation succeeds, every operation that needs
  // an entry throws the resolve error of its own entry (the plain twin for a
  // pair), and the end is announced to nobody.
  const std::string path = machine_.RootPath(kLauncherLibraryPath);
  ASSERT_TRUE(kelvu::test::MakeFolders(path.substr(0, path.rfind('/'))));
  ASSERT_TRUE(kelvu::test::WriteFileText(path, "not a library"));
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  // Creation looks only for the file. That the content is no library shows up later, when an
  // operation needs an entry.
  EXPECT_FALSE(kelvu::test::IsLoaded(path));
  std::string value;
  EXPECT_EQ(ThrownBy([&] { manager->Login(kApp, "user", "pw", false); }),
            kResolveError + std::string("Login"));
  EXPECT_EQ(ThrownBy([&] { manager->GetUserInfo(kApp); }),
            kResolveError + std::string("GetUserInfo"));
  EXPECT_EQ(ThrownBy([&] { manager->GetPreference("d", "k", value, false); }),
            kResolveError + std::string("GetPreference"));
  // Terminate has no result to report and swallows the missing entry instead of throwing.
  EXPECT_EQ(ThrownBy([&] { manager->Terminate(); }), "");
}

TEST_F(ServiceManagerTest, LoginPrefersLogin2AndTellsItTheCycle) {
  Install(KELVU_LAUNCHER_PATH);
  struct Case {
    LixorProductCycleInfo cycle;
    bool persist;
    // The number Login2 must receive for the cycle: 1 for a release, 0 for a prerelease.
    long release;
  };
  for (const Case& c : {Case{RELEASE_PRODUCT, true, 1}, Case{PRERELEASE_PRODUCT, false, 0}}) {
    SCOPED_TRACE(c.cycle);
    // Call counts run on through the whole test, so the second round compares with the count
    // before its own call.
    const int releases = launcher().CallCount("FreeStatusData");
    // The manager is a temporary that dies at the end of this statement; the result must hold its
    // own copies to be read afterwards.
    StatusResult result = Make(c.cycle)->Login(kApp, "user@example.com", "s3cret!", c.persist);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.message, "Success");
    EXPECT_EQ(launcher().ArgText("Login2", 0), kApp);
    EXPECT_EQ(launcher().ArgText("Login2", 1), "user@example.com");
    // Among the numbers recorded for Login2, index 0 is the persist flag and index 1 the release
    // flag.
    EXPECT_EQ(launcher().ArgNumber("Login2", 0), c.persist ? 1 : 0);
    EXPECT_EQ(launcher().ArgNumber("Login2", 1), c.release);
    // "s3cret!" has seven characters.
    EXPECT_EQ(launcher().PasswordLength(), 7);
    EXPECT_EQ(launcher().CallCount("FreeStatusData"), releases + 1);
  }
  EXPECT_EQ(launcher().CallCount("Login"), 0);

  // The cycle can be changed; an object made without one is for a release.
  std::unique_ptr<IServiceManagerAPI> manager(IServiceManagerAPI::Create());
  manager->Logout(kApp, true);
  // Logout2 has the persist-like flag at index 0, so the release flag is again at index 1;
  // GetUserInfo2 has no such flag and gets it at index 0.
  EXPECT_EQ(launcher().ArgNumber("Logout2", 1), 1);
  manager->SetProductCycleInfo(PRERELEASE_PRODUCT);
  manager->GetUserInfo(kApp);
  EXPECT_EQ(launcher().ArgNumber("GetUserInfo2", 0), 0);
  // The sum is 0 only if neither plain twin was called.
  EXPECT_EQ(launcher().CallCount("Logout") + launcher().CallCount("GetUserInfo"), 0);
}

TEST_F(ServiceManagerTest, ReportedFailuresComeBackAsResults) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  launcher().Fail("Login2", 7, "Wrong password");
  StatusResult login = manager->Login(kApp, "user", "bad", false);
  EXPECT_EQ(login.code, 7);
  EXPECT_EQ(login.message, "Wrong password");
  // A null message from the launcher must become an empty string, while the negative code passes
  // unchanged.
  launcher().Fail("Logout2", -3, nullptr);
  StatusResult logout = manager->Logout(kApp, false);
  EXPECT_EQ(logout.code, -3);
  EXPECT_EQ(logout.message, "");

  // The only login of this test was refused, so there is no user to report, and the launcher's
  // status comes back without an exception.
  UserInfoResult nobody = manager->GetUserInfo(kApp);
  EXPECT_EQ(nobody.status, KELVU_LAUNCHER_NOT_SIGNED_IN);
  EXPECT_EQ(nobody.message, "No user is signed in");
  // Joining the texts checks in one step that all three are empty.
  EXPECT_EQ(nobody.userName + nobody.secondText + nobody.sessionInfo, "");
  launcher().Fail("GetUserInfo2", 5, "Service unavailable");
  UserInfoResult refused = manager->GetUserInfo(kApp);
  EXPECT_EQ(refused.status, 5);
  EXPECT_EQ(refused.message, "Service unavailable");
}

TEST_F(ServiceManagerTest, PlainLauncherServesThroughTheFallbacks) {
  Install(KELVU_LAUNCHER_PLAIN_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make(PRERELEASE_PRODUCT);
  // The second round shows that the missing Login2 does not stop the fallback from working again
  // on a later call.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(manager->Login(kApp, "user", "pw", true).code, 0);
    EXPECT_EQ(launcher().CallCount("Login"), round);
  }
  EXPECT_EQ(launcher().ArgNumber("Login", 0), 1);
  // The plain entry takes no cycle, so its second number was never recorded, although this manager
  // was made for a prerelease.
  EXPECT_EQ(launcher().ArgNumber("Login", 1), KELVU_LAUNCHER_NO_NUMBER) << "no release flag";
  UserInfoResult info = manager->GetUserInfo(kApp);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.userName, "user");
  // The two logins above lead to the second session.
  EXPECT_EQ(info.sessionInfo, "session-2");
  EXPECT_EQ(manager->Logout(kApp, false).code, 0);
  EXPECT_EQ(launcher().CallCount("Logout"), 1);
  manager.reset();  // no Terminate2 to call: no error
}

// Whatever the entry ending in "2" throws, its plain twin answers; what the
// twin throws reaches the caller.
TEST_F(ServiceManagerTest, AnythingThrownByAnEntryEndingInTwoFallsBack) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  launcher().Throw("Login2");
  EXPECT_EQ(manager->Login(kApp, "user", "pw", true).code, 0);
  // The persist flag must survive the change of entry, as the next check shows.
  EXPECT_EQ(launcher().CallCount("Login"), 1);
  EXPECT_EQ(launcher().ArgNumber("Login", 0), 1);
  launcher().Throw("GetUserInfo2");
  UserInfoResult info = manager->GetUserInfo(kApp);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.userName, "user");
  EXPECT_EQ(launcher().CallCount("GetUserInfo"), 1);
  launcher().Throw("Logout2");
  EXPECT_EQ(manager->Logout(kApp, false).code, 0);
  EXPECT_EQ(launcher().CallCount("Logout"), 1);

  // The entry that threw stays cached and is called again first.
  EXPECT_EQ(manager->Login(kApp, "user", "pw", true).code, 0);
  // Throw affects one call only: Login2 threw on its first call and answers on its second, so the
  // count of Login stays at 1.
  EXPECT_EQ(launcher().CallCount("Login2"), 2);
  EXPECT_EQ(launcher().CallCount("Login"), 1);

  launcher().Throw("Login2");
  launcher().Throw("Login");
  // With both entries throwing there is nothing left to fall back to, and the exception leaves
  // Login.
  EXPECT_ANY_THROW(manager->Login(kApp, "user", "pw", true));
}

TEST_F(ServiceManagerTest, UserInfoIsCopiedAndAFatalErrorThrown) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  // Two texts are null and the two flags differ, so a null that is not turned into an empty
  // string, or flags that are swapped, would show.
  launcher().SignIn(nullptr, "second", nullptr, true, false);
  UserInfoResult info = manager->GetUserInfo(kApp);
  EXPECT_EQ(info.userName, "");
  EXPECT_EQ(info.secondText, "second");
  EXPECT_EQ(info.sessionInfo, "");
  EXPECT_TRUE(info.firstFlag);
  EXPECT_FALSE(info.secondFlag);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.message, "Success");

  launcher().FailFatally("GetUserInfo2");
  const int releases = launcher().CallCount("FreeUserInfoData");
  EXPECT_EQ(ThrownBy([&] { manager->GetUserInfo(kApp); }), FATAL_ERROR);
  // The record must be released before the exception leaves, so the count rises by one even though
  // no result is returned.
  EXPECT_EQ(launcher().CallCount("FreeUserInfoData"), releases + 1);
}

TEST_F(ServiceManagerTest, MissingEntriesAndReleasesThrowTheirNames) {
  Install(KELVU_LAUNCHER_BARE_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  std::string value;
  EventData event;
  struct Case {
    // The lambdas capture the manager, the value and the event by reference, so those are declared
    // before the table and outlive it.
    std::function<void()> operation;
    const char* entry;
  };
  const Case cases[] = {
      {[&] { manager->Login(kApp, "user", "pw", false); }, "Login"},
      {[&] { manager->Logout(kApp, false); }, "Logout"},
      // The record is copied, then its release is missing.
      {[&] { manager->GetUserInfo(kApp); }, "FreeUserInfoData"},
      {[&] { manager->GetPreference("d", "k", value, false); }, "FreeStatusData"},
      {[&] { manager->StorePreference("d", "k", "v", false); }, "StorePreference"},
      {[&] { manager->RegisterForEvents(kApp, nullptr); }, "RegisterForEvents"},
      {[&] { manager->DispatchEvent(kApp, event); }, "DispatchEvent"},
      {[&] { manager->CheckForUpdates(kApp, "PRD", "1.0"); }, "CheckForUpdates"},
  };
  for (const Case& c : cases) {
    // Where both entries of a pair are missing, the error names the plain one: Login, not Login2.
    EXPECT_EQ(ThrownBy(c.operation), kResolveError + std::string(c.entry));
  }
  // A single call shows that the missing release did not lead to a second attempt.
  EXPECT_EQ(launcher().CallCount("GetUserInfo2"), 1);
  // The messages of GetUserInfo2 and GetPreference, which nothing releases.
  unreleased_texts_ = 2;
}

TEST_F(ServiceManagerTest, PreferencesTravelAsTexts) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  EXPECT_EQ(manager->StorePreference("dom", "empty", "", false).code, 0);
  // A recorded null text reads back as nullopt, which keeps it apart from an empty string.
  EXPECT_EQ(launcher().ArgText("StorePreference", 2), std::nullopt) << "empty goes as null";
  EXPECT_EQ(launcher().CallCount("StorePreference"), 1);
  EXPECT_EQ(manager->StorePreference("dom", "key", "v a l", true).code, 0);
  EXPECT_EQ(launcher().ArgText("StorePreference", 2), "v a l");
  EXPECT_EQ(launcher().ArgNumber("StorePreference", 0), 1);

  // Preset so that a call which never writes the value is noticed.
  std::string value = "stale";
  StatusResult found = manager->GetPreference("dom", "key", value, true);
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.message, "");
  EXPECT_EQ(value, "v a l");
  EXPECT_EQ(manager->GetPreference("dom", "empty", value, false).code, 0);
  // The value stored as null comes back as an empty text with code 0, unlike a preference that
  // does not exist.
  EXPECT_EQ(value, "");

  value = "stale";
  StatusResult missing = manager->GetPreference("dom", "none", value, false);
  EXPECT_EQ(missing.code, KELVU_LAUNCHER_NO_PREFERENCE);
  EXPECT_EQ(missing.message, "No such preference");
  // A failed lookup clears the caller's value, so the old text cannot be mistaken for the
  // preference.
  EXPECT_EQ(value, "");
}

// Keeps a copy of each event and can then throw. The copy is stored first, so a failing call still
// adds to the list and the test can see that it took place.
class RecordingListener : public IEventDataListener {
 public:
  void OnEvent(const EventData& event) override {
    events.push_back(event);
    if (fail) throw std::runtime_error("listener failed");
  }
  std::vector<EventData> events;
  bool fail = false;
};

TEST_F(ServiceManagerTest, EventsReachTheListenerUnlessFatal) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  RecordingListener listener;
  EXPECT_EQ(manager->RegisterForEvents(kApp, &listener).code, 0);

  // The fields alternate between texts and numbers; the null is text2 and the final 0 is the fatal
  // flag.
  EventData_ record{"one", 1, nullptr, "three", "four", 2, "five", 0};
  EXPECT_EQ(launcher().FireEvent(record), 1);
  ASSERT_EQ(listener.events.size(), 1u);
  const EventData& event = listener.events[0];
  // The separators keep empty texts visible: the null text2 appears as nothing between the first
  // two bars.
  EXPECT_EQ(
      event.text1 + "|" + event.text2 + "|" + event.text3 + "|" + event.text4 + "|" + event.text5,
      "one||three|four|five");
  EXPECT_EQ(event.number1, 1);
  EXPECT_EQ(event.number2, 2);

  // A fatal event is released and dropped; a failing listener stays inside.
  record.fatal = 1;
  const int releases = launcher().CallCount("FreeEventData");
  EXPECT_EQ(launcher().FireEvent(record), 1);
  // The list still has one entry, so the fatal event did not reach the listener.
  EXPECT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(launcher().CallCount("FreeEventData"), releases + 1);
  record.fatal = 0;
  listener.fail = true;
  // The listener throws during this call; returning 1 as before shows that the exception did not
  // pass through the launcher.
  EXPECT_EQ(launcher().FireEvent(record), 1);
  EXPECT_EQ(listener.events.size(), 2u);

  // Dispatching passes text1 to text4 and number1, nothing else.
  EventData out{"a", "b", 9, "c", "d", 8, "e"};
  EXPECT_EQ(manager->DispatchEvent(kApp, out).code, 0);
  std::vector<std::optional<std::string>> texts;
  // Slot 0 is the application, slots 1 to 4 are the four texts, and slot 5 must be null, which
  // shows that text5, "e", is left out.
  for (int i = 0; i < 6; ++i) texts.push_back(launcher().ArgText("DispatchEvent", i));
  EXPECT_THAT(texts, ElementsAre(kApp, "a", "b", "c", "d", std::nullopt));
  EXPECT_EQ(launcher().ArgNumber("DispatchEvent", 0), 9);
  // number2 was 8, so a 0 here shows that it is not passed on.
  EXPECT_EQ(launcher().ArgNumber("DispatchEvent", 1), 0);
  EXPECT_EQ(launcher().ArgNumber("DispatchEvent", 2), 0);
}

// The launcher's record is released also when there is nobody to tell.
TEST_F(ServiceManagerTest, EventsWithoutAListenerAreReleased) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  EXPECT_EQ(manager->RegisterForEvents(kApp, nullptr).code, 0);
  // With a null listener the record has no receiver, yet it must be released exactly once.
  EXPECT_EQ(launcher().FireEvent(EventData_{"one", 1, "two", "three", "four", 2, "five", 0}), 1);
  EXPECT_EQ(launcher().CallCount("FreeEventData"), 1);
}

TEST_F(ServiceManagerTest, UpdateCheckAnswersTheFilledRecord) {
  Install(KELVU_LAUNCHER_PATH);
  // The null becomes an empty text2 in the result.
  launcher().SetUpdate("2.0.1", 3, nullptr);
  UpdateExtensionsResult update = Make()->CheckForUpdates(kApp, "PRD", "1.0");
  EXPECT_EQ(update.text1, "2.0.1");
  EXPECT_EQ(update.number, 3);
  EXPECT_EQ(update.text2, "");
  EXPECT_EQ(launcher().ArgText("CheckForUpdates", 1), "PRD");
  EXPECT_EQ(launcher().ArgText("CheckForUpdates", 2), "1.0");
  // One check gives one release: the filled record goes back after its texts were copied.
  EXPECT_EQ(launcher().CallCount("FreeUpdateExtensionsData"), 1);
}

TEST_F(ServiceManagerTest, TheEndIsAnnouncedAtTerminateAndDestruction) {
  Install(KELVU_LAUNCHER_PATH);
  std::unique_ptr<IServiceManagerAPI> manager = Make();
  EXPECT_EQ(launcher().CallCount("Terminate2"), 0);
  manager->Terminate();
  EXPECT_EQ(launcher().CallCount("Terminate2"), 1);
  manager.reset();
  // An explicit Terminate does not silence the destructor, so one object announces its end twice
  // here.
  EXPECT_EQ(launcher().CallCount("Terminate2"), 2);
}

}  // namespace
