// Where the launcher library lies, whether it is installed, and loading it
// and resolving its entries.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/settings.h"
#include "platform/shared_library.h"
#include "servicemgr/service_manager.h"

namespace sarn::servicemgr::api {

std::string GetLibraryPath() {
  std::optional<std::string> path = kelvu::platform::MachinePath(kLauncherLibraryPath);
  if (!path) throw std::runtime_error(SARN_NOT_INSTALLED);
  return *path;
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool isServiceManagerInstalled() {
  std::optional<std::string> path = kelvu::platform::MachinePath(kLauncherLibraryPath);
  return path && fileExists(*path);
}

void* ServiceManager::Resolve(const char* name) {
  void* library = nullptr;
  try {
    // Loaded once per process: a path that cannot be built leaves the
    // handle unset for the next call, a failed load keeps it null for good.
    // References are resolved when first used, so a launcher that keeps an
    // optional one unresolved still serves the entries it has; a root
    // process loads it only when nobody but root can change it.
    static void* const handle =
        kelvu::platform::OpenSharedLibrary(GetLibraryPath(), RTLD_LAZY | RTLD_LOCAL);
    library = handle;
  } catch (...) {
    return nullptr;
  }
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void throwResolveError(const char* name) {
  throw std::runtime_error(std::string("SARN Lib resolve error. Function not found:  ") + name);
}

}  // namespace sarn::servicemgr::api
