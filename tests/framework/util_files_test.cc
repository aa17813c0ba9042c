#include "kelvunative/util_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/framework/log_capture.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"

// Every allocation of this program goes through here, so that a test can
// make the large ones fail.
std::atomic<size_t> allocation_limit{~size_t{0}};

// Replaces the global operator for the whole program, the standard library's strings and vectors
// included. The limit is compared with each request on its own, not with a running total, so many
// small blocks still succeed under a low limit.
void* operator new(size_t size) {
  // A request of exactly the limit fails too: with a limit of 300000, 299999 bytes pass and 300000
  // throw.
  if (size >= allocation_limit) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so that the limit holds for arrays as well.
void* operator new[](size_t size) { return operator new(size); }
// Out of line, so that the compiler does not take the free of a block from
// operator new for a mismatch.
[[gnu::noinline]] void ReleaseBlock(void* block) noexcept { std::free(block); }
// Blocks come from malloc, so each form of delete replaced here has to end in free; the sized
// forms ignore the size they are given.
void operator delete(void* block) noexcept { ReleaseBlock(block); }
void operator delete[](void* block) noexcept { ReleaseBlock(block); }
void operator delete(void* block, size_t) noexcept { ReleaseBlock(block); }
void operator delete[](void* block, size_t) noexcept { ReleaseBlock(block); }

namespace {

using kelvu::test::MakeFolders;
using kelvu::test::ReadFileText;
using kelvu::test::WriteFileText;
using Messages = std::vector<std::string>;

// Builds a log message as the tests expect it: Line("WARN", "x") gives "[WARN] Native-Utils - x".
std::string Line(const char* level, const std::string& text) {
  return std::string("[") + level + "] Native-Utils - " + text;
}

// Uses lstat, so a link counts as present even when its target is gone. With stat, a dangling link
// that a helper failed to remove would pass for removed.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Runs `body` in a child of this process that is ended after `seconds`, in
// which no single allocation may reach `limit` bytes: a call that waits for
// ever or reads without end shows as a signal instead of stalling the test.
int RunBounded(const std::function<int()>& body, size_t limit = size_t{64} << 20,
               unsigned seconds = 5) {
  // The closing false keeps the current user; tests that need another user call RunInChild
  // themselves.
  return kelvu::test::RunInChild(
      [&] {
        // Nothing handles SIGALRM here, so its default action ends the child when the time is up.
        alarm(seconds);
        // Set inside the child, whose memory is its own: the parent goes on allocating without a
        // limit.
        allocation_limit = limit;
        return body();
      },
      false);
}

// The exit status of a bounded child for the answer of
// utilGetDataFromFileAndEncodeBase64 and whether it left `out` as it was.
enum ReadOutcome { kReadFailed = 0, kRead = 1, kFailedButChanged = 2 };

// Calls the helper in a bounded child and brings back what it appended through a pipe, since the
// child's strings are lost when it exits. The parent reads after the child has ended, so the text
// must fit into the pipe's buffer; a longer one would block the child's write until the alarm.
// Answers a ReadOutcome, or another value when the pipe or the child itself failed.
int ReadInChild(const std::string& path, std::string* appended, size_t limit = size_t{64} << 20) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const int status = RunBounded(
      [&]() -> int {
        // The five characters held before the call show whether the helper appends rather than
        // replaces; substr(5) below cuts them off again.
        std::string out = "held:";
        const bool read = utilGetDataFromFileAndEncodeBase64(path, out);
        // Lifted as soon as the helper is done, so that the limit under test cannot fail the copy
        // made for the report.
        allocation_limit = ~size_t{0};
        const std::string added = out.substr(5);
        // 3 lies outside ReadOutcome, so a broken pipe cannot pass for an answer of the helper.
        // Writing an empty text returns 0 and is no error.
        if (write(pipe_fds[1], added.data(), added.size()) < 0) return 3;
        if (read) return kRead;
        // A refused read must leave out untouched; a partial append before the failure is told
        // apart as kFailedButChanged.
        return out == "held:" ? kReadFailed : kFailedButChanged;
      },
      limit);
  // The parent's copy of the write end has to go before the loop, or read would wait for more data
  // instead of reporting the end.
  close(pipe_fds[1]);
  appended->clear();
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) {
    appended->append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  return status;
}

// Makes a chain of `depth` folders "d" below `top` (which it makes too);
// `at_level` is called with each level's descriptor, 1 to depth.
bool MakeDeepTree(const std::string& top, int depth,
                  const std::function<bool(int fd, int level)>& at_level = {}) {
  // An existing top fails the call, so the tree is known to hold just what was made here.
  if (mkdir(top.c_str(), 0755) != 0) return false;
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; fd >= 0 && level <= depth; ++level) {
    // Both calls work relative to the parent's descriptor, so the length of the full path does not
    // matter. If either fails, child is -1, which ends the loop and makes the function answer
    // false.
    int child = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
    // The parent is closed before going down, so at most two descriptors are open at a time,
    // whatever the depth.
    close(fd);
    fd = child;
    // The callback borrows the descriptor and must not close it. Its false stops the build and
    // leaves the levels made so far on the disk.
    if (fd >= 0 && at_level && !at_level(fd, level)) {
      close(fd);
      return false;
    }
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Fixture for the tests that touch the disk or the log. The base class supplies machine_ and
// TakeLog; this one adds a work folder of the test's own and the switch to an unprivileged console
// user.
class UtilFilesTest : public kelvu::test::LoggedTest {
 protected:
  // Made here rather than in a constructor, because ASSERT_TRUE returns from the function it
  // stands in and so cannot be used in a constructor.
  void SetUp() override { ASSERT_TRUE(MakeFolders(work_)); }

  std::string Path(const std::string& name) const { return work_ + "/" + name; }

  // Makes the unprivileged user the console user and starts the log anew,
  // so that a child dropped to that user logs under the flag of its own log.
  void LogAsUnprivilegedConsoleUser() {
    // The console user has to be set before the log is started again, since the new log is the one
    // the dropped child must be able to use.
    ASSERT_TRUE(machine_.SetConsoleUser(kelvu::test::kUnprivilegedUid));
    Logger::finalize();
    Logger::getInstance()->setLogLevel(LEVEL_TRACE, nullptr);
  }

  // The base class is constructed before this member, so machine_ can already be used in the
  // initializer.
  const std::string work_ = machine_.base() + "/work";
};

TEST_F(UtilFilesTest, ExistenceTestsFollowLinks) {
  ASSERT_TRUE(WriteFileText(Path("file"), "x"));
  ASSERT_TRUE(MakeFolders(Path("folder")));
  ASSERT_EQ(symlink(Path("folder").c_str(), Path("folder-link").c_str()), 0);
  ASSERT_EQ(symlink(Path("file").c_str(), Path("file-link").c_str()), 0);
  ASSERT_EQ(symlink(Path("missing").c_str(), Path("dangling").c_str()), 0);
  // In each row the path exists exactly when it is a folder or a file, and it is never both. The
  // dangling link is the special case: it leads to no folder, so it counts as an existing file
  // although its target is missing.
  const struct {
    std::string path;
    bool folder, file, exists;
  } cases[] = {
      {Path("file"), false, true, true},
      {Path("folder"), true, false, true},
      {Path("folder-link"), true, false, true},
      {Path("file-link"), false, true, true},
      {Path("dangling"), false, true, true},
      {Path("missing"), false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(utilFolderExitsAtPath(c.path), c.folder);
    EXPECT_EQ(utilFileExitsAtPath(c.path), c.file);
    EXPECT_EQ(utilPathExists(c.path), c.exists);
  }
}

TEST_F(UtilFilesTest, CreateDirectoryPath) {
  ASSERT_TRUE(WriteFileText(Path("file"), "x"));
  EXPECT_TRUE(utilCreateDirectoryPath(work_));
  // One call makes three missing levels, and accepts both the doubled and the trailing slash.
  EXPECT_TRUE(utilCreateDirectoryPath(Path("a/b//c/")));
  EXPECT_TRUE(utilFolderExitsAtPath(Path("a/b/c")));
  EXPECT_EQ(TakeLog(), Messages{});

  // A file in the middle of the path and an empty path fail for different reasons, and the second
  // message has to carry the system's text for each.
  const struct {
    std::string path;
    const char* error;
  } failures[] = {
      {Path("file/sub"), "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(utilCreateDirectoryPath(c.path));
    EXPECT_EQ(TakeLog(),
              (Messages{Line("FATAL", "Error in creating Directory path " + c.path + "."),
                        Line("WARN", std::string("Error is ") + c.error + ".")}));
  }
}

TEST_F(UtilFilesTest, DeleteFolderRemovesTheTreeOrAFile) {
  ASSERT_TRUE(MakeFolders(Path("tree/a/b")));
  // A dot file is easily missed when a folder is listed, and would then keep rmdir from removing
  // "tree".
  ASSERT_TRUE(WriteFileText(Path("tree/.hidden"), "x"));
  ASSERT_TRUE(WriteFileText(Path("tree/a/b/file"), "x"));
  ASSERT_TRUE(WriteFileText(Path("plain"), "x"));
  EXPECT_TRUE(utilDeleteFolder(Path("tree")));
  EXPECT_TRUE(utilDeleteFolder(Path("plain")));
  EXPECT_FALSE(Exists(Path("tree")));
  EXPECT_FALSE(Exists(Path("plain")));
  EXPECT_EQ(TakeLog(), Messages{});

  // The path is already gone, so the same call now fails, with an INFO message rather than a WARN
  // or FATAL one.
  EXPECT_FALSE(utilDeleteFolder(Path("tree")));
  EXPECT_EQ(TakeLog(),
            Messages{Line("INFO",
                          "NOTE Could not remove existing backup path. Error No "
                          "such file or directory.")});
}

TEST_F(UtilFilesTest, FilesOverTwoGibibytesAreSeenAndRemoved) {
  // Sparse, so it takes no room on the disk; its size and offsets do not fit
  // in 32 bits, which a 32-bit build must still handle.
  const std::string big = Path("tree/big");
  ASSERT_TRUE(MakeFolders(Path("tree/sub")));
  ASSERT_TRUE(WriteFileText(big, ""));
  // Extends the empty file to 3221225472 bytes, above the 2147483647 that a signed 32-bit offset
  // can hold. The cast comes before the shift, because 3 << 30 does not fit in an int.
  ASSERT_EQ(truncate64(big.c_str(), off64_t{3} << 30), 0);
  EXPECT_TRUE(utilFileExitsAtPath(big));
  EXPECT_TRUE(utilPathExists(big));
  bool sensitive = false;
  // Only success counts here: the helper has to accept the path of a large file, whatever the
  // answer for this file system is.
  EXPECT_TRUE(utilIsDriveCaseSensitive(big, sensitive));
  std::vector<std::string> folders;
  EXPECT_TRUE(utilGetSubFolderList(Path("tree"), folders));
  // The walk must get past the large file beside "sub" without an error and without listing it.
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});
  EXPECT_TRUE(utilDeleteFolder(Path("tree")));
  EXPECT_FALSE(Exists(Path("tree")));
  EXPECT_EQ(TakeLog(), Messages{});
}

TEST_F(UtilFilesTest, DeleteFolderRemovesLinksWithoutFollowingThem) {
  const std::string outside = Path("outside");
  ASSERT_TRUE(MakeFolders(outside + "/inner"));
  ASSERT_TRUE(WriteFileText(outside + "/keep", "kept"));
  ASSERT_TRUE(MakeFolders(Path("victim/nested")));
  ASSERT_EQ(symlink(outside.c_str(), Path("victim/to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep").c_str(), Path("victim/to-file").c_str()), 0);
  // A relative link is resolved from the folder that holds it: from victim/nested, two steps up
  // lead to the work folder, so this reaches "outside" as well.
  ASSERT_EQ(symlink("../../outside", Path("victim/nested/up").c_str()), 0);
  for (const char* link : {"link-to-outside", "link-with-slash"}) {
    ASSERT_EQ(symlink(outside.c_str(), Path(link).c_str()), 0);
  }

  EXPECT_TRUE(utilDeleteFolder(Path("victim")));
  EXPECT_FALSE(Exists(Path("victim")));
  // A path that is itself a link loses the link, not what it points to.
  EXPECT_TRUE(utilDeleteFolder(Path("link-to-outside")));
  // With a slash at the end the system would resolve the link to its folder, so the helper has to
  // handle the slash itself for the link to be what goes.
  EXPECT_TRUE(utilDeleteFolder(Path("link-with-slash/")));
  EXPECT_FALSE(Exists(Path("link-to-outside")));
  EXPECT_FALSE(Exists(Path("link-with-slash")));
  EXPECT_EQ(ReadFileText(outside + "/keep"), "kept");
  EXPECT_TRUE(utilFolderExitsAtPath(outside + "/inner"));
}

// One descriptor per level would run out long before the bottom; links
// on the way are removed, never followed.
TEST_F(UtilFilesTest, DeleteFolderRemovesATreeOfAnyDepthWithFewDescriptors) {
  const std::string outside = Path("outside");
  ASSERT_TRUE(WriteFileText(outside, "kept"));
  const std::string top = Path("deep");
  ASSERT_TRUE(MakeDeepTree(top, 1200, [&](int fd, int level) {
    // Levels 40, 300, 600, 900 and 1200 get the extra entries; the others hold nothing but the
    // next "d". Returning true goes on with the build.
    if (level % 300 != 0 && level != 40) return true;
    // Some levels hold files, links and sibling folders too.
    for (const char* name : {"a", "b", "c"}) {
      if (mkdirat(fd, name, 0755) != 0) return false;
    }
    int file = openat(fd, "file", O_WRONLY | O_CREAT, 0644);
    if (file < 0) return false;
    close(file);
    // The target path is absolute, so following any of these links would reach the one file whose
    // content is checked at the end.
    return symlinkat(outside.c_str(), fd, "link") == 0;
  }));

  const int status = RunBounded(
      [&] {
        // 32 descriptors stand against 1201 nested folders, so a walk that keeps one open for each
        // level fails. The limit is lowered in the child alone.
        const rlimit few{32, 32};
        // A separate status, so that a limit that could not be set is not mistaken for a failed
        // removal.
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
        return utilDeleteFolder(top) ? 0 : 1;
      },
      size_t{64} << 20, 60);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists(top));
  EXPECT_EQ(ReadFileText(outside), "kept");
  EXPECT_EQ(TakeLog(), Messages{});
}

// Deep in a tree an entry that cannot go stays, with the folders above it;
// everything else goes, and the walk ends.
TEST_F(UtilFilesTest, DeleteFolderOfADeepTreeKeepsWhatCannotBeRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tree to another user";
  const std::string top = Path("deep");
  ASSERT_TRUE(MakeDeepTree(top, 60, [](int fd, int level) {
    // Removing an entry needs write access to the folder that holds it, so each level has to
    // belong to the user that will do the removing.
    if (fchown(fd, kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid) != 0) {
      return false;
    }
    if (level != 30) return true;
    // A folder of root's that holds a file: nobody can empty it.
    if (mkdirat(fd, "locked", 0755) != 0 || mkdirat(fd, "sibling", 0755) != 0) return false;
    // Root made "locked" and keeps it with mode 0755, so the other user may enter and list it but
    // not unlink the file inside.
    int locked = openat(fd, "locked", O_RDONLY | O_DIRECTORY);
    int file = locked >= 0 ? openat(locked, "file", O_WRONLY | O_CREAT, 0644) : -1;
    if (locked >= 0) close(locked);
    if (file < 0) return false;
    close(file);
    // "sibling" lies beside the locked folder and can go; it shows that the walk continues after a
    // failure at the same level.
    return fchownat(fd, "sibling", kelvu::test::kUnprivilegedUid,
                    kelvu::test::kUnprivilegedGid, 0) == 0;
  }));
  // The callback starts at level 1, so top has not been handed over yet. The work folder is needed
  // too, as it holds the entry for top.
  ASSERT_EQ(chown(top.c_str(), kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid), 0);
  ASSERT_EQ(chown(work_.c_str(), kelvu::test::kUnprivilegedUid, kelvu::test::kUnprivilegedGid),
            0);
  LogAsUnprivilegedConsoleUser();

  const int status = kelvu::test::RunInChild([&] {
    // RunBounded keeps the current user, so this child, which drops its privileges, sets its own
    // alarm.
    alarm(5);
    return utilDeleteFolder(top) ? 0 : 1;
  });
  EXPECT_EQ(status, 1);
  std::string level30 = top;
  // Ends 30 levels below top, at the folder where "locked" was made.
  for (int level = 1; level <= 30; ++level) level30 += "/d";
  EXPECT_TRUE(Exists(level30 + "/locked/file"));
  EXPECT_FALSE(Exists(level30 + "/sibling"));
  // The "d" at level 30 led to levels 31 to 60, so the whole lower half must be gone.
  EXPECT_FALSE(Exists(level30 + "/d"));
  // One message for the whole call, with the error met at the locked folder and not one for each
  // folder above that could not be emptied.
  EXPECT_EQ(TakeLog(), Messages{Line("INFO",
                                     "NOTE Could not remove existing backup path. Error "
                                     "Permission denied.")});
}

TEST_F(UtilFilesTest, DeleteFolderIfEmpty) {
  ASSERT_TRUE(WriteFileText(Path("file"), "x"));
  ASSERT_TRUE(MakeFolders(Path("hidden")));
  ASSERT_TRUE(WriteFileText(Path("hidden/.dot"), "x"));
  ASSERT_TRUE(MakeFolders(Path("empty")));
  // A missing path and a plain file give the same WARN message. A folder that holds just a dot
  // file is not empty, which is logged as INFO.
  const struct {
    std::string path;
    bool removed;
    Messages messages;
  } cases[] = {
      {Path("missing"), false,
       {Line("WARN", "utilDeleteFolderIfEmpty.Not a directory: " + Path("missing") + ".")}},
      {Path("file"), false,
       {Line("WARN", "utilDeleteFolderIfEmpty.Not a directory: " + Path("file") + ".")}},
      {Path("hidden"), false,
       {Line("INFO", "utilDeleteFolderIfEmpty.Files exist at path. " + Path("hidden") + ".")}},
      {Path("empty"), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(utilDeleteFolderIfEmpty(c.path), c.removed);
    // What was there must still be there unless the row says it was removed: "hidden" stays,
    // "empty" is gone, and "missing" did not exist before either.
    EXPECT_EQ(Exists(c.path), c.path != Path("missing") && !c.removed);
    EXPECT_EQ(TakeLog(), c.messages);
  }
}

TEST_F(UtilFilesTest, RemovalsRefusedByTheSystemAreLogged) {
  ASSERT_TRUE(MakeFolders(Path("locked/empty")));
  ASSERT_TRUE(WriteFileText(Path("locked/file"), "x"));
  // Closed to its owner too, when that is the child.
  ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
  LogAsUnprivilegedConsoleUser();
  const int status = kelvu::test::RunInChild([&] {
    return (utilDeleteFolderIfEmpty(Path("locked/empty")) ? 1 : 0) |
           (utilDeleteFileIfExitsAtPath(Path("locked/file")) ? 2 : 0);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(utilFolderExitsAtPath(Path("locked/empty")));
  EXPECT_TRUE(utilFileExitsAtPath(Path("locked/file")));
  EXPECT_EQ(TakeLog(),
            (Messages{Line("WARN", "utilDeleteFolderIfEmpty.Could not remove path:" +
                                       Path("locked/empty") +
                                       " Error:Permission denied."),
                      Line("FATAL", "Error in utilDeleteFileIfExitsAtPath " +
                                        Path("locked/file") +
                                        ". error Permission denied")}));
}

TEST_F(UtilFilesTest, SubFolderListHoldsTheFirstLevelOnly) {
  for (const char* folder : {"list/one/deep", "list/.two"}) {
    ASSERT_TRUE(MakeFolders(Path(folder)));
  }
  for (const char* file : {"list/a", "list/.b", "list/one/c"}) {
    ASSERT_TRUE(WriteFileText(Path(file), "x"));
  }
  // A link to a folder is listed like a folder, while the link to a file made next is left out.
  ASSERT_EQ(symlink(Path("list/one").c_str(), Path("list/link").c_str()), 0);
  ASSERT_EQ(symlink(Path("list/a").c_str(), Path("list/file-link").c_str()), 0);

  // The entry held before the call shows that the helper adds to the list instead of clearing it.
  std::vector<std::string> list = {"held"};
  ASSERT_TRUE(utilGetSubFolderList(Path("list"), list));
  // The system lists a folder in no fixed order. Sorting starts after "held", so that its place at
  // the front is still checked.
  std::sort(list.begin() + 1, list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"held", ".two", "link", "one"}));

  for (const char* path : {"list/a", "missing"}) {
    EXPECT_FALSE(utilGetSubFolderList(Path(path), list));
  }
  // Neither failed call may add or drop an entry: "held" and the three folders remain.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(TakeLog(), Messages{});
}

TEST_F(UtilFilesTest, CreateFileWithDataWritesAtomically) {
  ASSERT_TRUE(MakeFolders(Path("files/folder")));
  ASSERT_TRUE(WriteFileText(Path("files/old"), "old content"));
  // The zero byte in the middle shows that the length decides how much is written and not the end
  // of a C string.
  const char bytes[] = "new\0data";
  // Null bytes are accepted with a length of 0 and refused with any other; a negative length is
  // refused as well. An empty path, a missing parent and a target that is a folder fail too.
  const struct {
    const void* bytes;
    // 8 covers "new", the zero byte and "data", while 3 replaces the longer old content with "new"
    // and leaves no rest of it behind.
    int length;
    std::string path;
    bool written;
    std::string content;  // of the path afterwards; "-" for none
  } cases[] = {
      {bytes, 8, Path("files/new"), true, std::string("new\0data", 8)},
      {bytes, 3, Path("files/old"), true, "new"},
      {bytes, 0, Path("files/empty"), true, ""},
      {nullptr, 0, Path("files/null"), true, ""},
      {nullptr, 5, Path("files/refused-null"), false, "-"},
      {bytes, -1, Path("files/refused-negative"), false, "-"},
      {bytes, 3, "", false, "-"},
      {bytes, 3, Path("files/missing/file"), false, "-"},
      {bytes, 3, Path("files/folder"), false, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(utilCreateFileWithData(c.bytes, c.length, c.path), c.written);
    if (c.content != "-") {
      EXPECT_EQ(ReadFileText(c.path), c.content);
    }
  }
  // The refused write onto the folder must not have removed or replaced it.
  EXPECT_TRUE(utilFolderExitsAtPath(Path("files/folder")));
  // Nothing but the targets is left behind.
  std::vector<std::string> names;
  ASSERT_TRUE(utilGetSubFolderList(Path("files"), names));
  EXPECT_EQ(names, std::vector<std::string>{"folder"});
  for (const char* name : {"new", "old", "empty", "null"}) {
    EXPECT_TRUE(utilFileExitsAtPath(Path(std::string("files/") + name))) << name;
  }
  EXPECT_FALSE(utilPathExists(Path("files/refused-null")));
  EXPECT_FALSE(utilPathExists(Path("files/refused-negative")));
  // The refusals are reported through the return value alone; nothing is logged, unlike in the
  // folder helpers.
  EXPECT_EQ(TakeLog(), Messages{});
}

TEST_F(UtilFilesTest, DeleteFileIfExitsLeavesFoldersAlone) {
  ASSERT_TRUE(MakeFolders(Path("folder")));
  ASSERT_TRUE(WriteFileText(Path("file"), "x"));
  ASSERT_EQ(symlink(Path("missing").c_str(), Path("dangling").c_str()), 0);
  // The call succeeds for all four names: a missing path leaves nothing to do, a folder is left in
  // place, and of the dangling link the link itself is removed.
  for (const char* name : {"missing", "folder", "file", "dangling"}) {
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(Path(name))) << name;
  }
  EXPECT_TRUE(utilFolderExitsAtPath(Path("folder")));
  EXPECT_FALSE(utilPathExists(Path("file")));
  EXPECT_FALSE(utilPathExists(Path("dangling")));
  EXPECT_EQ(TakeLog(), Messages{});
}

TEST_F(UtilFilesTest, RenamePathToPath) {
  ASSERT_TRUE(WriteFileText(Path("from"), "moved"));
  EXPECT_TRUE(utilRenamePathToPath(Path("from"), Path("to")));
  EXPECT_EQ(ReadFileText(Path("to")), "moved");
  EXPECT_EQ(TakeLog(), Messages{});

  // rename does not make parent folders, so this fails with error 2, and the source has to stay
  // where it was.
  EXPECT_FALSE(utilRenamePathToPath(Path("to"), Path("missing/to")));
  EXPECT_EQ(TakeLog(),
            Messages{Line("FATAL", "Failed to rename. Error code (2:No such file or "
                                   "directory). Directory from " +
                                       Path("to") + " to " + Path("missing/to") + ".")});
  EXPECT_TRUE(utilFileExitsAtPath(Path("to")));
}

// A plain TEST without the fixture, since the helper works on the text of the path alone and these
// paths need not exist.
TEST(UtilRemoveFileSpecTest, PathBecomesItsParent) {
  // Slashes at the end are dropped before the last name is cut, so "/tmp/lock/" gives "/tmp" and
  // not "/tmp/lock". The root is its own parent, and a bare name has an empty one; each of these
  // counts as success.
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/tmp/scratch.tiff", "/tmp"}, {"/tmp/lock/", "/tmp"}, {"/a//b", "/a"},
      {"/tmp", "/"},                 {"/", "/"},             {"//", "/"},
      {"scratch.tiff", ""},          {"a/b", "a"},           {"", ""},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    EXPECT_TRUE(utilRemoveFileSpec(path));
    EXPECT_EQ(path, c.parent) << c.path;
  }
}

TEST_F(UtilFilesTest, TempFoldersAreNewPrivateFolders) {
  const std::string temporary = machine_.RootPath("/tmp");
  ASSERT_EQ(rmdir(temporary.c_str()), 0);  // made again on demand
  std::string first, second;
  ASSERT_TRUE(utilCreateAndGetTempFolderPath(first));
  ASSERT_TRUE(utilCreateAndGetTempFolderPath(second));
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    // The folder's name is a UUID in text form: 32 digits and 4 hyphens make 36 characters, plus
    // one slash after the temporary folder.
    ASSERT_EQ(path.size(), temporary.size() + 1 + 36);
    EXPECT_EQ(path.compare(0, temporary.size() + 1, temporary + "/"), 0);
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Compared with all permission bits, so that access for the group or for others fails the
    // test, as would a set-id or sticky bit.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  EXPECT_EQ(TakeLog(), Messages{});

  // No "/tmp" to make them in.
  ASSERT_TRUE(utilDeleteFolder(temporary));
  // A file in place of the folder makes creation fail for root too, whom permission bits would not
  // stop.
  ASSERT_TRUE(WriteFileText(temporary, "in the way"));
  std::string out = "unchanged";
  EXPECT_FALSE(utilCreateAndGetTempFolderPath(out));
  EXPECT_EQ(out, "unchanged");
  Messages messages = TakeLog();
  ASSERT_EQ(messages.size(), 2u);
  const std::string fatal = Line("FATAL", "Error in creating Directory path " + temporary + "/");
  // The UUID in the message is not known in advance, so the text before it is compared and then
  // the length: 36 characters and the final full stop.
  EXPECT_EQ(messages[0].compare(0, fatal.size(), fatal), 0) << messages[0];
  EXPECT_EQ(messages[0].size(), fatal.size() + 36 + 1);
  EXPECT_EQ(messages[1], Line("WARN", "Error is Not a directory."));
}

TEST_F(UtilFilesTest, TempFileWithBase64Data) {
  const std::string folder = Path("branding");  // made by the first call
  // A null or empty name asks for a generated one. Names with a slash, "." and ".." are refused,
  // which keeps the new file directly inside the folder.
  const struct {
    const char* name;
    bool written;
    const char* file_name;  // null: a new UUID string
  } cases[] = {
      {nullptr, true, nullptr}, {"", true, nullptr},   {"logo.png", true, "logo.png"},
      {"a/b", false, nullptr},  {".", false, nullptr}, {"..", false, nullptr},
      {"../escape", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    std::string out = "unchanged";
    const char data[] = "QUJD";
    // sizeof counts the terminating zero too, so the length passed is 5 for the four characters
    // that decode to "ABC".
    EXPECT_EQ(utilCreateTempFileAtFolderWithBase64Data(data, sizeof(data), folder,
                                                       c.name, out),
              c.written);
    if (!c.written) {
      EXPECT_EQ(out, "unchanged");
      continue;
    }
    const std::string name = out.substr(folder.size() + 1);
    EXPECT_EQ(out, folder + "/" + name);
    if (c.file_name != nullptr) {
      EXPECT_EQ(name, c.file_name);
    } else {
      EXPECT_EQ(name.size(), 36u);
    }
    EXPECT_EQ(ReadFileText(out), "ABC");
  }
  // "../escape" taken from the branding folder would have ended up here, beside it.
  EXPECT_FALSE(utilPathExists(Path("escape")));
  std::string out = "unchanged";
  EXPECT_FALSE(utilCreateTempFileAtFolderWithBase64Data("QUJD", 5, "", nullptr, out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(TakeLog(), Messages{});

  // Three characters do not fill a base64 group of four, so decoding fails. This is logged, while
  // a refused name or folder above is not.
  EXPECT_FALSE(utilCreateTempFileAtFolderWithBase64Data("QUJ", 4, folder, "bad", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_FALSE(utilPathExists(folder + "/bad"));
  EXPECT_EQ(TakeLog(), Messages{Line("INFO", "Failed to decode from base 64.")});
}

// A line break inside the text is skipped, and empty or null text makes an empty file. Padding
// after a complete group is an error that must leave no file.
TEST_F(UtilFilesTest, DecodeBase64AndCreateFile) {
  const struct {
    const char* text;
    int length;
    const char* content;  // null: no file
  } cases[] = {
      {"QUJD", 0, "ABC"},  // the length is not used
      {"QU\nJD", 99, "ABC"},
      {"", 1, ""},
      {nullptr, 0, ""},
      {"QUJD=", 6, nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index);
    // Each row gets a path of its own, "decoded0" to "decoded4", so a file from an earlier row
    // cannot hide a failure.
    const std::string path = Path("decoded" + std::to_string(index++));
    EXPECT_EQ(utilDecodeBase64AndCreateFileWithData(c.text, c.length, path),
              c.content != nullptr);
    if (c.content != nullptr) {
      EXPECT_EQ(ReadFileText(path), c.content);
      EXPECT_EQ(TakeLog(), Messages{});
    } else {
      EXPECT_FALSE(utilPathExists(path));
      EXPECT_EQ(TakeLog(), Messages{Line("INFO", "Failed to decode from base 64.")});
    }
  }
}

TEST_F(UtilFilesTest, GetDataFromFileAndEncodeBase64) {
  ASSERT_TRUE(MakeFolders(Path("folder")));
  // The content is handled as text: it ends at the first zero byte, so "ab\0cd" gives "YWI=", the
  // encoding of "ab". It must also be valid UTF-8, so the lone \xe9 bytes are refused while the
  // two-byte \xc3\xa9 passes.
  const struct {
    const char* name;
    std::string content;  // "-": no file
    bool read;
    const char* appended;
    const char* error;  // of the failure message; null: the file is missing
  } cases[] = {
      {"empty", "", true, "", nullptr},
      {"letters", "abc", true, "YWJj", nullptr},
      {"accented", "\xc3\xa9t\xc3\xa9", true, "w6l0w6k=", nullptr},
      {"nul", std::string("ab\0cd", 5), true, "YWI=", nullptr},
      {"missing", "-", false, "", nullptr},
      {"latin1", "\xe9t\xe9", false, "", "Invalid or incomplete multibyte or wide character"},
      {"folder", "-", false, "", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.content != "-") {
      ASSERT_TRUE(WriteFileText(path, c.content));
    }
    std::string out = "held:";
    EXPECT_EQ(utilGetDataFromFileAndEncodeBase64(path, out), c.read);
    EXPECT_EQ(out, std::string("held:") + c.appended);
    Messages expected;
    // A missing file has a message of its own without a system error; the other failures name the
    // error.
    if (!c.read && c.error == nullptr) {
      expected.push_back(Line("FATAL", "GetDataFromFile. File " + path + " does not exist."));
    } else if (!c.read) {
      expected.push_back(Line("FATAL", std::string("GetDataFromFile. Get String error ") +
                                           c.error + ". From file " + path));
    }
    EXPECT_EQ(TakeLog(), expected);
  }
}

// Only regular files are read, links followed; a FIFO neither blocks the
// call nor a device feeds it without end.
TEST_F(UtilFilesTest, GetDataFromFileReadsRegularFilesOnly) {
  ASSERT_TRUE(MakeFolders(Path("folder")));
  ASSERT_TRUE(WriteFileText(Path("file"), "abc"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  const std::string socket_path = Path("socket");
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address remains after the path
    // as its end.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    socket_path.copy(address.sun_path, socket_path.size());
    // bind is what makes the socket file; closing the descriptor does not remove it.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
  }
  // A file that another user owns and everybody may write is still a
  // regular file: it is read.
  ASSERT_TRUE(WriteFileText(Path("foreign"), "abc"));
  ASSERT_EQ(chmod(Path("foreign").c_str(), 0666), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("foreign").c_str(), kelvu::test::kUnprivilegedUid,
                    kelvu::test::kUnprivilegedGid),
              0);
  }
  for (const auto& [link, target] :
       {std::pair<const char*, std::string>{"to-file", Path("file")},
        {"to-fifo", Path("fifo")},
        {"to-zero", "/dev/zero"},
        {"to-folder", Path("folder")},
        {"dangling", Path("missing")}}) {
    ASSERT_EQ(symlink(target.c_str(), Path(link).c_str()), 0);
  }
  // Links are judged by their target: a link to a FIFO or a device is refused like the thing
  // itself, and a dangling one counts as missing. A socket cannot be opened as a file at all,
  // hence its different error.
  const struct {
    std::string path;
    int outcome;
    const char* appended;
    const char* error;  // of the failure message; null: the file is missing
  } cases[] = {
      {Path("to-file"), kRead, "YWJj", nullptr},
      {Path("foreign"), kRead, "YWJj", nullptr},
      {Path("fifo"), kReadFailed, "", "Invalid argument"},
      {Path("to-fifo"), kReadFailed, "", "Invalid argument"},
      {Path("to-zero"), kReadFailed, "", "Invalid argument"},
      {"/dev/null", kReadFailed, "", "Invalid argument"},
      {socket_path, kReadFailed, "", "No such device or address"},
      {Path("to-folder"), kReadFailed, "", "Is a directory"},
      {Path("dangling"), kReadFailed, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string appended;
    // Opening a FIFO without a writer can wait for ever and /dev/zero has no end, so each row runs
    // in the bounded child.
    EXPECT_EQ(ReadInChild(c.path, &appended), c.outcome);
    EXPECT_EQ(appended, c.appended);
    Messages expected;
    // A successful read logs nothing, so expected stays empty.
    if (c.outcome == kRead) {
    } else if (c.error == nullptr) {
      expected.push_back(Line("FATAL", "GetDataFromFile. File " + c.path + " does not exist."));
    } else {
      expected.push_back(Line("FATAL", std::string("GetDataFromFile. Get String error ") +
                                           c.error + ". From file " + c.path));
    }
    EXPECT_EQ(TakeLog(), expected);
  }
}

// Memory that cannot be had, for the content or for its encoding, fails the
// call through its own failure path and leaves out as it was.
TEST_F(UtilFilesTest, GetDataFromFileSurvivesAllocationFailures) {
  const std::string path = Path("large");
  ASSERT_TRUE(WriteFileText(path, std::string(400000, 'a')));
  // The file has 400000 bytes. Under 300000 the content itself cannot be held in one block; under
  // 500000 it can, but its encoding takes 133334 groups of four, 533336 characters.
  for (size_t limit : {size_t{300000}, size_t{500000}}) {
    SCOPED_TRACE(limit);
    std::string appended;
    EXPECT_EQ(ReadInChild(path, &appended, limit), kReadFailed);
    EXPECT_EQ(appended, "");
    EXPECT_EQ(TakeLog(), (Messages{Line("FATAL", "GetDataFromFile. Get String error Cannot "
                                                 "allocate memory. From file " + path)}));
  }
}

TEST_F(UtilFilesTest, DriveCaseSensitivity) {
  bool sensitive = false;
  EXPECT_TRUE(utilIsDriveCaseSensitive(work_, sensitive));
  // A folder that can be searched but not listed answers too (for root,
  // which lists any folder, in a child that drops to another user).
  const std::string searchable = Path("searchable");
  ASSERT_TRUE(MakeFolders(searchable));
  // Root made the folder, so the dropped child is among the others, who get search access alone
  // from 0711. Without root the owner itself loses the right to list, with 0311.
  ASSERT_EQ(chmod(searchable.c_str(), geteuid() == 0 ? 0711 : 0311), 0);
  EXPECT_EQ(kelvu::test::RunInChild([&] {
              // Starts as the opposite of the known answer, so the comparison succeeds only if the
              // helper really stored one.
              bool answer = !sensitive;
              return utilIsDriveCaseSensitive(searchable, answer) && answer == sensitive ? 0 : 1;
            }),
            0);
  bool unchanged = true;
  EXPECT_FALSE(utilIsDriveCaseSensitive(Path("missing"), unchanged));
  EXPECT_TRUE(unchanged);
  // The second failure starts from the other value, so that a helper which stores a fixed answer
  // on failure is caught.
  unchanged = false;
  EXPECT_FALSE(utilIsDriveCaseSensitive("", unchanged));
  EXPECT_FALSE(unchanged);
}

}  // namespace
