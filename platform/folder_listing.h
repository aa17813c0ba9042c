#ifndef KELVU_PLATFORM_FOLDER_LISTING_H_
#define KELVU_PLATFORM_FOLDER_LISTING_H_

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <memory>

namespace kelvu::platform {

struct FolderListingCloser {
  void operator()(DIR* listing) const { closedir(listing); }
};

// Owns an open folder listing and closes it, with its descriptor, when it
// goes.
using FolderListing = std::unique_ptr<DIR, FolderListingCloser>;

// The listing of the folder open as `folder_fd`, which it takes over: the
// descriptor is closed on failure too. Null, with errno, on failure.
inline FolderListing ListingOfFolder(int folder_fd) {
  DIR* listing = fdopendir(folder_fd);
  if (listing == nullptr) {
    const int error_number = errno;
    close(folder_fd);
    errno = error_number;
  }
  return FolderListing(listing);
}

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_FOLDER_LISTING_H_
