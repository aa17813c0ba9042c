/*
 * Plants files, links and folders with a chosen owner. Copies and links are made in a RunInChild
 * child, whose exit status 0 becomes true.
 */
#include "tests/support/planted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/scoped_fd.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"

namespace kelvu::test {

bool PlantCopy(const std::string& from, const std::string& to, mode_t mode) {
  // Read before the fork, with this process's rights, as the child's user may not be able to open
  // the source.
  const std::string bytes = ReadFileText(from);
  if (bytes.empty()) return false;
  return RunInChild([&] {
    kelvu::platform::ScopedFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return 1;
    if (write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return 1;
    }
    // fchmod ignores the umask, unlike the mode given to open.
    return fchmod(out.get(), mode) == 0 && out.close() ? 0 : 1;
  }) == 0;
}

bool PlantLink(const std::string& target, const std::string& link) {
  return RunInChild([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }) == 0;
}

bool MakeFolderAs(const std::string& path, mode_t mode, bool foreign) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  if (foreign && chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0) return false;
  return chmod(path.c_str(), mode) == 0;
}

}  // namespace kelvu::test
