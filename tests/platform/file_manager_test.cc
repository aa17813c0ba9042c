/*
 * Exercises reading files whole, reading them as UTF-8, creating a folder that must not exist yet,
 * and replacing a file in one step. Each test works below a TempMachine folder of its own. Most
 * tables pair an input with the exact error text, and outputs are preset to "unchanged" so that a
 * failed read which touches them is noticed.
 */
#include "platform/file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/temp_machine.h"

namespace kelvu::platform {
namespace {

using kelvu::test::TempMachine;
using kelvu::test::WriteFileText;

// What the XML documents and the agreement texts are read with: a FIFO
// must not block it, a device must not feed it without end.
TEST(ReadWholeFileTest, ReadsRegularFilesOnly) {
  TempMachine machine;
  const std::string base = machine.base();
  ASSERT_TRUE(WriteFileText(base + "/file", "<a/>"));
  // Nobody opens the writing end, so an ordinary blocking open for reading would wait here for
  // ever.
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0644), 0);
  // A link to a device shows that the type check applies to the target of a link, as does the link
  // to a regular file, which must be read.
  ASSERT_EQ(symlink("/dev/zero", (base + "/zero").c_str()), 0);
  ASSERT_EQ(symlink((base + "/file").c_str(), (base + "/link").c_str()), 0);
  const struct {
    std::string path;
    const char* error;  // null: read
  } cases[] = {
      {base + "/file", nullptr},
      {base + "/link", nullptr},
      {base + "/fifo", "Invalid argument"},
      {base + "/zero", "Invalid argument"},
      {base, "Is a directory"},
      {base + "/missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // In a child that is ended after 5 s, so that a blocked read shows.
    const int status = kelvu::test::RunInChild(
        [&] {
          // The default action of SIGALRM ends the child, so a hanging read cannot return 0 or 3.
          alarm(5);
          std::string bytes = "unchanged", error;
          // Exit codes tell the outcomes apart: 0 read correctly, 1 wrong bytes, 2 failed but
          // changed the output, 3 failed with the expected error, 4 failed with another error or
          // where success was due.
          if (ReadWholeFile(c.path, &bytes, &error)) return bytes == "<a/>" ? 0 : 1;
          if (bytes != "unchanged") return 2;
          return c.error != nullptr && error == c.error ? 3 : 4;
        },
        false);
    EXPECT_EQ(status, c.error == nullptr ? 0 : 3);
  }
}

TEST(ReadUtf8TextFileTest, AcceptsOnlyWellFormedUtf8) {
  TempMachine machine;
  const std::string path = machine.base() + "/text";
  const struct {
    // A std::string, since the row with an embedded NUL needs its length of 10 given; a plain
    // literal would end after "nul".
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\n", true},
      {std::string("nul\0inside", 10), true},
      {"\xc2\xa9 \xe2\x82\xac \xef\xbb\xbf", true},   // 2 and 3 bytes, BOM
      {"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},    // 4 bytes, U+10FFFF
      {"\xed\x9f\xbf \xee\x80\x80", true},            // around the surrogates
      {"\xe9t\xe9", false},                           // Latin-1
      {"\x80", false},                                // lone continuation
      {"\xc0\x80", false},                            // overlong NUL
      {"\xc1\xbf", false},                            // overlong
      {"\xe0\x9f\xbf", false},                        // overlong
      {"\xf0\x8f\xbf\xbf", false},                    // overlong
      {"\xed\xa0\x80", false},                        // surrogate
      {"\xf4\x90\x80\x80", false},                    // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"ok \xe2\x82", false},                         // cut short
      {"\xe2\x28\xa1", false},                        // bad continuation
  };
  // The rejected rows sit at the edges of the encoding: e0 9f bf would decode to U+07FF, which
  // fits in two bytes, and f4 90 80 80 to U+110000, one past the last code point.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ASSERT_TRUE(WriteFileText(path, c.bytes));
    std::string text = "unchanged";
    std::string error;
    EXPECT_EQ(ReadUtf8TextFile(path, &text, &error), c.valid);
    EXPECT_EQ(text, c.valid ? c.bytes : "unchanged");
    // This is the glibc text for EILSEQ; another C library may word it differently.
    EXPECT_EQ(error, c.valid ? "" : "Invalid or incomplete multibyte or wide character");
  }
}

TEST(CreateFolderExclusivelyTest, RefusesAnythingInTheWay) {
  TempMachine machine;
  const std::string base = machine.base();
  std::string error;
  ASSERT_TRUE(CreateFolderExclusively(base + "/new/parents/folder", &error));
  struct stat info;
  ASSERT_EQ(lstat((base + "/new/parents/folder").c_str(), &info), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so the folder
  // must be open to its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ASSERT_TRUE(WriteFileText(base + "/file", "x"));
  ASSERT_EQ(symlink((base + "/new").c_str(), (base + "/link").c_str()), 0);
  ASSERT_EQ(symlink((base + "/nowhere").c_str(), (base + "/dangling").c_str()), 0);
  // Even a folder that already exists is refused, and so is a link, whether its target exists or
  // not.
  for (const char* name : {"/new/parents/folder", "/new", "/file", "/link", "/dangling"}) {
    error.clear();
    EXPECT_FALSE(CreateFolderExclusively(base + name, &error)) << name;
    EXPECT_EQ(error, "File exists") << name;
  }
  EXPECT_FALSE(CreateFolderExclusively(base + "/file/below", &error));
  EXPECT_EQ(error, "Not a directory");
  EXPECT_FALSE(CreateFolderExclusively("", &error));
  // The dangling link must not have been followed to create its target.
  EXPECT_EQ(lstat((base + "/nowhere").c_str(), &info), -1);
}

TEST(WriteFileAtomicallyTest, ModeOfTheReplacedFileIsKeptOnlyWhenAsked) {
  TempMachine machine;
  const std::string path = machine.base() + "/file";
  // The umask can only be read by setting it, so it is put back at once. With 022 the new file is
  // expected to have 0666 & ~022 = 0644, which differs from the 0640 of the old file.
  const mode_t umask_bits = umask(0);
  umask(umask_bits);
  const struct {
    WrittenFileMode mode;
    mode_t expected;
  } cases[] = {
      {WrittenFileMode::kNew, 0666 & ~umask_bits},
      {WrittenFileMode::kKeepExisting, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_TRUE(WriteFileText(path, "old"));
    // Set again for each case, because the case before replaced the file and perhaps its mode.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "new", 3, c.mode, &error)) << error;
    EXPECT_EQ(kelvu::test::ReadFileText(path), "new");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
}

}  // namespace
}  // namespace kelvu::platform
