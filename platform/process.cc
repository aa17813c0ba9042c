#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/scoped_fd.h"

extern char** environ;

namespace kelvu::platform {
namespace {

// What the processes of a detached start tell the caller through a pipe:
// the program's id, or the error number of the step that failed. Each
// record is written whole (well below PIPE_BUF, so writes never mix).
struct StartReport {
  enum Kind : int { kStarted, kFailed } kind;
  int value;
};

// The argument vector `first`, then `rest`, ended by a null pointer; it
// points into the strings, which must outlive it. False when a text holds
// a NUL byte, which would cut it short.
bool MakeArgv(const std::string& first, const std::vector<std::string>& rest,
              std::vector<char*>* argv) {
  if (first.find('\0') != std::string::npos) return false;
  argv->push_back(const_cast<char*>(first.c_str()));
  for (const std::string& argument : rest) {
    if (argument.find('\0') != std::string::npos) return false;
    argv->push_back(const_cast<char*>(argument.c_str()));
  }
  argv->push_back(nullptr);
  return true;
}

// The functions below run in forked children of a process that may have
// other threads, so they make only async-signal-safe calls.

void Report(int fd, StartReport::Kind kind, int value) {
  const StartReport report{kind, value};
  while (write(fd, &report, sizeof(report)) < 0 && errno == EINTR) {
  }
}

void ResetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &action, nullptr);  // fails harmlessly for some
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Every descriptor from 3 up is closed when the program starts; a kernel
// without close_range leaves them to their own close-on-exec flags.
void CloseExtraDescriptorsOnExec() { close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }

// What the program starts with besides its arguments.
struct StartSettings {
  bool own_session;
  int null_fd;  // -1: the standard descriptors stay the caller's
};

[[noreturn]] void ExecuteProgram(int report_fd, const char* path, char* const* argv,
                                 const StartSettings& settings) {
  ResetSignals();
  if (settings.own_session) setsid();
  if (settings.null_fd >= 0) {
    for (int standard = 0; standard <= 2; ++standard) {
      // dup2 onto itself would keep the close-on-exec flag.
      const bool done = standard == settings.null_fd
                            ? fcntl(standard, F_SETFD, 0) == 0
                            : dup2(settings.null_fd, standard) == standard;
      if (!done) {
        Report(report_fd, StartReport::kFailed, errno);
        _exit(127);
      }
    }
  }
  CloseExtraDescriptorsOnExec();
  execve(path, argv, environ);
  Report(report_fd, StartReport::kFailed, errno);
  _exit(127);
}

// The intermediate process: starts the program as its own child and ends at
// once, so that the program is handed to init.
[[noreturn]] void StartAndLeave(int report_fd, const char* path, char* const* argv,
                                const StartSettings& settings) {
  pid_t program = fork();
  if (program == 0) ExecuteProgram(report_fd, path, argv, settings);
  if (program < 0) {
    Report(report_fd, StartReport::kFailed, errno);
  } else {
    Report(report_fd, StartReport::kStarted, program);
  }
  _exit(0);
}

bool ReadReport(int fd, StartReport* report) {
  auto* bytes = reinterpret_cast<char*>(report);
  size_t have = 0;
  while (have < sizeof(*report)) {
    ssize_t got = read(fd, bytes + have, sizeof(*report) - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

// Waits for a child of this process to end. False when it cannot be waited
// for, as when the process's own SIGCHLD handling collected it first.
bool WaitForChild(pid_t child, int* status) {
  while (waitpid(child, status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         bool own_session, pid_t* pid, StandardStreams streams) {
  std::vector<char*> argv;
  if (!MakeArgv(path, arguments, &argv)) return EINVAL;
  ScopedFd null_device(streams == StandardStreams::kNull
                           ? open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC)
                           : -1);
  if (streams == StandardStreams::kNull && null_device.get() < 0) return errno;
  const StartSettings settings{own_session, null_device.get()};
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
  ScopedFd read_end(pipe_fds[0]);
  // Above the standard descriptors, which the program's may replace (in a
  // caller that runs without them, the pipe would get their numbers).
  int write_fd = pipe_fds[1];
  if (write_fd <= 2) {
    write_fd = fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 3);
    const int error_number = errno;
    close(pipe_fds[1]);
    if (write_fd < 0) return error_number;
  }
  ScopedFd write_end(write_fd);

  pid_t intermediate = fork();
  if (intermediate < 0) return errno;
  if (intermediate == 0) StartAndLeave(write_end.get(), argv[0], argv.data(), settings);

  write_end.close();
  int status;
  WaitForChild(intermediate, &status);
  // The pipe ends when the intermediate has left and the program has
  // replaced itself (close-on-exec) or failed.
  pid_t started = -1;
  int error = 0;
  for (StartReport report; ReadReport(read_end.get(), &report);) {
    if (report.kind == StartReport::kStarted) {
      started = report.value;
    } else {
      error = report.value;
    }
  }
  if (error != 0) return error;
  if (started <= 0) return ECHILD;
  *pid = started;
  return 0;
}

bool FindProgram(const std::string& name, const std::string& search_path,
                 std::string* path) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  for (size_t begin = 0;;) {
    const size_t end = std::min(search_path.find(':', begin), search_path.size());
    const std::string folder = search_path.substr(begin, end - begin);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      *path = candidate;
      return true;
    }
    if (end == search_path.size()) return false;
    begin = end + 1;
  }
}

bool ProcessIsRunning(pid_t pid) {
  if (pid <= 0) return false;
  char path[32];
  snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  ScopedFd stat_file(open(path, O_RDONLY | O_CLOEXEC));
  if (stat_file.get() < 0) return false;
  // "<pid> (<command name>) <state> ...": the name may hold ") " itself.
  char text[512];
  ssize_t length = read(stat_file.get(), text, sizeof(text) - 1);
  if (length <= 0) return false;
  text[length] = '\0';
  const char* name_end = strrchr(text, ')');
  if (name_end == nullptr || name_end[1] != ' ') return false;
  const char state = name_end[2];
  return state != '\0' && state != 'Z' && state != 'X' && state != 'x';
}

bool BringProcessToFront(pid_t pid) { return ProcessIsRunning(pid); }

}  // namespace kelvu::platform
