// processMessage on any text, in an applet started as a host starts it: the
// stand-in workflow library in the applet's folder, the sample medium's
// database as the local media database, the stand-in service-manager
// launcher at its fixed path, and no program ever started (see
// no_program_starts.cc).
//
// Each input is a chain of at most kMaxMessages messages, separated by
// "@NEXT@", sent one after the other on one workflow session, which is
// opened before the chain and closed after it: every "@SESSION@" names it and
// every "@MEDIUM@" names a copy of the sample medium's folder (with its
// agreement folder "eula"). Every answer must be a result the host can free.
// The sessions that a chain opens itself are closed after it, and the
// launcher forgets what the chain did.

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvunative/applet.h"
#include "servicemgr/service_manager_api.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"
#include "tools/kelvu_host/load_data.h"
#include "tools/service_manager/launcher_control.h"

namespace {

constexpr std::string_view kSeparator = "@NEXT@";
constexpr std::string_view kSessionPlaceholder = "@SESSION@";
constexpr std::string_view kMediumPlaceholder = "@MEDIUM@";
constexpr size_t kMaxMessages = 16;

bool DropHostMessage(const char*) { return true; }

std::string Command(const std::string& name, const std::string& args) {
  return "<command><message>" + name + "</message><xmlData><zemraArgs>" + args +
         "</zemraArgs></xmlData></command>";
}

// The answer to `message`, freed as the host frees it.
std::string Process(const std::string& message) {
  char* result = processMessage(message.c_str());
  KELVU_FUZZ_CHECK(result != nullptr);
  std::string text = result;
  KELVU_FUZZ_CHECK(freeMemory(result) == 1);
  return text;
}

// The session key that `answer` holds, or "".
std::string SessionKeyIn(const std::string& answer) {
  const std::string start = "<session>";
  const size_t from = answer.find(start);
  if (from == std::string::npos) return "";
  const size_t to = answer.find("</session>", from);
  if (to == std::string::npos) return "";
  return answer.substr(from + start.size(), to - from - start.size());
}

void CloseSession(const std::string& key) {
  Process(Command("zemra_closeSession", "<session>" + key + "</session><commit>0</commit>"));
}

void ReplaceAll(std::string& text, std::string_view placeholder, const std::string& by) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + by.size())) {
    text.replace(at, placeholder.size(), by);
  }
}

// The messages of a chain, at most kMaxMessages of them.
std::vector<std::string> SplitChain(std::string_view input) {
  std::vector<std::string> messages;
  while (messages.size() < kMaxMessages) {
    const size_t end = input.find(kSeparator);
    messages.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + kSeparator.size());
  }
  return messages;
}

class Applet {
 public:
  Applet() {
    const std::string applet_dir = machine_.base() + "/applet";
    const std::string pemb = machine_.StoreBase() + "/pemb";
    KELVU_FUZZ_CHECK(kelvu::test::MakeFolders(applet_dir) && kelvu::test::MakeFolders(pemb));
    std::filesystem::copy_file(KELVU_WEXALIB_PATH, applet_dir + "/tavrin_wexalib.dylib");
    std::filesystem::copy(KELVU_SAMPLE_MEDIUM_DIR, medium_,
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(KELVU_SAMPLE_MEDIUM_DIR "/Media_db.db", pemb + "/Media_db.db");
    std::filesystem::create_directories(std::filesystem::path(launcher_).parent_path());
    std::filesystem::copy_file(KELVU_LAUNCHER_PATH, launcher_);
    initializeApplet(&DropHostMessage,
                     kelvu::host::LoadDataXml({"com.tavrin.fuzz", "1.0", applet_dir}).c_str());
  }
  ~Applet() { finalizeApplet(); }

  Applet(const Applet&) = delete;
  Applet& operator=(const Applet&) = delete;

  const std::string& medium() const { return medium_; }

  // Clears the launcher's state once the client has loaded it.
  void ResetLauncher() const {
    void* handle = dlopen(launcher_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;
    auto reset = reinterpret_cast<KelvuLauncherResetFn>(dlsym(handle, "kelvuLauncherReset"));
    KELVU_FUZZ_CHECK(reset != nullptr);
    reset();
    dlclose(handle);
  }

 private:
  kelvu::test::TempMachine machine_;
  const std::string medium_ = machine_.base() + "/medium";
  const std::string launcher_ = machine_.RootPath(sarn::servicemgr::api::kLauncherLibraryPath);
};

Applet& TheApplet() {
  static Applet applet;
  return applet;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheApplet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Applet& applet = TheApplet();
  const std::string key =
      SessionKeyIn(Process(Command("zemra_openSession", "<appName>Fuzz</appName>")));
  KELVU_FUZZ_CHECK(!key.empty());
  std::vector<std::string> opened;
  for (std::string& message :
       SplitChain(std::string_view(reinterpret_cast<const char*>(data), size))) {
    ReplaceAll(message, kSessionPlaceholder, key);
    ReplaceAll(message, kMediumPlaceholder, applet.medium());
    const std::string answer = SessionKeyIn(Process(message));
    if (!answer.empty()) opened.push_back(answer);
  }
  for (const std::string& other : opened) CloseSession(other);
  CloseSession(key);
  applet.ResetLauncher();
  return 0;
}
