#ifndef KELVU_PLATFORM_SCOPED_FD_H_
#define KELVU_PLATFORM_SCOPED_FD_H_

#include <unistd.h>

namespace kelvu::platform {

// Owns a file descriptor (-1 for none) and closes it when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Closes the descriptor held and takes `fd` in its place.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up to the caller.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when close fails (a late write error shows here).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_SCOPED_FD_H_
