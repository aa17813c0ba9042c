#ifndef KELVU_TESTS_SUPPORT_LAUNCHER_CONTROL_H_
#define KELVU_TESTS_SUPPORT_LAUNCHER_CONTROL_H_

// The stand-in service-manager launcher in tests: placing a build of it at
// the launcher's fixed path below a test machine's root, and its control
// functions (tools/service_manager/launcher_control.h).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "servicemgr/launcher_api.h"
#include "servicemgr/service_manager_api.h"
#include "tests/support/loaded_library.h"
#include "tests/support/temp_machine.h"
#include "tools/service_manager/launcher_control.h"

namespace kelvu::test {

// Copies the launcher file `built` to the launcher's path below the
// machine's root; answers that path.
inline std::string InstallLauncher(const TempMachine& machine, const std::string& built) {
  const std::filesystem::path installed =
      machine.RootPath(sarn::servicemgr::api::kLauncherLibraryPath);
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(built, installed, std::filesystem::copy_options::overwrite_existing);
  return installed;
}

// Whether the loader holds the library at `path`.
inline bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The control functions of the launcher copy at `path`, through a dlopen of
// it (the copy the client loaded, or loads later: both share one state while
// either holds it). Throws std::runtime_error when it cannot be loaded.
class LauncherControl : private LoadedLibrary {
 public:
  explicit LauncherControl(const std::string& path) : LoadedLibrary(path) {}

  // The next `times` calls of `entry` answer `code` and `message`.
  void Fail(const char* entry, int code, const char* message, int times = 1) {
    ASSERT_EQ(Function<KelvuLauncherFailFn>("kelvuLauncherFail")(entry, code, message, times), 0)
        << entry;
  }
  void FailFatally(const char* entry, int times = 1) {
    ASSERT_EQ(Function<KelvuLauncherFailFatallyFn>("kelvuLauncherFailFatally")(entry, times), 0)
        << entry;
  }
  // The next `times` calls of `entry` throw out of the entry.
  void Throw(const char* entry, int times = 1) {
    ASSERT_EQ(Function<KelvuLauncherThrowFn>("kelvuLauncherThrow")(entry, times), 0) << entry;
  }
  void SignIn(const char* userName, const char* secondText, const char* sessionInfo,
              bool firstFlag = false, bool secondFlag = false) {
    Function<KelvuLauncherSignInFn>("kelvuLauncherSignIn")(userName, secondText, sessionInfo,
                                                           firstFlag, secondFlag);
  }
  void SetUpdate(const char* text1, int number, const char* text2) {
    Function<KelvuLauncherSetUpdateFn>("kelvuLauncherSetUpdate")(text1, number, text2);
  }
  int FireEvent(const sarn::servicemgr::api::EventData_& event) {
    return Function<KelvuLauncherFireEventFn>("kelvuLauncherFireEvent")(&event);
  }
  void Reset() { Function<KelvuLauncherResetFn>("kelvuLauncherReset")(); }

  int CallCount(const char* entry) {
    return Function<KelvuLauncherCallCountFn>("kelvuLauncherCallCount")(entry);
  }
  std::optional<std::string> ArgText(const char* entry, int index) {
    const char* text = Function<KelvuLauncherArgTextFn>("kelvuLauncherArgText")(entry, index);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
  }
  long ArgNumber(const char* entry, int index) {
    return Function<KelvuLauncherArgNumberFn>("kelvuLauncherArgNumber")(entry, index);
  }
  long PasswordLength() { return Function<KelvuLauncherLongFn>("kelvuLauncherPasswordLength")(); }
  int LiveTexts() { return Function<KelvuLauncherIntFn>("kelvuLauncherLiveTexts")(); }
  int BadReleases() { return Function<KelvuLauncherIntFn>("kelvuLauncherBadReleases")(); }
  int UnzeroedRecords() { return Function<KelvuLauncherIntFn>("kelvuLauncherUnzeroedRecords")(); }
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_LAUNCHER_CONTROL_H_
