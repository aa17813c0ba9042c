#include "platform/launch_services.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/process.h"

namespace kelvu::platform {
namespace {

constexpr char kBundleSuffix[] = ".app";
constexpr size_t kBundleSuffixLength = sizeof(kBundleSuffix) - 1;

struct FreeDeleter {
  void operator()(char* text) const { free(text); }
};

// The program of the bundle folder at `bundle`; false when the folder is no
// bundle.
bool BundleProgram(const std::string& bundle, std::string* program) {
  const size_t name_begin = bundle.rfind('/') + 1;  // npos + 1 is 0
  const std::string name = bundle.substr(name_begin);
  if (name.size() <= kBundleSuffixLength ||
      name.compare(name.size() - kBundleSuffixLength, kBundleSuffixLength, kBundleSuffix) != 0) {
    return false;
  }
  *program = bundle + "/Contents/MacOS/" + name.substr(0, name.size() - kBundleSuffixLength);
  return true;
}

}  // namespace

int MakeFileReference(const std::string& path, std::string* reference) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  std::unique_ptr<char, FreeDeleter> resolved(realpath(path.c_str(), nullptr));
  if (resolved == nullptr) return errno;
  // realpath builds the whole path even when it exceeds what every other
  // call takes.
  if (strlen(resolved.get()) >= PATH_MAX) return ENAMETOOLONG;
  *reference = resolved.get();
  return 0;
}

int OpenApplication(const std::string& reference, const std::vector<std::string>& arguments) {
  struct stat info;
  if (stat(reference.c_str(), &info) != 0) return errno;
  std::string program = reference;
  if (S_ISDIR(info.st_mode) && !BundleProgram(reference, &program)) return ENOEXEC;
  pid_t pid;
  return StartDetachedProgram(program, arguments, /*own_session=*/true, &pid);
}

}  // namespace kelvu::platform
