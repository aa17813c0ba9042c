// kelvu_args_recorder: a program for the tests that start programs.
//
// It writes a record of how it was started beside itself, to
// "<argv[0]>.args" when argv[0] is a path (holds a "/"), else to
// "<the path of the file it runs from>.args": its process id, its parent's
// process id, its session id, then each element of its argv, argv[0] first,
// each field followed by a NUL. The record is written beside the target and
// renamed into place, so it appears whole.
//
// Then, when the environment holds KELVU_RECORDER_EXIT, it ends at once with
// that number as its exit status; otherwise it stays running until the
// record is removed (at most 60 s), so that a test can see it run.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Where the record goes; "" when the program's own path is not known.
std::string RecordPath(const char* argv0) {
  if (argv0 != nullptr && strchr(argv0, '/') != nullptr) return std::string(argv0) + ".args";
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(self)) return "";
  return std::string(self, static_cast<size_t>(length)) + ".args";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string record = RecordPath(argc > 0 ? argv[0] : nullptr);
  if (record.empty()) return 101;
  std::string fields;
  for (pid_t id : {getpid(), getppid(), getsid(0)}) {
    fields += std::to_string(id);
    fields.push_back('\0');
  }
  for (int i = 0; i < argc; ++i) {
    fields += argv[i];
    fields.push_back('\0');
  }
  const std::string partial = record + ".partial";
  FILE* file = fopen(partial.c_str(), "wb");
  if (file == nullptr) return 102;
  const bool written = fwrite(fields.data(), 1, fields.size(), file) == fields.size();
  if (fclose(file) != 0 || !written || rename(partial.c_str(), record.c_str()) != 0) return 103;

  if (const char* status = getenv("KELVU_RECORDER_EXIT")) return atoi(status);
  struct stat info;
  for (int waited_ms = 0; waited_ms < 60000 && stat(record.c_str(), &info) == 0; waited_ms += 20) {
    usleep(20000);
  }
  return 0;
}
