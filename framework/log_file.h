#ifndef KELVU_FRAMEWORK_LOG_FILE_H_
#define KELVU_FRAMEWORK_LOG_FILE_H_

namespace kelvu::framework {

// Opens the console user's log file "<home>/Library/Logs/Dexlo.log" for
// appending and answers its descriptor, or -1 when the home folder is
// unknown or the file cannot be opened.
//
// A missing "Library" or "Library/Logs" is made with the mode 0700, a missing
// log file with the mode 0600 (the log belongs to the console user alone);
// when a process running as root makes any of them for another console user,
// it gives them to that user, so that the user's own processes can go on
// logging. An existing log file is opened only when it is a regular file.
// A process that writes its own user's log follows that user's links; a
// root process writing for another console user reaches nothing below the
// home folder through a symbolic link and opens only a log file with a
// single link, so that a planted link never leads it to write to, or give
// away, anything outside the user's log folder.
int OpenConsoleUserLog();

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_LOG_FILE_H_
