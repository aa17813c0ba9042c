/*
 * Wraps one dynamic loader handle, where null means that nothing is loaded.
 */
#include "framework/native_library.h"

#include <dlfcn.h>

#include "platform/shared_library.h"

NativeLibrary::~NativeLibrary() {
  if (handle != nullptr) dlclose(handle);
}

bool NativeLibrary::loadLibraryWithPath(const std::string& path) {
  if (handle != nullptr) return true;
  handle = kelvu::platform::OpenSharedLibrary(path, RTLD_NOW);
  return handle != nullptr;
}

void* NativeLibrary::getMethodHandle(const char* name) const {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

bool NativeLibrary::unloadLibrary() {
  if (handle == nullptr || dlclose(handle) != 0) return false;
  // Cleared only once dlclose has succeeded; after a refusal the destructor still has the handle
  // to close.
  handle = nullptr;
  return true;
}
