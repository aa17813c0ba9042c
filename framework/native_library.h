#ifndef KELVU_FRAMEWORK_NATIVE_LIBRARY_H_
#define KELVU_FRAMEWORK_NATIVE_LIBRARY_H_

#include <string>

// One shared library loaded at run time through the dynamic loader. Holds at
// most one library, which it unloads when destroyed. Nothing here logs; the
// loader's error text is not read.
class NativeLibrary {
 public:
  NativeLibrary() = default;
  ~NativeLibrary();

  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // Loads the library with every symbol resolved at once (RTLD_NOW), so that
  // one with an unresolvable reference fails to load. When a library is
  // loaded already: true at once, whatever the path. An empty path fails,
  // and a root process loads only code that nobody but root can change
  // (kelvu::platform::OpenSharedLibrary).
  bool loadLibraryWithPath(const std::string& path);
  bool isLoaded() const { return handle != nullptr; }
  // The address of the symbol `name`; null when nothing is loaded or the
  // library has no such symbol.
  void* getMethodHandle(const char* name) const;
  // False when nothing is loaded or the loader refuses; the library then
  // stays loaded.
  bool unloadLibrary();

 private:
  void* handle = nullptr;
};

#endif  // KELVU_FRAMEWORK_NATIVE_LIBRARY_H_
