#ifndef KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_
#define KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "framework/logger.h"
#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {

// A test on a private machine whose log records every level. Log lines are
// read back without their time: "[LEVEL] category - message".
class LoggedTest : public ::testing::Test {
 protected:
  LoggedTest() { Logger::getInstance()->setLogLevel(LEVEL_TRACE, nullptr); }
  ~LoggedTest() override { Logger::finalize(); }

  // The lines written since the previous call.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> lines = ReadFileLines(machine_.home() + "/Library/Logs/Dexlo.log");
    std::vector<std::string> fresh;
    for (size_t i = taken_; i < lines.size(); ++i) {
      fresh.push_back(lines[i].substr(lines[i].find('\t') + 1));
    }
    taken_ = lines.size();
    return fresh;
  }

  TempMachine machine_;

 private:
  size_t taken_ = 0;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_
