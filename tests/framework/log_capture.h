#ifndef KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_
#define KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_

#include <sys/ipc.h>
#include <sys/sem.h>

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
  // The last logger removes the semaphore set of the log's flag; a set that
  // a test leaves behind fails it, and is removed.
  ~LoggedTest() override {
    Logger::finalize();
    constexpr int kLogFlagProjectID = 0x7fffff9b;
    int left = semget(ftok(machine_.home().c_str(), kLogFlagProjectID), 0, 0);
    EXPECT_LT(left, 0) << "the log's semaphore set was left behind";
    if (left >= 0) semctl(left, 0, IPC_RMID);
  }

  // The lines written since the previous call.
  std::vector<std::string> TakeLog() { return log_.Take(); }

  TempMachine machine_;

 private:
  LogReader log_{machine_.home()};
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_FRAMEWORK_LOG_CAPTURE_H_
