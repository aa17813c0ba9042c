#ifndef KELVU_TOOLS_KELVU_HOST_APPLET_LIBRARY_H_
#define KELVU_TOOLS_KELVU_HOST_APPLET_LIBRARY_H_

#include <memory>
#include <optional>
#include <string>

#include "kelvunative/applet.h"

namespace kelvu::host {

// The four entry points of an applet library.
struct AppletEntryPoints {
  decltype(&initializeApplet) initialize = nullptr;
  decltype(&processMessage) process = nullptr;
  decltype(&freeMemory) free_memory = nullptr;
  decltype(&finalizeApplet) finalize = nullptr;
};

// An applet library loaded the way a host loads it (dlopen with RTLD_NOW |
// RTLD_LOCAL) with its four entry points resolved; unloaded when destroyed.
class AppletLibrary {
 public:
  // Null when the library cannot be loaded or lacks an entry point; `error`
  // then names the path and what is missing.
  static std::unique_ptr<AppletLibrary> Load(const std::string& path, std::string* error);

  ~AppletLibrary();
  AppletLibrary(const AppletLibrary&) = delete;
  AppletLibrary& operator=(const AppletLibrary&) = delete;

  const AppletEntryPoints& entry_points() const { return entry_points_; }

  // processMessage, its result copied and handed back through freeMemory;
  // nullopt when the applet answered null.
  std::optional<std::string> Process(const char* message) const;

 private:
  AppletLibrary(void* handle, const AppletEntryPoints& entry_points)
      : handle_(handle), entry_points_(entry_points) {}

  void* handle_;
  AppletEntryPoints entry_points_;
};

}  // namespace kelvu::host

#endif  // KELVU_TOOLS_KELVU_HOST_APPLET_LIBRARY_H_
