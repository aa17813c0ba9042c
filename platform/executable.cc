#include "platform/executable.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace kelvu::platform {
namespace {

constexpr char kBundleSuffix[] = ".app";
// Where a bundle keeps its program.
constexpr char kBundleProgramFolder[] = "/Contents/MacOS";

}  // namespace

bool ExecutablePath(std::string* path) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return false;
    // readlink cuts a long path silently and adds no NUL, so a completely filled buffer may be
    // incomplete and is retried at double size.
    if (static_cast<size_t>(length) < buffer.size()) {
      path->assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string BundlePathOfExecutable(const std::string& executable_path) {
  const size_t last_slash = executable_path.rfind('/');
  if (last_slash == std::string::npos) return std::string();
  const size_t folder_end = executable_path.find_last_not_of('/', last_slash);
  if (folder_end == std::string::npos) return "/";
  const std::string folder = executable_path.substr(0, folder_end + 1);
  if (folder.ends_with(kBundleProgramFolder)) {
    const std::string bundle = folder.substr(0, folder.size() - strlen(kBundleProgramFolder));
    const size_t name_begin = bundle.rfind('/') + 1;  // npos + 1 is 0
    if (bundle.size() - name_begin > strlen(kBundleSuffix) && bundle.ends_with(kBundleSuffix)) {
      return bundle;
    }
  }
  return folder;
}

}  // namespace kelvu::platform
