#include "kelvunative/util_paths.h"

#include <fcntl.h>
#include <libxml/xmlstring.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "framework/console_user.h"
#include "kelvunative/util_files.h"
#include "platform/autorelease_pool.h"
#include "platform/executable.h"
#include "platform/file_manager.h"
#include "platform/folders.h"
#include "platform/users.h"
#include "platform/uuid.h"

namespace {

constexpr char kSupportFilesFolder[] = "/Tavrin/WEXA/Dexlo/";
constexpr char kBundleSuffix[] = ".app";
constexpr gid_t kAdminGroup = 80;
constexpr char kAdminGroupName[] = "admin";
constexpr size_t kAdminGroupSlots = 16;

// The path without its last component and the slashes before it: "/a/b/" and
// "/a/b" give "/a", "/a" and "/" give "/", "a" and "" give "".
std::string DeleteLastComponent(std::string path) {
  utilRemoveFileSpec(path);
  return path;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "~" and "~/..." name the effective user's home folder; trailing slashes
// are dropped. "~name" is not expanded (it stays a relative path).
bool ExpandTilde(const char* path, std::string* expanded) {
  std::string text(path);
  if (text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
    std::string home;
    if (!util_getUserFolderPath(home)) return false;
    text = home + text.substr(1);
  }
  size_t end = text.find_last_not_of('/');
  text.resize(end == std::string::npos ? 1 : end + 1);
  *expanded = std::move(text);
  return true;
}

// A folder lookup with the create flag of the platform lookup: the folder
// that `lookup` answers is made when it is missing; one that cannot be made
// still has its path answered. `out` is left as it was when the lookup
// fails.
bool LookUpAndMakeFolder(bool (*lookup)(std::string* path), std::string& out) {
  std::string path;
  if (!lookup(&path)) return false;
  struct stat info;
  if (!path.empty() && path[0] == '/' && stat(path.c_str(), &info) != 0) {
    kelvu::platform::CreateFolderWithParents(path, nullptr);
  }
  out = std::move(path);
  return true;
}

bool IsReadableWritableSearchable(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

bool IsAdminGroup(gid_t gid) {
  if (gid == kAdminGroup) return true;
  std::string name;
  return kelvu::platform::GroupName(gid, &name) && name == kAdminGroupName;
}

// The running executable's path and its bundle path (the main bundle's, by
// the rule of BundlePathOfExecutable); false when either is missing or the
// bundle path is not UTF-8 text.
bool MainBundle(std::string* executable, std::string* bundle) {
  if (!kelvu::platform::ExecutablePath(executable)) return false;
  *bundle = kelvu::platform::BundlePathOfExecutable(*executable);
  return !bundle->empty() &&
         xmlCheckUTF8(reinterpret_cast<const xmlChar*>(bundle->c_str())) != 0;
}

}  // namespace

namespace kelvu::framework {

bool ConsoleUserHome(std::string* home, uid_t* owner) {
  const uid_t effective = geteuid();
  uid_t console;
  if (platform::ConsoleUser(&console) && console != effective) {
    ActingAsUser as_console(console, static_cast<gid_t>(-1));
    if (as_console.acting()) {
      std::string found;
      if (!util_getUserFolderPath(found)) return false;
      *home = std::move(found);
      *owner = console;
      return true;
    }
  }
  if (!util_getUserFolderPath(*home)) return false;
  *owner = effective;
  return true;
}

}  // namespace kelvu::framework

bool utilIsUserRoot() { return geteuid() == 0; }

bool utilIsUserAdmin() {
  std::string name;
  kelvu::platform::UserRecord user;
  if (!kelvu::platform::LoginName(&name)) {
    // Without a login session the effective user is the one asked about.
    if (!kelvu::platform::LookUpUser(geteuid(), &user)) return false;
    name = user.name;
  }
  std::vector<gid_t> groups;
  if (!kelvu::platform::GroupsOfUser(name, getegid(), kAdminGroupSlots, &groups)) {
    return false;
  }
  for (gid_t gid : groups) {
    if (IsAdminGroup(gid)) return true;
  }
  return false;
}

bool util_getUserFolderPath(std::string& out) {
  return LookUpAndMakeFolder(
      [](std::string* home) { return kelvu::platform::HomeFolderOfUser(geteuid(), home); }, out);
}

bool utilGetUserFolderPath(std::string& out) {
  uid_t owner;
  return kelvu::framework::ConsoleUserHome(&out, &owner);
}

bool utilGetApplicationsPath(std::string& out) {
  return LookUpAndMakeFolder(kelvu::platform::LocalApplicationsFolder, out);
}

// The Application Support folder is made when missing, not the "Tavrin"
// folder below it.
bool utilGetVogarPath(std::string& out) {
  std::string support;
  if (!LookUpAndMakeFolder(kelvu::platform::LocalApplicationSupportFolder, support)) {
    return false;
  }
  out = support + "/Tavrin";
  return true;
}

bool utilGetFenwyPath(std::string& out) {
  std::string home;
  if (!utilGetUserFolderPath(home)) return false;
  std::vector<std::string> bases = {home + "/Applications",
                                    home + "/Library/Application Support"};
  std::string temporary, uuid;
  if (kelvu::platform::TemporaryFolder(&temporary) &&
      kelvu::platform::NewUuidString(&uuid)) {
    bases.push_back(temporary + "/" + uuid);
  }
  if (kelvu::platform::NewUuidString(&uuid)) bases.push_back(home + "/" + uuid);

  for (const std::string& base : bases) {
    std::string candidate = base + kSupportFilesFolder;
    std::string tested;
    if (utilIsCreatableWritablePath(candidate.c_str(), tested)) {
      out = std::move(candidate);
      return true;
    }
  }
  return false;
}

bool utilGetFenwyPathFromDexloPath(const std::string& path, std::string& out) {
  kelvu::platform::AutoreleasePool pool;
  out = DeleteLastComponent(path);
  return true;
}

bool utilGetSelfPath(std::string& out) {
  std::string executable, bundle;
  if (!MainBundle(&executable, &bundle)) return false;
  out = bundle.ends_with(kBundleSuffix) ? DeleteLastComponent(bundle) : bundle;
  return true;
}

bool utilGetApplicationName(std::string& out) {
  std::string executable, bundle;
  if (!MainBundle(&executable, &bundle)) return false;
  out = LastComponent(bundle.ends_with(kBundleSuffix) ? bundle : executable);
  return true;
}

bool utilGetDisplayNameForFolderPath(const std::string& path, std::string& out) {
  kelvu::platform::AutoreleasePool pool;
  std::vector<std::string> components;
  if (path.empty() || !kelvu::platform::DisplayComponentsOfPath(path, &components)) {
    return false;
  }
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined += component;
  }
  if (joined.empty()) return false;
  out = std::move(joined);
  return true;
}

bool utilIsCreatableWritablePath(const char* path, std::string& out) {
  std::string candidate;
  if (path == nullptr || *path == '\0' || !ExpandTilde(path, &candidate)) return false;
  for (bool is_path_itself = true; !candidate.empty(); is_path_itself = false) {
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0) {
      // Something can be made below an ancestor only when it is a folder.
      if (!is_path_itself && !S_ISDIR(info.st_mode)) return false;
      if (!IsReadableWritableSearchable(candidate)) return false;
      out = std::move(candidate);
      return true;
    }
    candidate = DeleteLastComponent(candidate);
  }
  return false;
}

bool utilGetUUIDString(std::string& out) {
  return kelvu::platform::NewUuidString(&out);
}

bool utilGetStringFromNativeString(const char* text, std::string& out) {
  out = text != nullptr ? text : "";
  return true;
}

bool utilGetNativeStringFromArray(const char* text, std::string& out) {
  return utilGetStringFromNativeString(text, out);
}

bool utilGetNativeStringFromString(const std::string& text, std::string& out) {
  out = text;
  return true;
}

bool utilGetNativeStringFromInt(int value, std::string& out) {
  out = std::to_string(value);
  return true;
}

bool utilGetNativeStringFromLong(long value, std::string& out) {
  out = std::to_string(value);
  return true;
}

void* utilGetPool() { return new (std::nothrow) kelvu::platform::AutoreleasePool; }

void utilReleasePool(void* pool) {
  delete static_cast<kelvu::platform::AutoreleasePool*>(pool);
}

bool utilFlushFileBuffers(const std::string&) { return true; }

bool utilGetOSLanguage(std::string&) { return true; }
