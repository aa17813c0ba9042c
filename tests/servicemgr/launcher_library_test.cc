// Finding, loading and resolving the launcher library. The library is loaded
// once per process, so every test that resolves an entry relies on running
// in a process of its own (as ctest runs each test).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "servicemgr/service_manager.h"
#include "tests/servicemgr/thrown_by.h"
#include "tests/support/files.h"
#include "tests/support/launcher_control.h"
#include "tests/support/planted_files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace sarn::servicemgr::api;
using kelvu::test::InstallLauncher;
using kelvu::test::IsLoaded;
using kelvu::test::kResolveError;
using kelvu::test::TempMachine;
using kelvu::test::ThrownBy;

TEST(LauncherPathTest, PathLiesBelowTheMachineRoot) {
  TempMachine machine;
  const std::string path = machine.RootPath(kLauncherLibraryPath);
  EXPECT_EQ(GetLibraryPath(), path);
  EXPECT_EQ(path, machine.root() +
                      "/Library/Application Support/Tavrin/LumoServiceManager/lib/"
                      "ServiceManager-Launcher.dylib");
  EXPECT_FALSE(isServiceManagerInstalled());
  ASSERT_TRUE(kelvu::test::MakeFolders(path));
  EXPECT_TRUE(isServiceManagerInstalled()) << "a folder at the path counts";

  // A relative machine root names no path at all.
  setenv("KELVU_ROOT", "relative/root", 1);
  EXPECT_FALSE(isServiceManagerInstalled());
  EXPECT_EQ(ThrownBy([] { GetLibraryPath(); }), SARN_NOT_INSTALLED);
}

TEST(FileExistsTest, OnlyAMissingEntryIsMissing) {
  TempMachine machine;
  const std::string base = machine.base();
  ASSERT_TRUE(kelvu::test::WriteFileText(base + "/file", "x"));
  ASSERT_TRUE(kelvu::test::MakeFolders(base + "/folder"));
  ASSERT_TRUE(kelvu::test::MakeFolders(base + "/closed", 0700));
  ASSERT_TRUE(kelvu::test::WriteFileText(base + "/closed/file", "x"));
  // Closed to its owner too, when that is the child.
  ASSERT_EQ(chmod((base + "/closed").c_str(), 0400), 0);
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {base + "/file", true},
      {base + "/folder", true},
      {base + "/missing", false},
      {base + "/missing/file", false},
      // stat fails with ENOTDIR, which is not a missing entry.
      {base + "/file/below", true},
  };
  for (const Case& c : cases) EXPECT_EQ(fileExists(c.path), c.exists) << c.path;

  // A folder on the way that denies access hides nothing for sure.
  EXPECT_EQ(kelvu::test::RunInChild([&] { return fileExists(base + "/closed/file") ? 0 : 1; }), 0);
  EXPECT_EQ(kelvu::test::RunInChild([&] { return fileExists(base + "/closed/none") ? 0 : 1; }), 0);
}

int Sentinel() { return 7; }

TEST(ResolveTest, FindsEntriesAndKeepsFilledCacheWords) {
  TempMachine machine;
  const std::string path = InstallLauncher(machine, KELVU_LAUNCHER_PATH);
  void* own = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(own, nullptr);

  EXPECT_EQ(ServiceManager::Resolve("Login2"), dlsym(own, "Login2"));
  EXPECT_NE(ServiceManager::Resolve("Login2"), nullptr);
  EXPECT_EQ(ServiceManager::Resolve("NoSuchEntry"), nullptr);
  EXPECT_EQ(ServiceManager::Resolve(nullptr), nullptr);

  LoginFn login = nullptr;
  resolveOrThrow("Login", login);
  EXPECT_EQ(reinterpret_cast<void*>(login), dlsym(own, "Login"));

  // A filled word is used as it is, without a lookup.
  using SentinelFn = int (*)();
  SentinelFn word = Sentinel;
  resolveOrThrow("NoSuchEntry", word);
  EXPECT_EQ(word, &Sentinel);
  dlclose(own);
}

TEST(ResolveTest, MissingEntryThrowsItsNameAndStaysUncached) {
  TempMachine machine;
  InstallLauncher(machine, KELVU_LAUNCHER_PLAIN_PATH);
  for (const char* name : {"Login2", "Logout2", "GetUserInfo2", "Terminate2"}) {
    void* word = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(ThrownBy([&] { resolveOrThrow(name, word); }), kResolveError + std::string(name));
      EXPECT_EQ(word, nullptr) << name;
    }
  }
  GetPreferenceFn getPreference = nullptr;
  EXPECT_EQ(ThrownBy([&] { resolveOrThrow("GetPreference", getPreference); }), "");
  EXPECT_NE(getPreference, nullptr);
}

TEST(ResolveTest, FailedLoadIsFinal) {
  TempMachine machine;
  EXPECT_EQ(ServiceManager::Resolve("Login2"), nullptr);
  const std::string path = InstallLauncher(machine, KELVU_LAUNCHER_PATH);
  EXPECT_TRUE(isServiceManagerInstalled());
  EXPECT_EQ(ServiceManager::Resolve("Login2"), nullptr);
  void* word = nullptr;
  EXPECT_EQ(ThrownBy([&] { resolveOrThrow("Login2", word); }),
            kResolveError + std::string("Login2"));
  EXPECT_FALSE(IsLoaded(path));
}

// References are resolved when first used: a launcher that keeps an
// optional one unresolved serves every entry that it has.
TEST(ResolveTest, LauncherWithAnUnresolvedReferenceIsLoaded) {
  TempMachine machine;
  const std::string path = InstallLauncher(machine, KELVU_LAUNCHER_UNRESOLVED_PATH);
  std::unique_ptr<IServiceManagerAPI> manager(IServiceManagerAPI::Create(RELEASE_PRODUCT));
  EXPECT_EQ(manager->Login("com.tavrin.test", "user", "pw", false).code, 0);
  UserInfoResult info = manager->GetUserInfo("com.tavrin.test");
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.userName, "user");
  EXPECT_EQ(manager->Logout("com.tavrin.test", false).code, 0);
  EXPECT_TRUE(IsLoaded(path));
}

// A root process does not run a launcher that another user could change;
// one of root's own, in root's folder or behind root's version link there,
// it does.
TEST(ResolveTest, RootLoadsOnlyALauncherThatNobodyElseCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << "the check applies to root only";
  enum class Install { kPlanted, kRoot, kVersionLink };
  struct Case {
    const char* name;
    Install install;
    mode_t folder_mode;
    bool foreign_above;  // the folder above the launcher's is another user's
    bool loads;
  };
  const Case cases[] = {
      {"planted by another user in a shared folder", Install::kPlanted, 01777, false, false},
      {"root's, in root's shared folder", Install::kRoot, 01777, false, true},
      {"root's, in root's folder", Install::kRoot, 0755, false, true},
      {"root's, below a folder of another user", Install::kRoot, 0755, true, false},
      {"root's version link, in root's folder", Install::kVersionLink, 0755, false, true},
      {"root's version link, in a folder the group can write", Install::kVersionLink, 0775,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    const std::string path = machine.RootPath(kLauncherLibraryPath);
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(kelvu::test::MakeFolders(folder));
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    switch (c.install) {
      case Install::kPlanted:
        ASSERT_TRUE(kelvu::test::PlantCopy(KELVU_LAUNCHER_PATH, path, 0666));
        break;
      case Install::kRoot:
        InstallLauncher(machine, KELVU_LAUNCHER_PATH);
        break;
      case Install::kVersionLink:
        ASSERT_EQ(rename(InstallLauncher(machine, KELVU_LAUNCHER_PATH).c_str(),
                         (folder + "/ServiceManager-Launcher.2.dylib").c_str()),
                  0);
        ASSERT_EQ(symlink("ServiceManager-Launcher.2.dylib", path.c_str()), 0);
        break;
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    if (c.foreign_above) {
      const std::string above = folder.substr(0, folder.rfind('/'));
      ASSERT_EQ(chown(above.c_str(), kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid),
                0);
    }
    // The library is loaded once per process: each case in a process of its own.
    const int status = kelvu::test::RunInChild(
        [] {
          void* login2 = ServiceManager::Resolve("Login2");
          std::unique_ptr<IServiceManagerAPI> manager(IServiceManagerAPI::Create(RELEASE_PRODUCT));
          const std::string error =
              ThrownBy([&] { manager->Login("com.tavrin.test", "user", "pw", false); });
          if (login2 != nullptr && error.empty()) return 0;
          if (login2 == nullptr && error == kResolveError + std::string("Login")) return 1;
          return 2;
        },
        false);
    EXPECT_EQ(status, c.loads ? 0 : 1);
  }
}

TEST(ResolveTest, PathThatCannotBeBuiltLeavesTheLoadForLater) {
  TempMachine machine;
  InstallLauncher(machine, KELVU_LAUNCHER_PATH);
  const std::string root = machine.root();
  setenv("KELVU_ROOT", "relative/root", 1);
  EXPECT_EQ(ServiceManager::Resolve("Login2"), nullptr);
  setenv("KELVU_ROOT", root.c_str(), 1);
  EXPECT_NE(ServiceManager::Resolve("Login2"), nullptr);
}

}  // namespace
