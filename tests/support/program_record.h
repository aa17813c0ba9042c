#ifndef KELVU_TESTS_SUPPORT_PROGRAM_RECORD_H_
#define KELVU_TESTS_SUPPORT_PROGRAM_RECORD_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Programs for the tests that start programs: copies of kelvu_args_recorder
// (tests/support/args_recorder.cc), and the records they write of how they
// were started.
namespace kelvu::test {

// Copies the recorder to `path` (mode 0755); false on failure.
bool InstallRecorder(const std::string& path);

// A ".app" bundle at `bundle` whose program, "Contents/MacOS/<name>", is a
// recorder; answers that program's path, "" on failure.
std::string InstallRecorderBundle(const std::string& bundle);

struct ProgramRecord {
  pid_t pid;
  pid_t parent;
  pid_t session;
  std::vector<std::string> argv;
};

// The record of the recorder at `executable`, waiting up to 10 s for it to
// appear; nullopt when none does.
std::optional<ProgramRecord> WaitForRecord(const std::string& executable);

// Whether the recorder at `executable` has written its record.
bool HasRecord(const std::string& executable);

// Removes the record, which ends a recorder that stays running.
void EndRecorder(const std::string& executable);

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_PROGRAM_RECORD_H_
