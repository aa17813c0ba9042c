#include "datastore/store_files.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "datastore/database_copy.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/privileges.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/syscall_filter.h"
#include "tests/support/temp_machine.h"

namespace kelvu::datastore {
namespace {

using kelvu::test::EndedProcessId;
using kelvu::test::FolderNames;
using kelvu::test::MakeFolders;
using kelvu::test::ModeOf;
using kelvu::test::RawConnection;
using kelvu::test::ReadFileText;
using kelvu::test::RunInChild;
using kelvu::test::TempMachine;
using kelvu::test::WriteFileText;

struct stat StatOf(const std::string& path) {
  // lstat describes a link itself and not its target. If it fails the zeros stay, so an owner of 0
  // says something only together with a check that the file exists.
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

// Makes the folder `dir` holding the file `name`, both owned by uid:gid,
// the file with the mode 0600.
void MakeOwnedFile(const std::string& dir, const std::string& name, uid_t uid, gid_t gid) {
  const std::string file = dir + "/" + name;
  // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_TRUE(MakeFolders(dir));
  ASSERT_TRUE(WriteFileText(file, "x"));
  ASSERT_EQ(chown(dir.c_str(), uid, gid), 0);
  ASSERT_EQ(chown(file.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
}

TEST(PathAppendTest, JoinsWithOneSlashWithinTheLimit) {
  // The first part is kept as it is, and a slash is added only if it does not end in one. The
  // second part loses its leading slashes: "/a//" and "/b" give "/a//b". An empty second part adds
  // nothing, while "//" still adds the slash and gives "/a/".
  const struct {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {
      {"/a", "b", "/a/b"},     {"/a/", "b", "/a/b"},   {"/a", "//b", "/a/b"},
      {"/a//", "/b", "/a//b"}, {"/a", "", "/a"},       {"/a", "//", "/a/"},
      {"", "b", "/b"},         {"/a", "b/c", "/a/b/c"},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    ASSERT_TRUE(pembiPathAppend(c.first, c.second, out)) << c.first << " + " << c.second;
    EXPECT_EQ(out, c.joined) << c.first << " + " << c.second;
  }
  std::string out = "unchanged";
  // 1000 + 1 + 24 makes 1025 characters, the longest result accepted. One more is refused, and the
  // output keeps its old value.
  EXPECT_TRUE(pembiPathAppend(std::string(1000, 'a'), std::string(24, 'b'), out));
  EXPECT_EQ(out.size(), 1025u);
  out = "unchanged";
  EXPECT_FALSE(pembiPathAppend(std::string(1000, 'a'), std::string(25, 'b'), out));
  EXPECT_EQ(out, "unchanged");
}

TEST(StoreFoldersTest, BaseFolderFollowsTheMachineRoot) {
  TempMachine machine;
  std::string path;
  ASSERT_TRUE(pembiDbPath(path));
  EXPECT_EQ(path, machine.StoreBase());
  ASSERT_TRUE(pembiBasePath({"Tavrin QELT", "cache", "cache.db"}, path));
  EXPECT_EQ(path, machine.StoreBase() + "/Tavrin QELT/cache/cache.db");
  // A relative root is refused, not resolved against the current folder.
  setenv("KELVU_ROOT", "relative", 1);
  EXPECT_FALSE(pembiDbPath(path));
}

TEST(StoreFoldersTest, FoldersAreMadeWithTheirModeAndTheUmaskStays) {
  KELVU_SKIP_UNLESS_ROOT("only root makes store folders");
  TempMachine machine;
  mode_t previous = umask(077);
  std::string deep = machine.StoreBase() + "/one/two";
  EXPECT_EQ(pembiCreatePath(deep), PEMB_OK);
  EXPECT_EQ(umask(previous), 077u);
  EXPECT_EQ(ModeOf(deep), 0775u);
  EXPECT_EQ(ModeOf(machine.StoreBase()), 0775u);
  // An existing folder is left as it is.
  ASSERT_EQ(chmod(deep.c_str(), 0700), 0);
  EXPECT_EQ(pembiCreatePath(deep), PEMB_OK);
  EXPECT_EQ(pembiCreateDirectory(deep), PEMB_OK);
  EXPECT_EQ(ModeOf(deep), 0700u);
  // A regular file in the way.
  ASSERT_TRUE(WriteFileText(deep + "/file", ""));
  EXPECT_EQ(pembiCreatePath(deep + "/file/below"), PEMB_IO_ERROR);
  EXPECT_EQ(pembiCreateDirectory(deep + "/file"), PEMB_IO_ERROR);
  EXPECT_EQ(pembiCreateDirectory(deep + "/" + std::string(300, 'n')), PEMB_INVALID_ARGUMENT);
}

TEST(StoreFoldersTest, OnlyRootMakesFolders) {
  TempMachine machine;
  std::string open = machine.root() + "/open";
  ASSERT_TRUE(MakeFolders(open));
  // With mode 0777 the file system itself would let the child make folders here. The refusal must
  // therefore come from the functions, and the last check makes sure that nothing was made before
  // it.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  int status = RunInChild([&] {
    if (pembiCreateDirectory(open + "/new") != PEMB_ACCESS_DENIED) return 1;
    if (pembiCreatePath(open + "/new/deeper") != PEMB_ACCESS_DENIED) return 2;
    return pembiPathExists(open + "/new") ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(StoreFoldersTest, MakingEndsAtATopThatCannotBeExamined) {
  TempMachine machine;
  std::string closed = machine.root() + "/closed";
  ASSERT_TRUE(MakeFolders(closed));
  // The child must own the folder to be able to change its mode later.
  ASSERT_EQ(chown(closed.c_str(), kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid),
            0);
  int status = RunInChild([&] {
    // Not even "." can be examined in a current folder without search
    // permission.
    if (chdir(closed.c_str()) != 0 || chmod(".", 0) != 0) return 100;
    // The path is relative, so a search upward for an existing parent ends at "." and can go no
    // higher. The call has to return an error there instead of searching on.
    return pembiCreatePath("new/deeper");
  });
  EXPECT_EQ(status, PEMB_ACCESS_DENIED);
}

TEST(StoreFoldersTest, AccessRightsGiveOwnerAndModes) {
  KELVU_SKIP_UNLESS_ROOT("giving files to other users takes root");
  TempMachine machine;
  std::string dir = machine.StoreBase() + "/store";
  ASSERT_NO_FATAL_FAILURE(MakeOwnedFile(dir, "s.db", 1234, 1234));

  EXPECT_EQ(pembiSetDbAccess(dir, "s.db", false), PEMB_OK);
  EXPECT_EQ(StatOf(dir).st_uid, 0u);
  EXPECT_EQ(StatOf(dir).st_gid, 80u);
  EXPECT_EQ(StatOf(dir + "/s.db").st_uid, 0u);
  EXPECT_EQ(StatOf(dir + "/s.db").st_gid, 80u);
  EXPECT_EQ(ModeOf(dir), 0755u);
  EXPECT_EQ(ModeOf(dir + "/s.db"), 0644u);

  EXPECT_EQ(pembiSetDbAccess(dir, "s.db", true), PEMB_OK);
  EXPECT_EQ(ModeOf(dir), 01777u);
  EXPECT_EQ(ModeOf(dir + "/s.db"), 0666u);

  // The owner settings replace the defaults.
  setenv("KELVU_STORE_UID", "42", 1);
  setenv("KELVU_STORE_GID", "43", 1);
  EXPECT_EQ(pembiSetDbAccess(dir, "s.db", false), PEMB_OK);
  EXPECT_EQ(StatOf(dir + "/s.db").st_uid, 42u);
  EXPECT_EQ(StatOf(dir + "/s.db").st_gid, 43u);
  unsetenv("KELVU_STORE_UID");
  unsetenv("KELVU_STORE_GID");
}

TEST(StoreFoldersTest, AccessRightsNeverFollowPlantedLinks) {
  KELVU_SKIP_UNLESS_ROOT("giving files to other users takes root");
  TempMachine machine;
  std::string target = machine.root() + "/target";
  ASSERT_NO_FATAL_FAILURE(MakeOwnedFile(target, "secret", 1234, 1234));
  ASSERT_EQ(chmod(target.c_str(), 0700), 0);

  // A link at the file's place.
  std::string dir = machine.StoreBase() + "/store";
  ASSERT_TRUE(MakeFolders(dir));
  ASSERT_EQ(symlink((target + "/secret").c_str(), (dir + "/s.db").c_str()), 0);
  EXPECT_EQ(pembiSetDbAccess(dir, "s.db", true), PEMB_OK);
  // A link at the folder's place.
  std::string linked = machine.StoreBase() + "/linked";
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  EXPECT_EQ(pembiSetDbAccess(linked, "secret", true), PEMB_OK);

  EXPECT_EQ(StatOf(target).st_uid, 1234u);
  EXPECT_EQ(ModeOf(target), 0700u);
  EXPECT_EQ(StatOf(target + "/secret").st_uid, 1234u);
  EXPECT_EQ(ModeOf(target + "/secret"), 0600u);
}

// Hides /proc from this process, as on a machine without it (a chroot, a
// minimal container): a mount namespace of its own, an empty file system
// over /proc. False where no such namespace can be made. For a forked child.
bool HideProc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && access("/proc/self/fd", F_OK) != 0;
}

constexpr int kNoNamespace = 77;
constexpr int kNoFilter = 78;

TEST(StoreFoldersTest, AccessRightsNeedNoProc) {
  if (geteuid() != 0) GTEST_SKIP() << "making a mount namespace takes root";
  TempMachine machine;
  std::string dir = machine.StoreBase() + "/store";
  ASSERT_NO_FATAL_FAILURE(MakeOwnedFile(dir, "s.db", 1234, 1234));
  int status = RunInChild(
      [&] { return HideProc() ? pembiSetDbAccess(dir, "s.db", false) : kNoNamespace; },
      /*drop_privileges=*/false);
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, PEMB_OK);
  EXPECT_EQ(StatOf(dir + "/s.db").st_uid, 0u);
  EXPECT_EQ(StatOf(dir + "/s.db").st_gid, 80u);
  EXPECT_EQ(ModeOf(dir + "/s.db"), 0644u);
  EXPECT_EQ(ModeOf(dir), 0755u);
}

// fchmodat2 (Linux 6.6) answered as a kernel before it (ENOSYS) and a
// container's seccomp profile (EPERM) answer it, with /proc and, as root,
// without: the normal and the world-writable rights are set all the same.
TEST(StoreFoldersTest, AccessRightsWithoutFchmodat2) {
  constexpr long kFchmodat2 = 452;  // the same on every architecture
  const struct {
    int error;
    bool hideProc;
  } cases[] = {{ENOSYS, false}, {EPERM, false}, {ENOSYS, true}, {EPERM, true}};
  int hidden = 0;
  for (const auto& c : cases) {
    if (c.hideProc && geteuid() != 0) continue;  // a mount namespace takes root
    for (bool worldWritable : {false, true}) {
      SCOPED_TRACE(std::string(strerrorname_np(c.error)) + (c.hideProc ? " without" : " with") +
                   " /proc" + (worldWritable ? ", world-writable" : ""));
      TempMachine machine;
      const std::string dir = machine.StoreBase() + "/store";
      if (geteuid() == 0) {
        ASSERT_NO_FATAL_FAILURE(MakeOwnedFile(dir, "s.db", 1234, 1234));
      } else {
        ASSERT_TRUE(MakeFolders(dir));
        ASSERT_TRUE(WriteFileText(dir + "/s.db", "x"));
        ASSERT_EQ(chmod((dir + "/s.db").c_str(), 0600), 0);
      }
      int status = RunInChild(
          [&] {
            if (c.hideProc && !HideProc()) return kNoNamespace;
            if (!kelvu::test::FailSystemCall(kFchmodat2, c.error)) return kNoFilter;
            return pembiSetDbAccess(dir, "s.db", worldWritable);
          },
          /*drop_privileges=*/false);
      if (status == kNoNamespace) continue;
      hidden += c.hideProc ? 1 : 0;
      ASSERT_EQ(status, PEMB_OK);
      EXPECT_EQ(ModeOf(dir + "/s.db"), worldWritable ? 0666u : 0644u);
      EXPECT_EQ(ModeOf(dir), worldWritable ? 01777u : 0755u);
      if (geteuid() == 0) {
        EXPECT_EQ(StatOf(dir + "/s.db").st_uid, 0u);
      }
    }
  }
  if (geteuid() == 0 && hidden == 0) GTEST_SKIP() << "no private mount namespace here";
}

TEST(StoreFoldersTest, NonRootAttemptsOnlyTheModes) {
  TempMachine machine;
  std::string dir = machine.StoreBase() + "/store";
  // Root gives the file a group other than 80; anyone else has only their own.
  const gid_t group = geteuid() == 0 ? 0 : getegid();
  ASSERT_NO_FATAL_FAILURE(MakeOwnedFile(dir, "s.db", kelvu::test::kUnprivilegedUid, group));
  EXPECT_EQ(RunInChild([&] { return pembiSetDbAccess(dir, "s.db", false); }), PEMB_OK);
  EXPECT_EQ(StatOf(dir + "/s.db").st_uid, kelvu::test::kUnprivilegedUid);
  EXPECT_EQ(StatOf(dir + "/s.db").st_gid, group);
  EXPECT_EQ(ModeOf(dir + "/s.db"), 0644u);
}

// The copy goes into a folder of its own, so counting the names there reveals temporary files left
// behind. SetUp makes that folder because copying into a missing one fails.
class DatabaseCopyTest : public ::testing::Test {
 protected:
  std::string Source() const { return machine_.root() + "/source.db"; }
  std::string Destination() const { return machine_.root() + "/copy/copy.db"; }
  void SetUp() override { ASSERT_TRUE(MakeFolders(machine_.root() + "/copy")); }
  TempMachine machine_;
};

TEST_F(DatabaseCopyTest, CopiesBytesAndPermissionBits) {
  ASSERT_EQ(kelvu::test::ExecSql(Source(), "CREATE TABLE t (v); INSERT INTO t VALUES ('one')"), "");
  ASSERT_EQ(chmod(Source().c_str(), 0640), 0);
  ASSERT_TRUE(pembiCopyDatabaseFile(Source(), Destination()));
  EXPECT_EQ(ReadFileText(Destination()), ReadFileText(Source()));
  EXPECT_EQ(ModeOf(Destination()), 0640u);
  EXPECT_EQ(FolderNames(machine_.root() + "/copy").size(), 1u);

  // An empty file is a valid, empty SQLite database, so it is copied and replaces the earlier
  // contents.
  ASSERT_TRUE(WriteFileText(Source(), ""));
  ASSERT_TRUE(pembiCopyDatabaseFile(Source(), Destination()));
  EXPECT_EQ(ReadFileText(Destination()), "");
}

TEST_F(DatabaseCopyTest, FailuresKeepTheLastGoodCopy) {
  ASSERT_EQ(kelvu::test::ExecSql(Source(), "CREATE TABLE t (v)"), "");
  ASSERT_TRUE(pembiCopyDatabaseFile(Source(), Destination()));
  const std::string good = ReadFileText(Destination());

  EXPECT_FALSE(pembiCopyDatabaseFile(machine_.root() + "/missing.db", Destination()));
  EXPECT_FALSE(pembiCopyDatabaseFile(Source(), machine_.root() + "/nowhere/copy.db"));
  // A file that is no database is not copied over a good one.
  std::string junk = machine_.root() + "/junk.db";
  ASSERT_TRUE(WriteFileText(junk, std::string(4096, 'j')));
  EXPECT_FALSE(pembiCopyDatabaseFile(junk, Destination()));
  // A writer holding the file: the copy waits for the lock, then gives up.
  {
    RawConnection writer(Source());
    ASSERT_EQ(writer.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    ASSERT_EQ(writer.Exec("INSERT INTO t VALUES ('uncommitted')"), SQLITE_OK);
    EXPECT_FALSE(pembiCopyDatabaseFile(Source(), Destination()));
  }
  EXPECT_EQ(ReadFileText(Destination()), good);
  EXPECT_EQ(FolderNames(machine_.root() + "/copy").size(), 1u);
  // A source that nobody but root can read.
  ASSERT_EQ(chmod(Source().c_str(), 0), 0);
  ASSERT_EQ(chmod((machine_.root() + "/copy").c_str(), 0777), 0);
  EXPECT_EQ(RunInChild([&] { return pembiCopyDatabaseFile(Source(), Destination()) ? 1 : 0; }), 0);
  EXPECT_EQ(ReadFileText(Destination()), good);
}

// A writer in another process, forked before this process opens the
// database (a child forked later would inherit SQLite's record of this
// process's locks). Each TryCommit asks it to commit one write at once.
class WriterProcess {
 public:
  // The parent returns from the constructor, while the child stays in it, serving requests until
  // it exits.
  explicit WriterProcess(const std::string& path) {
    if (pipe(requests_) != 0 || pipe(answers_) != 0) return;
    // Empties the output buffers before the fork, so the child does not start with a copy of
    // unwritten text.
    std::fflush(nullptr);
    child_ = fork();
    if (child_ != 0) {
      close(requests_[0]);
      close(answers_[1]);
      return;
    }
    // The child must drop its own copy of the writing end. While that stayed open, its read would
    // never report the end of the pipe and the loop could not finish.
    close(requests_[1]);
    close(answers_[0]);
    char request;
    while (read(requests_[0], &request, 1) == 1) {
      // A new connection for each request, so the writer holds no lock between two attempts. The
      // insert can go ahead beside another process's shared lock, but the commit needs the file
      // exclusively and fails while that lock exists.
      RawConnection writer(path);
      char answer = writer.Exec("BEGIN; INSERT INTO t VALUES (1)") == SQLITE_OK &&
                            writer.Exec("COMMIT") == SQLITE_OK
                        ? 'y'
                        : 'n';
      if (write(answers_[1], &answer, 1) != 1) break;
    }
    // Ends the child without running exit handlers or returning into the test program it was
    // forked from.
    _exit(0);
  }
  ~WriterProcess() {
    // Closing the request pipe ends the child's loop, so this has to come before waitpid, which
    // would otherwise wait forever.
    close(requests_[1]);
    close(answers_[0]);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }

  // Blocks until the child has answered, so when it returns the attempt is over. A broken pipe
  // counts as a failed commit.
  bool TryCommit() {
    char answer = 'n';
    return write(requests_[1], "c", 1) == 1 && read(answers_[0], &answer, 1) == 1 &&
           answer == 'y';
  }

 private:
  int requests_[2] = {-1, -1};
  int answers_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(DatabaseCopyTest, CopyKeepsTheLocksOfOtherConnections) {
  ASSERT_EQ(kelvu::test::ExecSql(Source(), "CREATE TABLE t (v)"), "");
  WriterProcess writer(Source());
  RawConnection reader(Source());
  reader.HoldSharedLock();
  // The copy only reads the source, so it must succeed beside the reader's shared lock.
  ASSERT_TRUE(pembiCopyDatabaseFile(Source(), Destination()));
  // This process's shared lock still keeps other processes from committing.
  EXPECT_FALSE(writer.TryCommit());
  // Ends the read transaction and with it the shared lock. That the writer now succeeds shows that
  // the lock, and no other problem, stopped it before.
  EXPECT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
  EXPECT_TRUE(writer.TryCommit());
}

// Closing a descriptor of its own on the file would drop the locks of every
// connection of this process.
TEST_F(DatabaseCopyTest, AccessRightsKeepTheLocksOfOtherConnections) {
  ASSERT_EQ(kelvu::test::ExecSql(Source(), "CREATE TABLE t (v)"), "");
  WriterProcess writer(Source());
  RawConnection reader(Source());
  reader.HoldSharedLock();
  EXPECT_EQ(pembiSetDbAccess(machine_.root(), "source.db", false), PEMB_OK);
  EXPECT_EQ(ModeOf(Source()), 0644u);
  EXPECT_FALSE(writer.TryCommit());
  EXPECT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
  EXPECT_TRUE(writer.TryCommit());
}

class PembFilesTest : public kelvu::test::PembTest {
 protected:
  // A store file holding about `bytes` bytes of filler.
  void MakeStoreOf(int bytes) {
    // Opening a session first creates the store with its schema; the filler table only adds size.
    // With 0 bytes the store stays small but valid.
    PembSession* session = Open();
    ASSERT_EQ(pembCloseSession(session), PEMB_OK);
    ASSERT_EQ(kelvu::test::ExecSql(DbPath(), "CREATE TABLE filler (b); INSERT INTO filler "
                                             "VALUES (zeroblob(" + std::to_string(bytes) + "));"),
              "");
  }
};

TEST_F(PembFilesTest, BackupCopiesTheStoreAndMakesItsFolder) {
  KELVU_SKIP_UNLESS_ROOT("only root makes the backup folder");
  EXPECT_EQ(pembBackup(), PEMB_NOT_FOUND);
  EXPECT_FALSE(pembiPathExists(machine_.StoreBase() + "/backup"));

  PembSession* session = Open();
  ASSERT_EQ(pembCloseSession(session), PEMB_OK);
  ASSERT_EQ(unlink(BackupPath().c_str()), 0);
  ASSERT_EQ(rmdir((machine_.StoreBase() + "/backup").c_str()), 0);
  EXPECT_EQ(pembBackup(), PEMB_OK);
  EXPECT_EQ(ModeOf(machine_.StoreBase() + "/backup"), 0775u);
  EXPECT_EQ(ReadFileText(BackupPath()), ReadFileText(DbPath()));
  EXPECT_EQ(FolderNames(machine_.StoreBase() + "/backup").size(), 1u);
}

TEST_F(PembFilesTest, NonRootBackupWithoutItsFolderFails) {
  PembSession* session = Open();
  ASSERT_EQ(pembCloseSession(session), PEMB_OK);
  ASSERT_EQ(unlink(BackupPath().c_str()), 0);
  ASSERT_EQ(rmdir((machine_.StoreBase() + "/backup").c_str()), 0);
  // As an ordinary user the child can't make the missing folder. The backup reports this as an I/O
  // error and not as denied access.
  EXPECT_EQ(RunInChild([] { return pembBackup(); }), PEMB_IO_ERROR);
  EXPECT_FALSE(pembiPathExists(machine_.StoreBase() + "/backup"));
}

// Backups killed at random points leave their temporary copies; the next
// backup removes them, so only the backup itself is left.
TEST_F(PembFilesTest, BackupRemovesWhatKilledBackupsLeft) {
  // A few megabytes, so that a kill lands in the copy more often than not.
  ASSERT_NO_FATAL_FAILURE(MakeStoreOf(4000000));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(pembBackup(), PEMB_OK);
  const auto oneBackup = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  // The delay is scaled to the time one backup took on this machine: 10 ms gives 0 to 30 ms. The
  // limit of 200000 microseconds keeps the 20 rounds to about four seconds of waiting.
  std::uniform_int_distribution<long> delay(0, std::min<long>(oneBackup.count() * 3, 200000));
  for (int kill = 0; kill < 20; ++kill) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Never returns, so the child can't run on into the rest of the test. Only the signal ends
      // it.
      for (;;) pembBackup();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // SIGKILL can't be caught, so the backup gets no chance to clean up. The "::" is needed
    // because the loop counter hides the function's name.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
  }
  EXPECT_EQ(pembBackup(), PEMB_OK);
  EXPECT_EQ(FolderNames(machine_.StoreBase() + "/backup"), std::vector<std::string>{"pemb.db"});
  EXPECT_EQ(ReadFileText(BackupPath()), ReadFileText(DbPath()));
}

TEST_F(PembFilesTest, BackupRemovesOnlyTheTemporaryCopiesOfItsFile) {
  ASSERT_NO_FATAL_FAILURE(MakeStoreOf(0));
  const std::string folder = machine_.StoreBase() + "/backup";
  const std::string ended = std::to_string(EndedProcessId());
  // A copy that takes no lock (an older build's) while its process runs.
  const std::string running = "pemb.db.tmp" + std::to_string(getpid()) + "-4";
  for (const std::string& name :
       {"pemb.db.tmp" + ended + "-3", "pemb.db.tmp" + ended, std::string("pemb.db.tmp-3"),
        std::string("pemb.db.tmpx-3"), "pdb.db.tmp" + ended + "-3", std::string("pemb.db.old"),
        running}) {
    ASSERT_TRUE(WriteFileText(folder + "/" + name, "left"));
  }
  ASSERT_EQ(pembBackup(), PEMB_OK);
  std::vector<std::string> names = FolderNames(folder);
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {"pdb.db.tmp" + ended + "-3", "pemb.db", "pemb.db.old",
                                   "pemb.db.tmp-3", "pemb.db.tmp" + ended, "pemb.db.tmpx-3",
                                   running};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
}

// Backups that run at the same moment each complete; none takes another's
// copy for a leftover.
TEST_F(PembFilesTest, BackupsAtTheSameMomentAllComplete) {
  ASSERT_NO_FATAL_FAILURE(MakeStoreOf(200000));
  // Four processes make 20 backups each, and a child stops at its first error and returns that
  // code. A backup that removed another's unfinished copy would make that one fail.
  const std::vector<int> statuses = kelvu::test::RunInChildrenAtOnce(4, [](int) {
    for (int round = 0; round < 20; ++round) {
      if (int code = pembBackup()) return code;
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(4, 0));
  EXPECT_EQ(FolderNames(machine_.StoreBase() + "/backup"), std::vector<std::string>{"pemb.db"});
}

// A store file over 2 GiB is still seen, also by a 32-bit process, and is
// never taken for a lost one.
TEST_F(PembFilesTest, LargeStoreFileIsSeen) {
  ASSERT_TRUE(MakeFolders(machine_.StoreBase() + "/pemb"));
  ASSERT_TRUE(MakeFolders(machine_.StoreBase() + "/backup"));
  // The backup has to exist for this test to mean anything: a backup without a store is reported
  // as PEMB_SCHEMA_MISSING, so a store that can't be examined because of its size would show up as
  // lost.
  ASSERT_TRUE(WriteFileText(BackupPath(), ""));
  ASSERT_TRUE(WriteFileText(DbPath(), ""));
  std::error_code error;
  // 3 GiB is 3221225472 bytes, above the 2147483647 that a signed 32-bit size can hold. Growing
  // the file writes no data, so on common file systems it takes hardly any space.
  std::filesystem::resize_file(DbPath(), 3ull << 30, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(pembVerifyIntegrity(), PEMB_OK);
  time_t modified = 0;
  EXPECT_EQ(pembGetLastModTime(&modified), PEMB_OK);
  EXPECT_NE(modified, 0);
}

TEST_F(PembFilesTest, IntegrityAndModificationTime) {
  time_t modified = 7;
  // Neither a store nor a backup means that nothing was lost, so the check passes.
  EXPECT_EQ(pembVerifyIntegrity(), PEMB_OK);
  EXPECT_EQ(pembGetLastModTime(nullptr), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(pembGetLastModTime(&modified), PEMB_NOT_FOUND);
  EXPECT_EQ(modified, 7);

  PembSession* session = Open();
  ASSERT_EQ(pembCloseSession(session), PEMB_OK);
  EXPECT_EQ(pembVerifyIntegrity(), PEMB_OK);
  ASSERT_EQ(pembGetLastModTime(&modified), PEMB_OK);
  EXPECT_EQ(modified, StatOf(DbPath()).st_mtime);

  // With the store gone and its backup still there, the store must once have existed, so it is
  // reported as missing. Once the backup is deleted too, the machine looks new again and the check
  // passes.
  ASSERT_EQ(unlink(DbPath().c_str()), 0);
  EXPECT_EQ(pembVerifyIntegrity(), PEMB_SCHEMA_MISSING);
  ASSERT_EQ(unlink(BackupPath().c_str()), 0);
  EXPECT_EQ(pembVerifyIntegrity(), PEMB_OK);
}

}  // namespace
}  // namespace kelvu::datastore
