// The setup manifest of a medium, "payloads/setup.xml" in its folder, read
// whole into a buffer of the session's pool.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>

#include "datastore/session.h"
#include "datastore/store_files.h"
#include "platform/scoped_fd.h"

using kelvu::datastore::pembiAllPresent;
using kelvu::datastore::pembiCheckCall;
using kelvu::datastore::PembiDataStore;
using kelvu::platform::ScopedFd;

namespace {

constexpr char kPayloadsFolder[] = "payloads";
constexpr char kManifestFile[] = "setup.xml";

// The folders are opened only to reach the file below them, which takes the
// right to search them but, where the system allows, not to list them.
#ifdef O_PATH
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Reads up to `length` bytes, fewer when the file ends early; *done is the
// number read. False when a read fails.
bool ReadUpTo(int fd, char* buffer, size_t length, size_t* done) {
  *done = 0;
  while (*done < length) {
    ssize_t got = read(fd, buffer + *done, length - *done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    *done += static_cast<size_t>(got);
  }
  return true;
}

// Reads the manifest into a pool buffer of its length plus a zero byte; a
// failed read gives PEMB_IO_ERROR and leaves *manifest unchanged. The
// medium's folder is taken as given; below it no link is followed, so a
// medium cannot make the library read a file elsewhere.
int ReadManifest(PembiDataStore* store, const char* mediaFolder, char** manifest) {
  ScopedFd folder(open(mediaFolder, kFolderOpenFlags));
  if (folder.get() < 0) return PEMB_NOT_FOUND;
  ScopedFd payloads(openat(folder.get(), kPayloadsFolder, kFolderOpenFlags | O_NOFOLLOW));
  if (payloads.get() < 0) return PEMB_NOT_FOUND;
  ScopedFd file(
      openat(payloads.get(), kManifestFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return PEMB_NOT_FOUND;
  }
  if (static_cast<unsigned long long>(info.st_size) >= ULONG_MAX) return PEMB_NO_MEMORY;
  const size_t length = static_cast<size_t>(info.st_size);
  auto* buffer = static_cast<char*>(store->allocBuffer(static_cast<unsigned long>(length) + 1));
  if (buffer == nullptr) return PEMB_NO_MEMORY;
  size_t done;
  if (!ReadUpTo(file.get(), buffer, length, &done)) return PEMB_IO_ERROR;
  buffer[done] = '\0';
  *manifest = buffer;
  return PEMB_OK;
}

}  // namespace

extern "C" {

int GetSetupManifest(PembSession* session, const char* mediaFolder, char** manifest) {
  PembiDataStore* store;
  if (int code = pembiCheckCall(session, pembiAllPresent(mediaFolder, manifest), &store)) {
    return code;
  }
  try {
    // The joined path is never opened (ReadManifest goes through the
    // folders' descriptors); a manifest whose path would be over the
    // joining limit counts as missing all the same.
    std::string payloads;
    std::string path;
    if (!kelvu::datastore::pembiPathExists(mediaFolder) ||
        !kelvu::datastore::pembiPathAppend(mediaFolder, kPayloadsFolder, payloads) ||
        !kelvu::datastore::pembiPathAppend(payloads, kManifestFile, path)) {
      return PEMB_NOT_FOUND;
    }
    return ReadManifest(store, mediaFolder, manifest);
  } catch (const std::bad_alloc&) {
    return PEMB_NO_MEMORY;
  }
}

}  // extern "C"
