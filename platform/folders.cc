#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/settings.h"

namespace kelvu::platform {
namespace {

bool AnswerMachinePath(const char* absolute_path, std::string* path) {
  std::optional<std::string> answer = MachinePath(absolute_path);
  if (!answer) return false;
  *path = std::move(*answer);
  return true;
}

bool IsUsableHome(const std::string& home) {
  return !home.empty() && home != "/";
}

}  // namespace

bool LocalApplicationSupportFolder(std::string* path) {
  return AnswerMachinePath("/Library/Application Support", path);
}

bool LocalApplicationsFolder(std::string* path) {
  return AnswerMachinePath("/Applications", path);
}

bool TemporaryFolder(std::string* path) {
  return AnswerMachinePath("/tmp", path);
}

bool HomeFolderOfUser(uid_t uid, std::string* path) {
  if (std::optional<std::string> home = HomeOverride()) {
    if (!IsUsableHome(*home)) return false;
    *path = std::move(*home);
    return true;
  }
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int error;
  while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(),
                             &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr || found->pw_dir == nullptr) return false;
  std::string home(found->pw_dir);
  if (!IsUsableHome(home)) return false;
  *path = std::move(home);
  return true;
}

bool ConsoleUser(uid_t* uid) {
  std::optional<std::string> seat = MachinePath("/run/systemd/seats/seat0");
  if (!seat) return false;
  std::ifstream file(*seat);
  const std::string key = "ACTIVE_UID=";
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const char* digits = line.c_str() + key.size();
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(digits, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *uid = static_cast<uid_t>(value);
    return true;
  }
  return false;
}

}  // namespace kelvu::platform
