/*
 * Whole-file reads and writes, and folder creation, for the other test helpers. Reading a missing
 * file gives an empty result, not an error.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace kelvu::test {

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::string> ReadFileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file.flush());
}

// Makes each prefix in turn: "/a/b" gives "/a", then the whole path once find answers npos. EEXIST
// also comes for a plain file, so the final stat decides.
bool MakeFolders(const std::string& path, unsigned mode) {
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return false;
    }
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace kelvu::test
