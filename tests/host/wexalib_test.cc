// The stand-in workflow library, loaded with dlopen as the applet loads it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "applet/wexalib_api.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"
#include "tools/wexalib/wexalib_control.h"

namespace {

// The calls of one loaded copy of the stand-in.
struct Wexalib {
  // The function pointers below belong to this handle and are null until Load has run. Unload
  // clears the handle alone, so the pointers must not be called afterwards unless another handle
  // keeps the same library loaded.
  void* handle = nullptr;
  WexaLibCreateRefFn create_ref = nullptr;
  WexaLibGetRefIDFn get_ref_id = nullptr;
  WexaLibReleaseRefFn release_ref = nullptr;
  WexaLibSetEulaFn set_eula = nullptr;
  WexaLibSetCredentialsForProxyFn set_credentials = nullptr;
  KelvuWexalibFailFn fail = nullptr;
  KelvuWexalibResetFn reset = nullptr;
  KelvuWexalibCallCountFn call_count = nullptr;
  KelvuWexalibLastRefIDFn last_ref_id = nullptr;
  KelvuWexalibIntFn live_ref_count = nullptr;
  KelvuWexalibIntFn last_commit = nullptr;
  KelvuWexalibTextFn eula_locale = nullptr;
  KelvuWexalibTextFn eula_leid = nullptr;
  KelvuWexalibTextFn proxy_user_name = nullptr;
  KelvuWexalibLongFn proxy_password_length = nullptr;
  KelvuWexalibIntFn proxy_save_on_disk = nullptr;

  // Loads `path` and resolves every function; "" on success, else why not.
  std::string Load(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // library's names out of the global lookup, which matters when a copy with the same names is
    // loaded beside it.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return dlerror();
    // Every name is tried even after one has failed, so a single run reports them all, as in "
    // missing A missing B". The handle stays open in that case and still needs Unload.
    std::string missing;
    Resolve(KELVU_WEXALIB_CREATE_REF, &create_ref, &missing);
    Resolve(KELVU_WEXALIB_GET_REF_ID, &get_ref_id, &missing);
    Resolve(KELVU_WEXALIB_RELEASE_REF, &release_ref, &missing);
    Resolve(KELVU_WEXALIB_SET_EULA, &set_eula, &missing);
    Resolve(KELVU_WEXALIB_SET_CREDENTIALS_FOR_PROXY, &set_credentials, &missing);
    Resolve("kelvuWexalibFail", &fail, &missing);
    Resolve("kelvuWexalibReset", &reset, &missing);
    Resolve("kelvuWexalibCallCount", &call_count, &missing);
    Resolve("kelvuWexalibLastRefID", &last_ref_id, &missing);
    Resolve("kelvuWexalibLiveRefCount", &live_ref_count, &missing);
    Resolve("kelvuWexalibLastCommit", &last_commit, &missing);
    Resolve("kelvuWexalibEulaLocale", &eula_locale, &missing);
    Resolve("kelvuWexalibEulaLeid", &eula_leid, &missing);
    Resolve("kelvuWexalibProxyUserName", &proxy_user_name, &missing);
    Resolve("kelvuWexalibProxyPasswordLength", &proxy_password_length, &missing);
    Resolve("kelvuWexalibProxySaveOnDisk", &proxy_save_on_disk, &missing);
    return missing;
  }

  void Unload() {
    // The null check allows a call after a failed Load, and clearing the handle allows a second
    // call.
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }

 private:
  // The type is deduced from the field that receives the pointer, so the cast cannot disagree with
  // the field's declaration.
  template <typename Function>
  void Resolve(const char* name, Function* function, std::string* missing) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    if (*function == nullptr) *missing += std::string(" missing ") + name;
  }
};

ProxyCredentials MakeCredentials(const std::string& user, const std::string& password,
                                 bool save_on_disk) {
  // The structure starts zeroed, so the unused part of each array is defined before the texts are
  // copied in.
  ProxyCredentials credentials{};
  // One more than the size is copied to include the closing null character. Each text with that
  // character must fit its array; the longest one passed here has KELVU_PROXY_CREDENTIALS_TEXT_MAX
  // characters.
  memcpy(credentials.userName, user.c_str(), user.size() + 1);
  memcpy(credentials.userPassword, password.c_str(), password.size() + 1);
  credentials.saveOnDisk = save_on_disk;
  return credentials;
}

// What `body` writes to standard error.
std::string StandardErrorOf(const std::function<void()>& body) {
  // Text already buffered must go to the real standard error before the descriptor is switched, or
  // it would be counted as output of the body.
  fflush(stderr);
  FILE* capture = tmpfile();
  // The duplicate keeps the real standard error open, since dup2 closes descriptor 2 before
  // reusing it.
  int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  body();
  // This flush has to come before the descriptor is restored, or the body's buffered text would
  // miss the capture file.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  // The redirected descriptor shares its file offset with the capture stream, so after the body
  // has written, the offset is at the end and must go back to the start.
  rewind(capture);
  // The character is held in an int so that the byte 0xFF stays distinct from EOF.
  for (int c; (c = fgetc(capture)) != EOF;) text += static_cast<char>(c);
  fclose(capture);
  return text;
}

class WexalibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error = lib_.Load(KELVU_WEXALIB_PATH);
    ASSERT_EQ(error, "");
    // dlclose need not remove a library from memory, so counts, ids and armed switches could
    // survive from an earlier test; the expected ids below start at 1 only because of this reset.
    lib_.reset();
  }
  // googletest calls this even when SetUp stopped at a failed load, which Unload accepts.
  void TearDown() override { lib_.Unload(); }

  Wexalib lib_;
};

TEST_F(WexalibTest, ReferencesHaveDistinctIdsAndEndOnlyOnce) {
  void* first = lib_.create_ref();
  void* second = lib_.create_ref();
  void* third = lib_.create_ref();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(lib_.get_ref_id(first), 1);
  EXPECT_EQ(lib_.get_ref_id(second), 2);
  EXPECT_EQ(lib_.get_ref_id(third), 3);
  EXPECT_EQ(lib_.live_ref_count(), 3);
  EXPECT_EQ(lib_.last_ref_id("CreateRef"), 3);

  // The second argument is the commit flag, which last_commit reports back.
  EXPECT_EQ(lib_.release_ref(second, 1), 0);
  EXPECT_EQ(lib_.last_commit(), 1);
  EXPECT_EQ(lib_.last_ref_id("ReleaseRef"), 2);
  EXPECT_EQ(lib_.live_ref_count(), 2);
  EXPECT_EQ(lib_.get_ref_id(second), -1);
  // The reference has already ended, so the release is refused. The attempt is still recorded: the
  // commit flag becomes 0 and the last id becomes -1, as no reference was recognised.
  EXPECT_EQ(lib_.release_ref(second, 0), KELVU_WEXALIB_UNKNOWN_REFERENCE);
  EXPECT_EQ(lib_.last_commit(), 0);
  EXPECT_EQ(lib_.last_ref_id("ReleaseRef"), -1);

  // A pointer that was never handed out is no reference either.
  int not_a_reference = 0;
  EXPECT_EQ(lib_.get_ref_id(nullptr), -1);
  EXPECT_EQ(lib_.get_ref_id(&not_a_reference), -1);
  EXPECT_EQ(lib_.release_ref(&not_a_reference, 1), KELVU_WEXALIB_UNKNOWN_REFERENCE);

  // Id 2 was given up above but is not handed out again; the next reference gets 4.
  EXPECT_EQ(lib_.get_ref_id(lib_.create_ref()), 4);
  EXPECT_EQ(lib_.call_count("CreateRef"), 4);
  // The seven are three for the new references, one after the release, two for pointers that are
  // no reference and one for the fourth reference. Refused calls count too, and both the full
  // symbol name and the short name select a counter.
  EXPECT_EQ(lib_.call_count(KELVU_WEXALIB_GET_REF_ID), 7);
  EXPECT_EQ(lib_.call_count("ReleaseRef"), 3);
}

TEST_F(WexalibTest, ResetEndsEveryReferenceAndRestartsIds) {
  void* ref = lib_.create_ref();
  ASSERT_EQ(lib_.set_eula(ref, "en_US", "leid"), 0);
  // The switch is set for every call and never used up, so the success after the reset proves that
  // the reset cleared it.
  ASSERT_EQ(lib_.fail("SetCredentialsForProxy", 3, KELVU_WEXALIB_EVERY_CALL), 0);

  lib_.reset();
  EXPECT_EQ(lib_.live_ref_count(), 0);
  EXPECT_EQ(lib_.call_count("CreateRef"), 0);
  // Here -1 means that no release has been seen since the reset, as distinct from the flags 0 and
  // 1.
  EXPECT_EQ(lib_.last_commit(), -1);
  EXPECT_EQ(lib_.eula_locale(), nullptr);
  void* fresh = lib_.create_ref();
  EXPECT_EQ(lib_.get_ref_id(fresh), 1);
  ProxyCredentials credentials = MakeCredentials("user", "pw", false);
  EXPECT_EQ(lib_.set_credentials(fresh, &credentials), 0);
}

TEST_F(WexalibTest, SetEulaKeepsCopiesOfWhatItTakes) {
  EXPECT_EQ(lib_.eula_locale(), nullptr);
  EXPECT_EQ(lib_.eula_leid(), nullptr);
  void* ref = lib_.create_ref();
  // These are writable arrays so that the test can change them after the call; had the library
  // kept the pointers, the altered first letters would show.
  char locale[] = "de_DE";
  char leid[] = "PelaroStudio-3-Mac-GM";
  ASSERT_EQ(lib_.set_eula(ref, locale, leid), 0);
  locale[0] = 'x';
  leid[0] = 'x';
  EXPECT_STREQ(lib_.eula_locale(), "de_DE");
  EXPECT_STREQ(lib_.eula_leid(), "PelaroStudio-3-Mac-GM");
  EXPECT_EQ(lib_.last_ref_id("Set_Eula"), 1);

  // An empty second text is accepted and kept as "", while a null pointer is refused below.
  EXPECT_EQ(lib_.set_eula(ref, "fr_FR", ""), 0);
  EXPECT_STREQ(lib_.eula_locale(), "fr_FR");
  EXPECT_STREQ(lib_.eula_leid(), "");

  // Refused calls keep nothing.
  EXPECT_EQ(lib_.set_eula(ref, nullptr, "leid"), KELVU_WEXALIB_BAD_ARGUMENT);
  EXPECT_EQ(lib_.set_eula(ref, "en_US", nullptr), KELVU_WEXALIB_BAD_ARGUMENT);
  ASSERT_EQ(lib_.release_ref(ref, 0), 0);
  EXPECT_EQ(lib_.set_eula(ref, "en_US", "leid"), KELVU_WEXALIB_UNKNOWN_REFERENCE);
  // The values are still those of the last accepted call. The count of 5 takes in the two accepted
  // and the three refused calls.
  EXPECT_STREQ(lib_.eula_locale(), "fr_FR");
  EXPECT_EQ(lib_.call_count("Set_Eula"), 5);
}

TEST_F(WexalibTest, CredentialsKeepTheUserNameAndOnlyThePasswordsLength) {
  void* ref = lib_.create_ref();
  // This is the longest name that is accepted, which tests the upper bound together with the
  // closing null character.
  const std::string user(KELVU_PROXY_CREDENTIALS_TEXT_MAX, 'u');
  const std::string password = "s3cret-Pa55";
  ProxyCredentials credentials = MakeCredentials(user, password, true);
  std::string written =
      StandardErrorOf([&] { ASSERT_EQ(lib_.set_credentials(ref, &credentials), 0); });
  EXPECT_EQ(written, "");
  // Overwriting the caller's structure shows that the answers below come from the library's own
  // copy.
  memset(&credentials, 'x', sizeof(credentials));
  EXPECT_EQ(lib_.proxy_user_name(), user);
  EXPECT_EQ(lib_.proxy_password_length(), static_cast<long>(password.size()));
  EXPECT_EQ(lib_.proxy_save_on_disk(), 1);
  EXPECT_EQ(lib_.last_ref_id("SetCredentialsForProxy"), 1);

  // Empty texts are valid credentials: they read back as "" and 0, not as the null pointer and -1
  // that stand for nothing kept.
  ProxyCredentials empty = MakeCredentials("", "", false);
  ASSERT_EQ(lib_.set_credentials(ref, &empty), 0);
  EXPECT_STREQ(lib_.proxy_user_name(), "");
  EXPECT_EQ(lib_.proxy_password_length(), 0);
  EXPECT_EQ(lib_.proxy_save_on_disk(), 0);
}

TEST_F(WexalibTest, MalformedCredentialsAreRefusedAndKeepNothing) {
  void* ref = lib_.create_ref();
  EXPECT_EQ(lib_.set_credentials(ref, nullptr), KELVU_WEXALIB_BAD_ARGUMENT);
  ProxyCredentials no_name_end = MakeCredentials("user", "pw", false);
  // The whole array is filled, which leaves no closing null character inside it, so the library
  // must refuse the text without running past its end.
  memset(no_name_end.userName, 'u', sizeof(no_name_end.userName));
  EXPECT_EQ(lib_.set_credentials(ref, &no_name_end), KELVU_WEXALIB_BAD_ARGUMENT);
  ProxyCredentials no_password_end = MakeCredentials("user", "pw", false);
  memset(no_password_end.userPassword, 'p', sizeof(no_password_end.userPassword));
  EXPECT_EQ(lib_.set_credentials(ref, &no_password_end), KELVU_WEXALIB_BAD_ARGUMENT);
  ProxyCredentials good = MakeCredentials("user", "pw", false);
  int not_a_reference = 0;
  EXPECT_EQ(lib_.set_credentials(&not_a_reference, &good), KELVU_WEXALIB_UNKNOWN_REFERENCE);

  // No call in this test was accepted, so all three answers still have their unset values, though
  // the four attempts are counted.
  EXPECT_EQ(lib_.proxy_user_name(), nullptr);
  EXPECT_EQ(lib_.proxy_password_length(), -1);
  EXPECT_EQ(lib_.proxy_save_on_disk(), -1);
  EXPECT_EQ(lib_.call_count("SetCredentialsForProxy"), 4);
}

TEST_F(WexalibTest, ArmedCreateRefAnswersNullAndUsesNoId) {
  // For this call 0 is a valid code, since it stands for the null answer; the calls for which 0
  // means success refuse it. The last argument limits the switch to one call.
  ASSERT_EQ(lib_.fail(KELVU_WEXALIB_CREATE_REF, 0, 1), 0);
  EXPECT_EQ(lib_.create_ref(), nullptr);
  EXPECT_EQ(lib_.last_ref_id("CreateRef"), -1);
  EXPECT_EQ(lib_.live_ref_count(), 0);
  // The failed call used no id, so the first real reference gets 1 although it comes from the
  // second call.
  EXPECT_EQ(lib_.get_ref_id(lib_.create_ref()), 1);
  EXPECT_EQ(lib_.call_count("CreateRef"), 2);
}

TEST_F(WexalibTest, ArmedGetRefIDAnswersTheCodeAsTheId) {
  void* ref = lib_.create_ref();
  // The answers cover both negative and positive codes. None of them equals the reference's real
  // id of 1, so the two answers cannot be confused.
  for (long id : {-1L, -2L, 42L}) {
    ASSERT_EQ(lib_.fail("GetRefID", id, 1), 0);
    EXPECT_EQ(lib_.get_ref_id(ref), id);
    EXPECT_EQ(lib_.get_ref_id(ref), 1) << "the switch holds for one call";
  }
}

// An armed call that answers a code does no work: nothing is kept, nothing
// is ended; the next call works again.
TEST_F(WexalibTest, ArmedCallsAnswerTheirCodeAndDoNothing) {
  void* ref = lib_.create_ref();
  ProxyCredentials credentials = MakeCredentials("user", "pw", true);

  ASSERT_EQ(lib_.fail("ReleaseRef", 5, 1), 0);
  EXPECT_EQ(lib_.release_ref(ref, 1), 5);
  EXPECT_EQ(lib_.live_ref_count(), 1);
  // The failed release left the reference alive, yet its commit flag and id were recorded before
  // the code was answered.
  EXPECT_EQ(lib_.last_commit(), 1);
  EXPECT_EQ(lib_.last_ref_id("ReleaseRef"), 1);

  ASSERT_EQ(lib_.fail("Set_Eula", 7, 1), 0);
  EXPECT_EQ(lib_.set_eula(ref, "en_US", "leid"), 7);
  EXPECT_EQ(lib_.eula_locale(), nullptr);

  // Switches can be armed by the full symbol name as well as by the short one, and a code may be
  // negative.
  ASSERT_EQ(lib_.fail("Tavrin_WexaLib_SetCredentialsForProxy", -12, 1), 0);
  EXPECT_EQ(lib_.set_credentials(ref, &credentials), -12);
  EXPECT_EQ(lib_.proxy_user_name(), nullptr);

  // The same three calls now succeed with the same arguments, which shows that each switch was
  // used up by its one call.
  EXPECT_EQ(lib_.set_eula(ref, "en_US", "leid"), 0);
  EXPECT_EQ(lib_.set_credentials(ref, &credentials), 0);
  EXPECT_EQ(lib_.release_ref(ref, 1), 0);
  EXPECT_EQ(lib_.live_ref_count(), 0);
}

TEST_F(WexalibTest, SwitchesHoldForTheirNumberOfCalls) {
  void* ref = lib_.create_ref();
  // With a count of 2 the first two calls answer 9 and the third does its work again.
  ASSERT_EQ(lib_.fail("Set_Eula", 9, 2), 0);
  EXPECT_EQ(lib_.set_eula(ref, "a", ""), 9);
  EXPECT_EQ(lib_.set_eula(ref, "b", ""), 9);
  EXPECT_EQ(lib_.set_eula(ref, "c", ""), 0);

  ASSERT_EQ(lib_.fail("Set_Eula", 4, KELVU_WEXALIB_EVERY_CALL), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lib_.set_eula(ref, "d", ""), 4);
  // A count of 0 removes the switch that would otherwise hold for every call. The code is not
  // examined then; with a count of 1, Set_Eula refuses the code 0.
  ASSERT_EQ(lib_.fail("Set_Eula", 0, 0), 0) << "disarming takes any code";
  EXPECT_EQ(lib_.set_eula(ref, "e", ""), 0);
  EXPECT_STREQ(lib_.eula_locale(), "e");
}

TEST_F(WexalibTest, ControlRefusesUnknownCallsAndSuccessCodes) {
  EXPECT_EQ(lib_.fail("Nope", 5, 1), -1);
  EXPECT_EQ(lib_.fail(nullptr, 5, 1), -1);
  EXPECT_EQ(lib_.fail("createref", 5, 1), -1) << "names are compared exactly";
  // For these three calls 0 is the answer of a successful call, so arming it as a failure is
  // refused.
  EXPECT_EQ(lib_.fail("ReleaseRef", 0, 1), -1);
  EXPECT_EQ(lib_.fail("Set_Eula", 0, 1), -1);
  EXPECT_EQ(lib_.fail("SetCredentialsForProxy", 0, 1), -1);
  EXPECT_EQ(lib_.call_count("Nope"), -1);
  EXPECT_EQ(lib_.last_ref_id(nullptr), -1);
  EXPECT_NE(lib_.create_ref(), nullptr) << "refused switches arm nothing";
}

TEST_F(WexalibTest, ASecondDlopenOfThePathSharesTheState) {
  Wexalib again;
  // Opening a path that is already loaded answers the same handle and raises its use count, so
  // both objects work on one set of counters and references.
  ASSERT_EQ(again.Load(KELVU_WEXALIB_PATH), "");
  EXPECT_EQ(again.handle, lib_.handle);
  void* ref = lib_.create_ref();
  EXPECT_EQ(again.live_ref_count(), 1);
  EXPECT_EQ(again.get_ref_id(ref), 1);
  // This gives back only the second use; the fixture still holds its own and closes it in
  // TearDown.
  again.Unload();
}

// A copy in another folder is another library with a state of its own; it
// reads KELVU_WEXALIB_FAIL when it is loaded.
TEST_F(WexalibTest, EnvironmentArmsSwitchesOfACopyForEveryCall) {
  kelvu::test::TempMachine machine;
  const std::string folder = machine.base() + "/applet";
  ASSERT_TRUE(kelvu::test::MakeFolders(folder));
  const std::string copy = folder + "/" KELVU_WEXALIB_FILE_NAME;
  // dlopen recognises a loaded library by its file, so a link to the same file would share the
  // fixture's state; a real copy is needed for a separate one.
  std::filesystem::copy_file(KELVU_WEXALIB_PATH, copy);

  // The list mixes two valid entries with an empty one, a code that is no number, an entry without
  // "=", and the code 0 for a call where 0 means success. The last three must each be named on
  // standard error.
  setenv("KELVU_WEXALIB_FAIL",
         "ReleaseRef=5,GetRefID=-2,,Set_Eula=x,bogus,SetCredentialsForProxy=0", 1);
  Wexalib armed;
  std::string error;
  // The variable is read during loading, so it has to be set before this call, and the complaints
  // about bad entries have to be captured around it.
  std::string written = StandardErrorOf([&] { error = armed.Load(copy); });
  // The variable is removed before the first ASSERT, so a failed load cannot leave it behind for
  // later tests in the same process.
  unsetenv("KELVU_WEXALIB_FAIL");
  ASSERT_EQ(error, "");
  EXPECT_NE(armed.handle, lib_.handle);
  EXPECT_NE(written.find("\"Set_Eula=x\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"bogus\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"SetCredentialsForProxy=0\""), std::string::npos) << written;

  void* ref = armed.create_ref();
  // Repeating the pair shows that switches from the environment are not used up. The failing
  // release keeps the reference alive, so it serves for all three rounds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(armed.release_ref(ref, 1), 5);
    EXPECT_EQ(armed.get_ref_id(ref), -2);
  }
  // The refused entries armed nothing, so both calls succeed.
  EXPECT_EQ(armed.set_eula(ref, "en_US", ""), 0);
  ProxyCredentials credentials = MakeCredentials("user", "pw", false);
  EXPECT_EQ(armed.set_credentials(ref, &credentials), 0);
  // The copy still has a live reference at this point, while the fixture's library counts none and
  // starts its ids at 1.
  EXPECT_EQ(lib_.live_ref_count(), 0);
  EXPECT_EQ(lib_.get_ref_id(lib_.create_ref()), 1) << "the fixture's copy is not armed";
  armed.Unload();
}

}  // namespace
