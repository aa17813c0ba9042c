#ifndef KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_
#define KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "framework/logger.h"
#include "gtest/gtest.h"
#include "tests/support/log_reader.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {

// A test on a private machine whose log records every level. Log lines are
// read back without their time: "[LEVEL] category - message".
class LoggedTest : public ::testing::Test {
 protected:
  LoggedTest() { Logger::getInstance()->setLogLevel(LEVEL_TRACE, nullptr); }
  ~LoggedTest() override { Logger::finalize(); }

  // The lines written since the previous call.
  std::vector<std::string> TakeLog() { return log_.Take(); }

  TempMachine machine_;

 private:
  LogReader log_{machine_.home()};
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_
