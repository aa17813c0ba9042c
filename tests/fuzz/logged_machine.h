#ifndef KELVU_TESTS_FUZZ_LOGGED_MACHINE_H_
#define KELVU_TESTS_FUZZ_LOGGED_MACHINE_H_

#include "framework/logger.h"
#include "tests/support/temp_machine.h"

// A private machine for the whole run of a fuzz target that logs: its log
// goes to the machine's home, and at the end the log is closed, taking its
// semaphore set with it, before the machine goes.
class LoggedMachine {
 public:
  LoggedMachine() = default;
  ~LoggedMachine() { Logger::finalize(); }
  LoggedMachine(const LoggedMachine&) = delete;
  LoggedMachine& operator=(const LoggedMachine&) = delete;

 private:
  kelvu::test::TempMachine machine_;
};

#endif  // KELVU_TESTS_FUZZ_LOGGED_MACHINE_H_
