#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>

namespace kelvu::platform {
namespace {

constexpr uid_t kDefaultStoreUid = 0;
constexpr gid_t kDefaultStoreGid = 80;
// (uid_t)-1 and (gid_t)-1 name no owner; every id lies below it.
static_assert(sizeof(uid_t) == sizeof(gid_t));
constexpr unsigned long kNoId = static_cast<uid_t>(-1);

std::optional<std::string> ReadSetting(const char* name) {
  const char* value = secure_getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

unsigned long ReadId(const char* name, unsigned long fallback) {
  std::optional<std::string> text = ReadSetting(name);
  if (!text || (*text)[0] < '0' || (*text)[0] > '9') return fallback;
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text->c_str(), &end, 10);
  // A value beyond the id types must not wrap round to another owner.
  if (errno != 0 || *end != '\0' || value >= kNoId) return fallback;
  return value;
}

}  // namespace

std::optional<std::string> MachineRoot() {
  std::optional<std::string> root = ReadSetting("KELVU_ROOT");
  if (!root) return std::string();
  if ((*root)[0] != '/') return std::nullopt;
  while (root->size() > 1 && root->back() == '/') root->pop_back();
  if (*root == "/") root->clear();
  return root;
}

std::optional<std::string> MachinePath(const std::string& absolute_path) {
  std::optional<std::string> root = MachineRoot();
  if (!root) return std::nullopt;
  return *root + absolute_path;
}

std::optional<std::string> HomeOverride() { return ReadSetting("KELVU_HOME"); }

uid_t StoreOwnerUid() {
  return static_cast<uid_t>(ReadId("KELVU_STORE_UID", kDefaultStoreUid));
}

gid_t StoreOwnerGid() {
  return static_cast<gid_t>(ReadId("KELVU_STORE_GID", kDefaultStoreGid));
}

}  // namespace kelvu::platform
