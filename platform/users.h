#ifndef KELVU_PLATFORM_USERS_H_
#define KELVU_PLATFORM_USERS_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// User and group lookups in the system's user database. Every function writes
// its out-parameter only on success.
namespace kelvu::platform {

struct UserRecord {
  std::string name;
  std::string home;  // as the database holds it; may be empty
  gid_t group;       // the primary group
};

// The database entry of `uid`; false when there is none.
bool LookUpUser(uid_t uid, UserRecord* user);

// The name of the user logged in on the process's controlling session
// (getlogin_r); false when there is none.
bool LoginName(std::string* name);

// The groups of the user `name` with `base_group` among them, in the order
// that the system gives them, at most `max_groups` of them (the first ones
// when the user has more). False when the lookup fails.
bool GroupsOfUser(const std::string& name, gid_t base_group, size_t max_groups,
                  std::vector<gid_t>* groups);

// The name of the group `gid`; false when there is no such group.
bool GroupName(gid_t gid, std::string* name);

// The user or group id written in decimal as the whole of `text`. False for
// anything else, and for a value not below (uid_t)-1, which names no id: a
// larger value must never wrap round to another id, root above all.
bool ParseId(const std::string& text, uid_t* id);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_USERS_H_
