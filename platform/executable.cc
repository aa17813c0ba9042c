#include "platform/executable.h"

#include <unistd.h>

#include <vector>

namespace kelvu::platform {
namespace {

constexpr char kBundleSuffix[] = ".app";
constexpr size_t kBundleSuffixLength = sizeof(kBundleSuffix) - 1;

bool NamesBundle(const std::string& path, size_t begin, size_t end) {
  return end - begin >= kBundleSuffixLength &&
         path.compare(end - kBundleSuffixLength, kBundleSuffixLength, kBundleSuffix) == 0;
}

}  // namespace

bool ExecutablePath(std::string* path) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      path->assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string BundlePathOfExecutable(const std::string& executable_path) {
  size_t last_slash = executable_path.rfind('/');
  if (last_slash == std::string::npos) return std::string();
  // Walk the folders from the innermost outwards.
  for (size_t end = last_slash; end != 0;) {
    size_t begin = executable_path.rfind('/', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    if (NamesBundle(executable_path, begin, end)) return executable_path.substr(0, end);
    end = begin == 0 ? 0 : begin - 1;
  }
  return last_slash == 0 ? std::string("/") : executable_path.substr(0, last_slash);
}

}  // namespace kelvu::platform
