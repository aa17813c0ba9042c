/*
 * Answers folder and user lookups from two sources. Machine-wide paths, including the seat file,
 * go through MachinePath and so follow the configured root; home folders come from an override or
 * the user record. Results are built in locals and moved out at the end, which keeps the caller's
 * string or vector intact on failure.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "platform/settings.h"
#include "platform/users.h"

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
  // The override applies to every uid, and an unusable one fails the call instead of falling back
  // to the user record.
  if (std::optional<std::string> home = HomeOverride()) {
    if (!IsUsableHome(*home)) return false;
    *path = std::move(*home);
    return true;
  }
  UserRecord user;
  if (!LookUpUser(uid, &user) || !IsUsableHome(user.home)) return false;
  *path = std::move(user.home);
  return true;
}

bool ConsoleUser(uid_t* uid) {
  std::optional<std::string> seat = MachinePath("/run/systemd/seats/seat0");
  if (!seat) return false;
  std::ifstream file(*seat);
  const std::string key = "ACTIVE_UID=";
  for (std::string line; std::getline(file, line);) {
    // The first matching line decides: if its id does not parse, later lines are not tried.
    if (line.compare(0, key.size(), key) == 0) return ParseId(line.substr(key.size()), uid);
  }
  return false;
}

bool DisplayComponentsOfPath(const std::string& path,
                             std::vector<std::string>* components) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;
  std::vector<std::string> parts;
  if (path[0] == '/') parts.emplace_back("/");
  // For "/a//b" the empty pieces at 0 and 3 are skipped, giving "/", "a", "b"; start then becomes
  // 6, past the size of 5, and ends the loop.
  for (size_t start = 0; start < path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  *components = std::move(parts);
  return true;
}

}  // namespace kelvu::platform
