/*
 * Tests paths, and creates, lists, renames and deletes files and folders, answering with a bool
 * and logging many of the failures. Base64 input is decoded in memory and handed to
 * utilCreateFileWithData for one atomic write, so undecodable text never reaches the target file.
 * In the other direction a file is read as UTF-8 text, cut at its first NUL and encoded. The
 * functions share no state but the logger, and results go to the caller's string only once the
 * work has succeeded.
 */
#include "kelvunative/util_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "framework/base64.h"
#include "framework/logger.h"
#include "kelvunative/util_paths.h"
#include "platform/file_manager.h"
#include "platform/folders.h"
#include "platform/volume.h"

namespace {

constexpr char kCategory[] = "Native-Utils";

// stat follows links, so a link to a folder is a folder here. A path that cannot be examined
// answers false, just like a missing one.
bool IsFolderAt(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void LogCreateDirectoryFailure(const std::string& path,
                               const std::string& error) {
  Logger::getInstance()->logFatal(kCategory, "Error in creating Directory path %s.",
                                  path.c_str());
  Logger::getInstance()->logWarn(kCategory, "Error is %s.", error.c_str());
}

// A name that stays one entry of the folder it is put in.
bool IsPlainFileName(const char* name) {
  // The name is later joined as folder + "/" + name, so "a/b" or ".." would land outside that
  // folder. A name such as "..a" is an ordinary entry and passes.
  return strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

void LogGetStringError(const char* error, const std::string& path) {
  Logger::getInstance()->logFatal(
      kCategory, "GetDataFromFile. Get String error %s. From file %s", error,
      path.c_str());
}

// utilGetDataFromFileAndEncodeBase64, but for memory that cannot be had. The
// encoding is appended whole or not at all.
bool GetDataFromFileAndEncodeBase64(const std::string& path, std::string& out) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    Logger::getInstance()->logFatal(
        kCategory, "GetDataFromFile. File %s does not exist.", path.c_str());
    return false;
  }
  std::string text;
  std::string error;
  if (!kelvu::platform::ReadUtf8TextFile(path, &text, &error)) {
    LogGetStringError(error.c_str(), path);
    return false;
  }
  // Without a NUL, find answers npos, the largest size_t, and min picks the full size. For the
  // five bytes "ab", NUL, "cd" it gives 2, and only "ab" is encoded.
  const size_t end = std::min(text.find('\0'), text.size());
  std::string encoded;
  // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8, and 0 bytes
  // give 0.
  encoded.reserve((end + 2) / 3 * 4);
  Base64Encode(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end),
               std::back_inserter(encoded));
  // Running out of memory while encoding costs only the local string; a failing append likewise
  // leaves `out` as it was.
  out.append(encoded);
  return true;
}

}  // namespace

// A symbolic link counts as what it points to, and a dangling one as a file,
// so that every existing path is either a folder or a file.
bool utilFolderExitsAtPath(const std::string& path) { return IsFolderAt(path); }

bool utilFileExitsAtPath(const std::string& path) {
  return utilPathExists(path) && !IsFolderAt(path);
}

bool utilPathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool utilIsDriveCaseSensitive(std::string path, bool& out) {
  return kelvu::platform::VolumeIsCaseSensitive(path, &out);
}

bool utilCreateDirectoryPath(const std::string& path) {
  std::string error;
  if (kelvu::platform::CreateFolderWithParents(path, &error)) return true;
  LogCreateDirectoryFailure(path, error);
  return false;
}

bool utilDeleteFolder(const std::string& path) {
  std::string error;
  if (kelvu::platform::RemoveItem(path, &error)) return true;
  Logger::getInstance()->logInfo(
      kCategory, "NOTE Could not remove existing backup path. Error %s.",
      error.c_str());
  return false;
}

bool utilDeleteFolderIfEmpty(const std::string& path) {
  if (!IsFolderAt(path)) {
    Logger::getInstance()->logWarn(
        kCategory, "utilDeleteFolderIfEmpty.Not a directory: %s.", path.c_str());
    return false;
  }
  std::vector<kelvu::platform::FolderEntry> entries;
  std::string error;
  // A failed listing skips the block with `error` already filled in, and so shares the warning
  // below with a failed rmdir.
  if (kelvu::platform::ListFolder(path, &entries, &error)) {
    if (!entries.empty()) {
      Logger::getInstance()->logInfo(
          kCategory, "utilDeleteFolderIfEmpty.Files exist at path. %s.",
          path.c_str());
      return false;
    }
    // rmdir refuses a folder with entries, so something added since the listing makes this fail
    // instead of being deleted.
    if (rmdir(path.c_str()) == 0) return true;
    error = kelvu::platform::ErrorDescription(errno);
  }
  Logger::getInstance()->logWarn(
      kCategory, "utilDeleteFolderIfEmpty.Could not remove path:%s Error:%s.",
      path.c_str(), error.c_str());
  return false;
}

// Appends entry names, not full paths, after whatever `list` already holds. When the answer is
// false, nothing has been added.
bool utilGetSubFolderList(const std::string& path,
                          std::vector<std::string>& list) {
  if (!IsFolderAt(path)) return false;
  std::vector<kelvu::platform::FolderEntry> entries;
  if (!kelvu::platform::ListFolder(path, &entries, nullptr)) return false;
  for (const kelvu::platform::FolderEntry& entry : entries) {
    if (entry.is_folder) list.push_back(entry.name);
  }
  return true;
}

bool utilCreateFileWithData(const void* bytes, int length,
                            const std::string& path) {
  // A negative length must stop here, since the cast to size_t below would turn it into a huge
  // size. A null buffer is accepted only with length 0, which asks for an empty file.
  if (path.empty() || length < 0 || (bytes == nullptr && length > 0)) {
    return false;
  }
  return kelvu::platform::WriteFileAtomically(
      path, bytes, static_cast<size_t>(length),
      kelvu::platform::WrittenFileMode::kNew, nullptr);
}

bool utilDeleteFileIfExitsAtPath(const std::string& path) {
  // Nothing at the path counts as success, and so does a folder, which is left in place. For a
  // link to a file, unlink removes the link and not its target.
  if (!utilFileExitsAtPath(path)) return true;
  if (unlink(path.c_str()) == 0) return true;
  const std::string error = kelvu::platform::ErrorDescription(errno);
  Logger::getInstance()->logFatal(
      kCategory, "Error in utilDeleteFileIfExitsAtPath %s. error %s",
      path.c_str(), error.c_str());
  return false;
}

bool utilRenamePathToPath(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  // Saved at once, because the logger and string calls below may change errno.
  const int error_number = errno;
  Logger::getInstance()->logFatal(
      kCategory, "Failed to rename. Error code (%d:%s). Directory from %s to %s.",
      error_number, kelvu::platform::ErrorDescription(error_number).c_str(),
      from.c_str(), to.c_str());
  return false;
}

// "/a/b/" and "/a//b" become "/a", "/a" and "/" become "/", "a" becomes "".
bool utilRemoveFileSpec(std::string& path) {
  // Index of the last character of the last component, past any trailing slashes. For "/a/b/" it
  // is 3, the slash before the component is at 2 and the parent ends at 1, so the path is cut to
  // two characters, "/a".
  size_t end = path.find_last_not_of('/');
  // Nothing but slashes, or nothing at all: "///" becomes "/", while an empty path stays empty.
  if (end == std::string::npos) {
    if (!path.empty()) path = "/";
    return true;
  }
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) {
    path.clear();
    return true;
  }
  size_t parent_end = path.find_last_not_of('/', slash);
  // npos means that only slashes precede the component, as in "/a" or "//a"; one of them is kept
  // as the root.
  path.resize(parent_end == std::string::npos ? 1 : parent_end + 1);
  return true;
}

bool utilCreateAndGetTempFolderPath(std::string& out) {
  std::string temporary;
  std::string uuid;
  if (!kelvu::platform::TemporaryFolder(&temporary) || !utilGetUUIDString(uuid)) {
    return false;
  }
  const std::string path = temporary + "/" + uuid;
  std::string error;
  if (!kelvu::platform::CreateFolderExclusively(path, &error)) {
    LogCreateDirectoryFailure(path, error);
    return false;
  }
  // Set only after the folder exists, so a failure leaves the caller's string untouched.
  out = path;
  return true;
}

bool utilCreateTempFileAtFolderWithBase64Data(const char* data, int length,
                                              const std::string& folder,
                                              const char* name,
                                              std::string& outPath) {
  if (folder.empty()) return false;
  std::string file_name;
  // A null or empty name asks for a generated one. The name is settled before the folder is made,
  // so a refused name leaves no new folder behind.
  if (name != nullptr && *name != '\0') {
    if (!IsPlainFileName(name)) return false;
    file_name = name;
  } else if (!utilGetUUIDString(file_name)) {
    return false;
  }
  const std::string path = folder + "/" + file_name;
  // The folder comes before the decoding, so data that cannot be decoded may still leave a newly
  // made, empty folder.
  if (!utilCreateDirectoryPath(folder)) return false;
  if (!utilDecodeBase64AndCreateFileWithData(data, length, path)) return false;
  outPath = path;
  return true;
}

// The length is ignored: the text is read up to its NUL, so it must be terminated. A null pointer
// is read as empty text.
bool utilDecodeBase64AndCreateFileWithData(const char* text, int /*length*/,
                                           const std::string& path) {
  const char* begin = text != nullptr ? text : "";
  std::string bytes;
  bool ok = false;
  Base64Decode(begin, begin + strlen(begin), std::back_inserter(bytes), ok);
  if (!ok) {
    Logger::getInstance()->logInfo(kCategory, "Failed to decode from base 64.");
    return false;
  }
  // utilCreateFileWithData takes an int length, and a larger size would not survive the cast
  // below.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  return utilCreateFileWithData(bytes.data(), static_cast<int>(bytes.size()),
                                path);
}

bool utilGetDataFromFileAndEncodeBase64(const std::string& path,
                                        std::string& out) {
  try {
    return GetDataFromFileAndEncodeBase64(path, out);
  } catch (const std::bad_alloc&) {
    // Building the log message allocates too, so it may throw again; that is swallowed to keep the
    // answer a plain false.
    try {
      LogGetStringError(strerror(ENOMEM), path);
    } catch (const std::bad_alloc&) {
    }
    return false;
  }
}
