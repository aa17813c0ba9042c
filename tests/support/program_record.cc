/*
 * Installs copies of the recorder program and reads back the records they write. A test installs
 * one, starts it, calls WaitForRecord, then EndRecorder. The two sides share only the record's
 * path, the executable's path plus ".args".
 */
#include "tests/support/program_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/files.h"

namespace kelvu::test {
namespace {

std::string RecordPath(const std::string& executable) { return executable + ".args"; }

}  // namespace

bool InstallRecorder(const std::string& path) {
  std::error_code error;
  return std::filesystem::copy_file(KELVU_ARGS_RECORDER_PATH, path,
                                    std::filesystem::copy_options::overwrite_existing, error) &&
         chmod(path.c_str(), 0755) == 0;
}

std::string InstallRecorderBundle(const std::string& bundle) {
  const std::string name = bundle.substr(bundle.rfind('/') + 1);
  const std::string folder = bundle + "/Contents/MacOS";
  // Drops the four characters of ".app": "/x/Foo.app" gives "/x/Foo.app/Contents/MacOS/Foo". The
  // bundle path must not end in a slash.
  const std::string program = folder + "/" + name.substr(0, name.size() - 4);
  return MakeFolders(folder) && InstallRecorder(program) ? program : "";
}

bool HasRecord(const std::string& executable) {
  struct stat info;
  return stat(RecordPath(executable).c_str(), &info) == 0;
}

std::optional<ProgramRecord> WaitForRecord(const std::string& executable) {
  using std::chrono::steady_clock;
  const steady_clock::time_point deadline = steady_clock::now() + std::chrono::seconds(10);
  // The recorder renames a finished record into place, so once the path exists the content is
  // complete.
  while (!HasRecord(executable)) {
    if (steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string text = ReadFileText(RecordPath(executable));
  std::vector<std::string> fields;
  // Each field ends at its NUL, so an empty argument is kept as an empty string, and a tail
  // without a NUL rejects the record.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Three ids and at least argv[0].
  if (fields.size() < 4) return std::nullopt;
  auto id = [&fields](size_t i) { return static_cast<pid_t>(std::stol(fields[i])); };
  return ProgramRecord{id(0), id(1), id(2), {fields.begin() + 3, fields.end()}};
}

void EndRecorder(const std::string& executable) { unlink(RecordPath(executable).c_str()); }

}  // namespace kelvu::test
