#ifndef KELVU_TESTS_SUPPORT_LOG_READER_H_
#define KELVU_TESTS_SUPPORT_LOG_READER_H_

#include <string>
#include <vector>

namespace kelvu::test {

// Reads back the lines that the log writes to "<home>/Library/Logs/Dexlo.log",
// without their time: "[LEVEL] category - message".
class LogReader {
 public:
  explicit LogReader(std::string home) : path_(std::move(home) + "/Library/Logs/Dexlo.log") {}

  // The lines written since the previous call.
  std::vector<std::string> Take();

 private:
  std::string path_;
  size_t taken_ = 0;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_LOG_READER_H_
