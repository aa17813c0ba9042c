/*
 * Rereads the whole log on each call and returns the lines past the count kept from the last.
 */
#include "tests/support/log_reader.h"

#include "tests/support/files.h"

namespace kelvu::test {

std::vector<std::string> LogReader::Take() {
  std::vector<std::string> lines = ReadFileLines(path_);
  std::vector<std::string> fresh;
  for (size_t i = taken_; i < lines.size(); ++i) {
    // With no tab, npos + 1 wraps to 0 and the line stays whole.
    fresh.push_back(lines[i].substr(lines[i].find('\t') + 1));
  }
  taken_ = lines.size();
  return fresh;
}

}  // namespace kelvu::test
