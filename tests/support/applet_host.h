#ifndef KELVU_TESTS_SUPPORT_APPLET_HOST_H_
#define KELVU_TESTS_SUPPORT_APPLET_HOST_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kelvu_host/applet_library.h"
#include "tools/kelvu_host/load_data.h"

namespace kelvu::test {

// An applet library loaded the way the host loads it, for end-to-end tests,
// and kept mapped until the process ends:
// its four entry points, and a host callback that keeps every message the
// applet sends. The callback has no context, so only the latest AppletHost
// made in a process receives messages.
//
//   AppletHost host(KELVU_LIBRARY_PATH);
//   ASSERT_TRUE(host.loaded()) << host.error();
//   host.Initialize(AppletHost::LoadData({"id", "1.0", applet_dir}));
//   std::optional<std::string> result =
//       host.Process(AppletHost::Command("zemra_openSession", "<appName>X</appName>"));
class AppletHost {
 public:
  explicit AppletHost(const std::string& library_path);
  ~AppletHost();

  AppletHost(const AppletHost&) = delete;
  AppletHost& operator=(const AppletHost&) = delete;

  bool loaded() const { return library_ != nullptr; }
  // Why the library did not load: the path and what is missing.
  const std::string& error() const { return error_; }

  // The entry points, for tests of the entry points themselves. Only when
  // loaded().
  const host::AppletEntryPoints& entry_points() const { return library_->entry_points(); }

  // initializeApplet with the capturing callback; null load data passes null.
  int Initialize(const std::optional<std::string>& load_data);
  // processMessage; the result copied and handed back through freeMemory,
  // nullopt when the applet answered null.
  std::optional<std::string> Process(const std::string& message);
  int Finalize();

  // Every message the applet sent through the host callback, oldest first.
  const std::vector<std::string>& host_messages() const { return host_messages_; }
  void ClearHostMessages() { host_messages_.clear(); }

  // The load data of the host for these fields.
  static std::string LoadData(const host::AppletIdentity& identity) {
    return host::LoadDataXml(identity);
  }
  // A "command" element for `message` whose xmlData holds "<zemraArgs>",
  // `zemra_args` (markup, inserted as it is) and "</zemraArgs>".
  static std::string Command(const std::string& message, const std::string& zemra_args);

 private:
  static bool KeepHostMessage(const char* message);

  std::string error_;  // before library_, which Load fills it for
  std::unique_ptr<host::AppletLibrary> library_;
  std::vector<std::string> host_messages_;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_APPLET_HOST_H_
