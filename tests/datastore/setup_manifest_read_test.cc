// Reading a medium's setup manifest when the reads of the file come in
// pieces or fail part-way. The program puts its own read() in place of the
// system's: it goes to the system for every file but the one under test.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"

namespace {

// The file whose reads are shaped, by device and inode; none while dev is 0.
struct ShapedReads {
  dev_t dev = 0;
  ino_t ino = 0;
  size_t piece = 0;        // the most bytes one read delivers
  size_t failAfter = 0;    // reads fail with EIO once this many have come
  size_t delivered = 0;
} shaped;

bool IsShaped(int fd) {
  struct stat info;
  return shaped.dev != 0 && fstat(fd, &info) == 0 && info.st_dev == shaped.dev &&
         info.st_ino == shaped.ino;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (!IsShaped(fd)) return syscall(SYS_read, fd, buffer, count);
  if (shaped.delivered >= shaped.failAfter) {
    errno = EIO;
    return -1;
  }
  count = std::min({count, shaped.piece, shaped.failAfter - shaped.delivered});
  ssize_t got = syscall(SYS_read, fd, buffer, count);
  if (got > 0) shaped.delivered += static_cast<size_t>(got);
  return got;
}

namespace kelvu::test {
namespace {

struct ReadCase {
  const char* name;
  size_t piece;
  size_t failAfter;
  int expected;
};

TEST(SetupManifestReadTest, OnlyTheEndOfTheFileEndsTheReading) {
  const std::string text(100, 'x');
  const ReadCase cases[] = {
      {"reads of a few bytes each", 7, SIZE_MAX, PEMB_OK},
      {"a read that fails after 10 bytes", 4, 10, PEMB_IO_ERROR},
      {"the first read fails", 4, 0, PEMB_IO_ERROR},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine machine;
    const std::string medium = machine.root() + "/medium";
    const std::string path = medium + "/payloads/setup.xml";
    ASSERT_TRUE(MakeFolders(medium + "/payloads"));
    ASSERT_TRUE(WriteFileText(path, text));
    PembSession* session = nullptr;
    ASSERT_EQ(mdbOpenSession(&session), PEMB_OK);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    shaped = ShapedReads{info.st_dev, info.st_ino, c.piece, c.failAfter, 0};
    char* const untouched = reinterpret_cast<char*>(&shaped);
    char* manifest = untouched;
    EXPECT_EQ(GetSetupManifest(session, medium.c_str(), &manifest), c.expected);
    shaped = ShapedReads{};
    if (c.expected == PEMB_OK) {
      EXPECT_EQ(std::string(manifest), text);
    } else {
      EXPECT_EQ(manifest, untouched);
    }
    EXPECT_EQ(mdbCloseSession(session), PEMB_OK);
  }
}

}  // namespace
}  // namespace kelvu::test
