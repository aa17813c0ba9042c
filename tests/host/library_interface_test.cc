// The library as other programs see it: the names it exports, and the SQLite
// programming interface that is reachable through its handle.

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Looks at the built library from outside, in two ways that complement each other: one test loads
// it and asks for names by string, which finds a missing name, and the other reads its dynamic
// symbol table through nm and matches each entry against a pattern, which finds a name too many.
// The deleter lets a unique_ptr own the dlopen handle, so it is closed on each way out of the
// test; a null handle is never passed to it.
struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};

// The demangled names of the symbols the library defines and exports.
std::vector<std::string> ExportedNames() {
  std::unique_ptr<FILE, int (*)(FILE*)> nm(
      popen("nm -D --defined-only -C '" KELVU_LIBRARY_PATH "'", "r"), pclose);
  std::vector<std::string> names;
  if (nm == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof(line), nm.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <type> <name>"
    size_t type = text.find(' ');
    // For "00001139 T name" the first blank is at 8, the type letter at 9 and the name starts at
    // 11, hence the offset of 3. Shorter lines are passed over.
    if (type == std::string::npos || type + 3 > text.size()) continue;
    names.push_back(text.substr(type + 3));
  }
  return names;
}

TEST(LibraryInterfaceTest, EntryPointsStoresAndSqliteAreReachableThroughTheHandle) {
  std::unique_ptr<void, Closer> library(dlopen(KELVU_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL));
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"initializeApplet", "processMessage", "freeMemory", "finalizeApplet", "pembOpenSession",
        "pembSetInstallState", "pembBackup", "pdbOpenSessionNoCreate", "pdbGetPayloads",
        "qeltOpenSession", "qeltGetDomainData", "UpdateLocalMediaDB", "GetSetupManifest",
        "mdbOpenSessionNoCreate", "mdbGetEulaData",
        "sqlite3_open", "sqlite3_prepare_v2", "sqlite3_get_table", "sqlite3_libversion_number"}) {
    EXPECT_NE(dlsym(library.get(), name), nullptr) << name;
  }
  auto version =
      reinterpret_cast<int (*)()>(dlsym(library.get(), "sqlite3_libversion_number"));
  ASSERT_NE(version, nullptr);
  EXPECT_GE(version(), 3000000);
}

TEST(LibraryInterfaceTest, ExportsOnlyItsInterface) {
  // SQLite names are absent from this pattern although the other test finds them: dlsym on a
  // handle also searches the libraries it depends on, while nm lists only what this library
  // defines.
  const std::regex allowed(
      "(initializeApplet|processMessage|freeMemory|finalizeApplet)"
      "|(pemb|pdb|qelt|mdb)[A-Za-z0-9]+|UpdateLocalMediaDB|GetSetupManifest"
      "|util[A-Za-z0-9_]+\\(.*\\)"
      "|getInstalledTavrinCodeList\\(char\\*\\*&\\)|freeNullTerminatedList\\(char\\*\\*\\)"
      "|((typeinfo|typeinfo name|vtable) for )?Ostrel[A-Za-z]+(::.*)?");
  std::vector<std::string> names = ExportedNames();
  // Without this check a failed nm would give an empty list and the loop would pass without
  // testing anything.
  ASSERT_FALSE(names.empty()) << "nm printed nothing for " KELVU_LIBRARY_PATH;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, allowed)) << name;
  }
}

}  // namespace
