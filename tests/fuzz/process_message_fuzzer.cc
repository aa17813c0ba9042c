// processMessage on any text, in an applet started as a host starts it: the
// stand-in workflow library in the applet's folder, the sample medium's
// database as the local media database, and no program ever started (see
// no_program_starts.cc). Each input is one message; every "@SESSION@" in it
// names a workflow session opened for the input and closed after it. The
// answer must be a result the host can free.

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "kelvunative/applet.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"
#include "tools/kelvu_host/load_data.h"

namespace {

constexpr char kSessionPlaceholder[] = "@SESSION@";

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

class Applet {
 public:
  Applet() {
    const std::string applet_dir = machine_.base() + "/applet";
    const std::string pemb = machine_.StoreBase() + "/pemb";
    KELVU_FUZZ_CHECK(kelvu::test::MakeFolders(applet_dir) && kelvu::test::MakeFolders(pemb));
    std::filesystem::copy_file(KELVU_WEXALIB_PATH, applet_dir + "/tavrin_wexalib.dylib");
    std::filesystem::copy_file(KELVU_SAMPLE_MEDIUM_DIR "/Media_db.db", pemb + "/Media_db.db");
    initializeApplet(&DropHostMessage,
                     kelvu::host::LoadDataXml({"com.tavrin.fuzz", "1.0", applet_dir}).c_str());
  }
  ~Applet() { finalizeApplet(); }

  Applet(const Applet&) = delete;
  Applet& operator=(const Applet&) = delete;

 private:
  kelvu::test::TempMachine machine_;
};

// The key of a newly opened workflow session.
std::string OpenSession() {
  const std::string result = Process(Command("zemra_openSession", "<appName>Fuzz</appName>"));
  const std::string start = "<session>";
  const size_t from = result.find(start);
  const size_t to = result.find("</session>");
  KELVU_FUZZ_CHECK(from != std::string::npos && to != std::string::npos);
  return result.substr(from + start.size(), to - from - start.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Applet applet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string message(reinterpret_cast<const char*>(data), size);
  const std::string key = OpenSession();
  for (size_t at = message.find(kSessionPlaceholder); at != std::string::npos;
       at = message.find(kSessionPlaceholder, at + key.size())) {
    message.replace(at, sizeof(kSessionPlaceholder) - 1, key);
  }
  Process(message);
  Process(Command("zemra_closeSession", "<session>" + key + "</session><commit>0</commit>"));
  return 0;
}
