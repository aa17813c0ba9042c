/*
 * Reads the environment afresh on each call and caches nothing. Path and id settings share
 * ReadSetting, which treats empty as unset. A bad id falls back to its default, while a relative
 * root makes MachinePath fail.
 */
#include "platform/settings.h"

#include <cstdlib>

#include "platform/users.h"

namespace kelvu::platform {
namespace {

constexpr uid_t kDefaultStoreUid = 0;
constexpr gid_t kDefaultStoreGid = 80;
// Group ids are read as user ids: both types are alike.
static_assert(sizeof(uid_t) == sizeof(gid_t));

std::optional<std::string> ReadSetting(const char* name) {
  const char* value = secure_getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

uid_t ReadId(const char* name, uid_t fallback) {
  std::optional<std::string> text = ReadSetting(name);
  uid_t id;
  // ParseId must succeed before id is read, since it starts uninitialised.
  return text && ParseId(*text, &id) ? id : fallback;
}

}  // namespace

std::optional<std::string> MachineRoot() {
  std::optional<std::string> root = ReadSetting("KELVU_ROOT");
  if (!root) return std::string();
  // ReadSetting never returns an empty string, so index 0 exists.
  if ((*root)[0] != '/') return std::nullopt;
  while (root->size() > 1 && root->back() == '/') root->pop_back();
  // "///" has shrunk to "/" by now; clearing it makes "/tmp" stay "/tmp", not "//tmp".
  if (*root == "/") root->clear();
  return root;
}

std::optional<std::string> MachinePath(const std::string& absolute_path) {
  std::optional<std::string> root = MachineRoot();
  if (!root) return std::nullopt;
  return *root + absolute_path;
}

std::optional<std::string> HomeOverride() { return ReadSetting("KELVU_HOME"); }

uid_t StoreOwnerUid() { return ReadId("KELVU_STORE_UID", kDefaultStoreUid); }

gid_t StoreOwnerGid() {
  return static_cast<gid_t>(ReadId("KELVU_STORE_GID", kDefaultStoreGid));
}

}  // namespace kelvu::platform
