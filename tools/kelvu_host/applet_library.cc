/*
 * Loads an applet's shared library, resolves its entry points and passes messages through them.
 * Load either hands back an object that owns the dlopen handle, or closes what it opened and fills
 * in the error.
 */
#include "tools/kelvu_host/applet_library.h"

#include <dlfcn.h>

namespace kelvu::host {
namespace {

// Looks `name` up into `entry`; appends the name to `missing` when absent.
template <typename Function>
void Resolve(void* handle, const char* name, Function* entry, std::string* missing) {
  *entry = reinterpret_cast<Function>(dlsym(handle, name));
  if (*entry != nullptr) return;
  if (!missing->empty()) *missing += ", ";
  *missing += name;
}

}  // namespace

std::unique_ptr<AppletLibrary> AppletLibrary::Load(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears it, so the one result is kept for both the null test and the text.
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  AppletEntryPoints entry_points;
  // Gathers every absent name instead of stopping at the first, giving for example
  // "processMessage, freeMemory".
  std::string missing;
  Resolve(handle, "initializeApplet", &entry_points.initialize, &missing);
  Resolve(handle, "processMessage", &entry_points.process, &missing);
  Resolve(handle, "freeMemory", &entry_points.free_memory, &missing);
  Resolve(handle, "finalizeApplet", &entry_points.finalize, &missing);
  if (!missing.empty()) {
    dlclose(handle);
    *error = path + " is not an applet library: missing entry points " + missing;
    return nullptr;
  }
  return std::unique_ptr<AppletLibrary>(new AppletLibrary(handle, entry_points));
}

// Pointers taken from entry_points() must not be called after this.
AppletLibrary::~AppletLibrary() { dlclose(handle_); }

std::optional<std::string> AppletLibrary::Process(const char* message) const {
  char* result = entry_points_.process(message);
  if (result == nullptr) return std::nullopt;
  // The copy must come before free_memory, which ends the use of result.
  std::string text(result);
  entry_points_.free_memory(result);
  return text;
}

}  // namespace kelvu::host
