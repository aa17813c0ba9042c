#ifndef KELVU_TESTS_SUPPORT_LOADED_LIBRARY_H_
#define KELVU_TESTS_SUPPORT_LOADED_LIBRARY_H_

// A library held by a dlopen of its own for the object's life, and typed
// lookups of the functions it exports. Tests reach the control functions of
// the stand-in libraries through it: a second dlopen of one path answers the
// copy already loaded, so both see one state.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace kelvu::test {

class LoadedLibrary {
 public:
  // Throws std::runtime_error when `path` cannot be loaded.
  explicit LoadedLibrary(const std::string& path)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path);
  }
  ~LoadedLibrary() { dlclose(handle_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The exported function `name` as an `F`; throws std::runtime_error when
  // the library has none.
  template <typename F>
  F Function(const char* name) const {
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw std::runtime_error(std::string("no function ") + name);
    return reinterpret_cast<F>(address);
  }

 private:
  void* handle_;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_LOADED_LIBRARY_H_
