#ifndef KELVU_FRAMEWORK_LOG_FILE_H_
#define KELVU_FRAMEWORK_LOG_FILE_H_

#include <string>

namespace kelvu::framework {

// Opens the console user's log file "<home>/Library/Logs/Dexlo.log" for
// appending and answers its descriptor, or -1 when the home folder is
// unknown or the file cannot be opened.
//
// A missing "Library" or "Library/Logs" is made with the mode 0700, a missing
// log file with the mode 0600 (the log belongs to the console user alone).
// A process running as root for another console user makes them as that
// user, so that they are the user's from the moment they exist; where the
// user may not make them (a home folder that the user cannot write), it
// makes them itself and gives them to the user. An existing log file is
// opened only when it is a regular file. A process that writes its own
// user's log follows that user's links; a root process writing for another
// console user reaches nothing below the home folder through a symbolic link
// and opens only a log file with a single link, so that a planted link never
// leads it to write to, or give away, anything outside the user's log folder.
int OpenConsoleUserLog();

// Appends `text` to the log open at `fd`, with one write where the system
// takes it whole (the rest after it). False when not all of it was written.
bool AppendToLog(int fd, const std::string& text);

// AppendToLog while holding the lock of the log file itself (an exclusive
// flock on `fd`), which only those who can open the log can take: for lines
// written without the log's semaphore. A lock that another holds for longer
// than about two seconds is not waited for further: the text is then
// written without it.
bool AppendToLogUnderFileLock(int fd, const std::string& text);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_LOG_FILE_H_
