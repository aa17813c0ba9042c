#ifndef KELVU_PLATFORM_PROCESS_H_
#define KELVU_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Starting programs and looking at running processes.
//
// A program is always started from its path with an argument vector, never
// through a shell: the path is executed as it is (no search of PATH unless a
// function says so), argv[0] is the path, and every argument reaches the
// program as one element of its argv, whatever characters it holds. A
// started program begins with the default disposition of every signal, no
// blocked signal and only the standard descriptors 0, 1 and 2; it inherits
// the caller's environment and current folder.
namespace kelvu::platform {

// Where a started program's standard input, output and error lead.
enum class StandardStreams {
  kInherited,  // the caller's descriptors 0, 1 and 2
  kNull,       // /dev/null, so the program never reads or writes the caller's
};

// Starts the program at `path` detached from the caller: it is not the
// caller's child (the system's init, or the nearest subreaper, collects it
// when it ends), so a caller that never waits leaves no zombie behind. With
// `own_session` the program also leads a session of its own, apart from the
// caller's terminal and process group. Answers 0 with the program's process
// id in *pid once it runs the program, or the error number of what failed
// (ENOENT, EACCES, ENOEXEC, ... from the execution itself, EINVAL for a path
// or an argument that holds a NUL byte).
int StartDetachedProgram(const std::string& path,
                         const std::vector<std::string>& arguments,
                         bool own_session, pid_t* pid,
                         StandardStreams streams = StandardStreams::kInherited);

// The program `name` as execvp would find it: a name that holds a "/" is
// taken as it is; otherwise the first file of that name in a folder of
// `search_path` (folders separated by ":", an empty one naming the current
// folder) that is a regular file the effective user may execute. False when
// there is none.
bool FindProgram(const std::string& name, const std::string& search_path,
                 std::string* path);

// Whether a process with this id is running: it exists and has not ended
// (a zombie that waits to be collected counts as ended).
bool ProcessIsRunning(pid_t pid);

// Makes the process the one the user works with. This system has no window
// server in its scope, so there is nothing to raise: a running process is
// as far in front as it can be, and the answer is whether it is running.
bool BringProcessToFront(pid_t pid);

}  // namespace kelvu::platform

#endif  // KELVU_PLATFORM_PROCESS_H_
