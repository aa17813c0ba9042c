#ifndef KELVU_TESTS_HOST_APPLET_FIXTURE_H_
#define KELVU_TESTS_HOST_APPLET_FIXTURE_H_

// A private machine for end-to-end tests of the workflow applet: the library
// loaded as a host loads it, an applet folder holding a copy of the stand-in
// workflow library, a log that records every level, and the stand-in's
// control functions.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "applet/wexalib_api.h"
#include "tests/support/applet_host.h"
#include "tests/support/files.h"
#include "tests/support/loaded_library.h"
#include "tests/support/log_reader.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"
#include "tools/wexalib/wexalib_control.h"

namespace kelvu::test {

// The control functions of one copy of the stand-in workflow library,
// reached through a dlopen of its path (the copy the applet loads, or loads
// later: both share one state while either holds it). Throws
// std::runtime_error when it cannot be loaded.
class WexalibControl : private LoadedLibrary {
 public:
  explicit WexalibControl(const std::string& path) : LoadedLibrary(path) {}

  // The next `times` calls of `call` fail with `code`.
  void Fail(const char* call, long code, int times = 1) {
    ASSERT_EQ(Function<KelvuWexalibFailFn>("kelvuWexalibFail")(call, code, times), 0) << call;
  }
  int CallCount(const char* call) {
    return Function<KelvuWexalibCallCountFn>("kelvuWexalibCallCount")(call);
  }
  int LiveRefCount() { return Function<KelvuWexalibIntFn>("kelvuWexalibLiveRefCount")(); }
  int LastCommit() { return Function<KelvuWexalibIntFn>("kelvuWexalibLastCommit")(); }
  std::optional<std::string> EulaLocale() { return Text("kelvuWexalibEulaLocale"); }
  std::optional<std::string> EulaLeid() { return Text("kelvuWexalibEulaLeid"); }
  std::optional<std::string> ProxyUserName() { return Text("kelvuWexalibProxyUserName"); }
  long ProxyPasswordLength() {
    return Function<KelvuWexalibLongFn>("kelvuWexalibProxyPasswordLength")();
  }
  int ProxySaveOnDisk() { return Function<KelvuWexalibIntFn>("kelvuWexalibProxySaveOnDisk")(); }

 private:
  std::optional<std::string> Text(const char* name) {
    const char* text = Function<KelvuWexalibTextFn>(name)();
    if (text == nullptr) return std::nullopt;
    return std::string(text);
  }
};

class AppletTest : public ::testing::Test {
 protected:
  // Results that many commands answer.
  static constexpr char kInvalidParameters[] = "<error>Invalid Parameters</error>";
  static constexpr char kSessionNotFound[] = "<error>Session not found for key</error>";
  static constexpr char kOpenFailed[] = "<error>Error in creating new session</error>";

  // The media database table of the licence agreements, as media are made.
  static constexpr char kEulaTable[] =
      "CREATE TABLE EULA_Files (langCode TEXT NOT NULL, eula TEXT NOT NULL, "
      "productID TEXT NOT NULL, PRIMARY KEY (productID, langCode));";

  AppletTest()
      : applet_dir_(machine_.base() + "/applet"),
        wexalib_path_(applet_dir_ + "/" KELVU_WEXALIB_FILE_NAME),
        host_(KELVU_LIBRARY_PATH) {
    const std::string logs = machine_.home() + "/Library/Logs";
    if (!MakeFolders(logs) || !WriteFileText(logs + "/obrin.trace", "") ||
        !MakeFolders(applet_dir_)) {
      throw std::runtime_error("cannot lay out the test machine");
    }
  }

  ~AppletTest() override {
    if (host_.loaded()) host_.Finalize();
  }

  void SetUp() override { ASSERT_TRUE(host_.loaded()) << host_.error(); }

  // Copies the stand-in workflow library into the applet folder.
  void InstallWexalib() {
    std::filesystem::copy_file(KELVU_WEXALIB_PATH, wexalib_path_,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The folder of the local media and payload databases.
  std::string PembFolder() const { return machine_.StoreBase() + "/pemb"; }
  // The database `file` of that folder with `sql` run on it.
  void MakePembDB(const std::string& file, const std::string& sql) {
    ASSERT_TRUE(MakeFolders(PembFolder()));
    ASSERT_EQ(ExecSql(PembFolder() + "/" + file, sql), "");
  }
  // The local media database: the agreement table and `sql` run on it.
  void MakeMediaDB(const std::string& sql) { MakePembDB("Media_db.db", kEulaTable + sql); }

  // initializeApplet with a full identity whose folder is `dir`.
  void Start(const std::string& dir) {
    ASSERT_EQ(host_.Initialize(AppletHost::LoadData({"com.tavrin.test", "1.0", dir})), 1);
  }
  // Start with the applet folder and the stand-in installed in it.
  void StartWithWexalib() {
    InstallWexalib();
    Start(applet_dir_);
  }

  // The stand-in the applet loads from its folder.
  WexalibControl& wexalib() {
    if (wexalib_ == nullptr) wexalib_ = std::make_unique<WexalibControl>(wexalib_path_);
    return *wexalib_;
  }

  // The result of one command whose zemraArgs hold `args`.
  std::string Run(const std::string& command, const std::string& args) {
    return host_.Process(AppletHost::Command(command, args)).value_or("(null)");
  }

  // The session key of an open's result; "" when the open failed.
  static std::string SessionKeyOf(const std::string& result) {
    static const std::regex kOpened("<result><session>([0-9A-F-]{36})</session></result>");
    std::smatch match;
    return std::regex_match(result, match, kOpened) ? match[1].str() : "";
  }
  // Opens a session and answers its key; "" when the open failed.
  std::string Open(const std::string& args = "<appName>Pelaro</appName>") {
    return SessionKeyOf(Run("zemra_openSession", args));
  }
  // The result of closing the session `key`.
  static std::string Closed(const std::string& key) {
    return "<result><session>" + key + "</session></result>";
  }
  static std::string SessionArg(const std::string& key) { return "<session>" + key + "</session>"; }

  // The log lines written since the previous call, without their time:
  // "[LEVEL] category - message".
  std::vector<std::string> TakeLog() { return log_.Take(); }
  // A log line of the applet at `level` ("WARN").
  static std::string Line(const std::string& level, const std::string& message) {
    return "[" + level + "] KelvuNative - " + message;
  }

  TempMachine machine_;
  const std::string applet_dir_;
  const std::string wexalib_path_;
  AppletHost host_;

 private:
  std::unique_ptr<WexalibControl> wexalib_;
  LogReader log_{machine_.home()};
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_HOST_APPLET_FIXTURE_H_
