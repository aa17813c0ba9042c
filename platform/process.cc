#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

[[noreturn]] void ExecuteProgram(int report_fd, const char* path, char* const* argv,
                                 bool own_session) {
  ResetSignals();
  if (own_session) setsid();
  CloseExtraDescriptorsOnExec();
  execve(path, argv, environ);
  Report(report_fd, StartReport::kFailed, errno);
  _exit(127);
}

// The intermediate process: starts the program as its own child and ends at
// once, so that the program is handed to init.
[[noreturn]] void StartAndLeave(int report_fd, const char* path, char* const* argv,
                                bool own_session) {
  pid_t program = fork();
  if (program == 0) ExecuteProgram(report_fd, path, argv, own_session);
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

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // Every signal at its default disposition, none blocked.
  bool SetCleanSignals() {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    return posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setflags(&attributes_,
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  bool CloseExtraDescriptors() {
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         bool own_session, pid_t* pid) {
  std::vector<char*> argv;
  if (!MakeArgv(path, arguments, &argv)) return EINVAL;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
  ScopedFd read_end(pipe_fds[0]);
  ScopedFd write_end(pipe_fds[1]);

  pid_t intermediate = fork();
  if (intermediate < 0) return errno;
  if (intermediate == 0) StartAndLeave(write_end.get(), argv[0], argv.data(), own_session);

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

bool RunProgramAndWait(const std::string& name, const std::vector<std::string>& arguments,
                       int* exit_status) {
  std::vector<char*> argv;
  SpawnAttributes attributes;
  SpawnFileActions actions;
  if (!MakeArgv(name, arguments, &argv) || !attributes.SetCleanSignals() ||
      !actions.CloseExtraDescriptors()) {
    return false;
  }
  pid_t child;
  if (posix_spawnp(&child, argv[0], actions.get(), attributes.get(), argv.data(), environ) != 0) {
    return false;
  }
  int status;
  if (!WaitForChild(child, &status) || !WIFEXITED(status)) return false;
  *exit_status = WEXITSTATUS(status);
  return true;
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
