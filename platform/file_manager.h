#ifndef KELVU_PLATFORM_FILE_MANAGER_H_
#define KELVU_PLATFORM_FILE_MANAGER_H_

#include <string>
#include <vector>

// The file-manager calls of the platform: making and removing folder trees,
// listing a folder, writing a file atomically and reading a file whole, as
// bytes or as UTF-8 text.
// Every call answers true on success; on failure it writes the description of
// the error (ErrorDescription of its error number) to `error` when that is not
// null, and leaves its other out-parameters unchanged.
namespace kelvu::platform {

// The system's text for an error number: "No such file or directory".
std::string ErrorDescription(int error_number);
// The symbolic name of an error number: "ENOENT"; the number in decimal for
// one that has no name.
std::string ErrorName(int error_number);

// Makes the folder and every missing folder above it (mode 0777 less the
// umask). An existing folder, or a link to one, counts as success; anything
// else in the way fails with ENOTDIR.
bool CreateFolderWithParents(const std::string& path, std::string* error);

// Makes the missing folders above `path` (as CreateFolderWithParents does),
// then the folder itself with the mode 0700, failing with EEXIST when
// anything, a symbolic link included, is there already.
bool CreateFolderExclusively(const std::string& path, std::string* error);

// Removes what is at `path` with everything below it. A symbolic link is
// removed as a link and never followed, neither at `path` (trailing slashes
// are dropped, so "link/" too removes the link) nor below it: the
// tree is walked through descriptors opened with O_NOFOLLOW, so a link that
// replaces a folder during the walk fails the walk instead of leading out of
// the tree, and a folder moved away during the walk ends it with ESTALE.
// A tree of any depth is removed with a bounded number of open
// descriptors. Entries that vanish meanwhile count as removed. On failure
// the walk goes on with the other entries and reports the first error.
bool RemoveItem(const std::string& path, std::string* error);

struct FolderEntry {
  std::string name;
  bool is_folder;  // a folder, or a symbolic link to one
};

// Appends the entries of the folder itself (not of its sub-folders), hidden
// ones included and "." and ".." left out, in the order the system lists
// them.
bool ListFolder(const std::string& path, std::vector<FolderEntry>* entries,
                std::string* error);

// How WriteFileAtomically sets the permission bits of the file it writes.
enum class WrittenFileMode {
  kNew,           // 0666 less the umask, as for any new file
  kKeepExisting,  // those of the file it replaces (followed through a
                  // link), or kNew's when there is none
};

// Writes `size` bytes as the whole content of the file at `path`: into a new
// file beside it, flushed to disk, then renamed over the target (which is
// replaced, a symbolic link as the link itself). Readers see the old content
// or the new, never a part; on failure the target is left as it was and no
// temporary file remains.
bool WriteFileAtomically(const std::string& path, const void* bytes,
                         size_t size, WrittenFileMode mode, std::string* error);

// Reads the whole regular file at `path` (a link is followed), whatever its
// bytes, into `bytes`. The file is opened without waiting, so a FIFO never
// blocks the call; anything that is not a regular file fails: a folder with
// EISDIR, a FIFO, a socket or a device with EINVAL. Memory that cannot be
// had fails with ENOMEM; nothing throws.
bool ReadWholeFile(const std::string& path, std::string* bytes,
                   std::string* error);

// Reads the whole regular file as UTF-8 text into `text`, as ReadWholeFile
// reads it. Bytes that are not valid
// UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF)
// fail with EILSEQ.
bool ReadUtf8TextFile(const std::string& path, std::string* text,
                      std::string* error);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_FILE_MANAGER_H_
