#include "platform/users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kelvu::platform {
namespace {

// Runs a reentrant database lookup of the getpwuid_r kind, growing its
// scratch buffer while the entry does not fit, and hands the entry found to
// `consume` while the buffer that holds its texts still lives.
template <typename Entry, typename Lookup, typename Consume>
bool LookUpEntry(int size_hint_name, Lookup lookup, Consume consume) {
  long hint = sysconf(size_hint_name);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  Entry entry{};
  Entry* found = nullptr;
  int error;
  while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return false;
  return consume(*found);
}

}  // namespace

bool LookUpUser(uid_t uid, UserRecord* user) {
  return LookUpEntry<passwd>(
      _SC_GETPW_R_SIZE_MAX,
      [uid](passwd* entry, char* buffer, size_t size, passwd** found) {
        return getpwuid_r(uid, entry, buffer, size, found);
      },
      [user](const passwd& entry) {
        user->name = entry.pw_name != nullptr ? entry.pw_name : "";
        user->home = entry.pw_dir != nullptr ? entry.pw_dir : "";
        user->group = entry.pw_gid;
        return true;
      });
}

bool LoginName(std::string* name) {
  char buffer[LOGIN_NAME_MAX + 1];
  if (getlogin_r(buffer, sizeof(buffer)) != 0 || buffer[0] == '\0') return false;
  *name = buffer;
  return true;
}

bool GroupsOfUser(const std::string& name, gid_t base_group, size_t max_groups,
                  std::vector<gid_t>* groups) {
  std::vector<gid_t> slots(max_groups);
  int count = static_cast<int>(max_groups);
  // With too few slots glibc fills them with the first groups, answers -1 and
  // sets `count` to the number of groups that the user has.
  if (getgrouplist(name.c_str(), base_group, slots.data(), &count) < 0 &&
      count <= static_cast<int>(max_groups)) {
    return false;
  }
  slots.resize(std::min(static_cast<size_t>(count), max_groups));
  *groups = std::move(slots);
  return true;
}

bool GroupName(gid_t gid, std::string* name) {
  return LookUpEntry<group>(
      _SC_GETGR_R_SIZE_MAX,
      [gid](group* entry, char* buffer, size_t size, group** found) {
        return getgrgid_r(gid, entry, buffer, size, found);
      },
      [name](const group& entry) {
        if (entry.gr_name == nullptr) return false;
        *name = entry.gr_name;
        return true;
      });
}

bool ParseId(const std::string& text, uid_t* id) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value >= static_cast<uid_t>(-1)) return false;
  *id = static_cast<uid_t>(value);
  return true;
}

}  // namespace kelvu::platform
