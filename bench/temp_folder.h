#ifndef KELVU_BENCH_TEMP_FOLDER_H_
#define KELVU_BENCH_TEMP_FOLDER_H_

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace kelvu::bench {

// A new folder below the temporary folder ($TMPDIR, else /tmp) whose name
// begins with `prefix`, removed with everything in it (links are not
// followed) when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    pattern += "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (made()) nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when no folder could be made; path() is then empty.
  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  static int Remove(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }

  std::string path_;
};

}  // namespace kelvu::bench

#endif  // KELVU_BENCH_TEMP_FOLDER_H_
