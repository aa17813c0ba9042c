#ifndef KELVU_FRAMEWORK_LOGGER_H_
#define KELVU_FRAMEWORK_LOGGER_H_

#include <cstdarg>
#include <memory>
#include <string>

#include "kelvunative/ostrel_locks.h"
#include "platform/scoped_fd.h"

#define KELVU_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))

// Log levels; a level switches on every level whose number is at most it.
enum Log_Level : int {
  LEVEL_FATAL = 1,
  LEVEL_ERROR = 2,
  LEVEL_WARN = 3,
  LEVEL_INFO = 4,
  LEVEL_DEBUG = 5,
  LEVEL_TRACE = 6,
};

// The process-wide log: one file per console user
// ("<home>/Library/Logs/Dexlo.log"), shared by every process that logs for
// that user. Each line is written whole, with one write, while holding the
// user's OstrelLoggingFileOperationFlag, so lines of several processes never
// mix. When the flag cannot be had (its set is refused, because another user
// made it), the line is written under the lock of the log file itself, which
// only those who can open the log can take, so that nobody else can hold up
// or silence the log.
//
// Callers take the instance anew for each line:
//   Logger::getInstance()->logInfo("KelvuNative", "opened %s", key.c_str());
// Outside text is only ever passed as an argument of "%s", never as format.
// Control characters other than the tab (in the message, the category or a
// finished line) are written escaped, the ASCII ones as "\n", "\r" or
// "\x1b", the C1 controls and the line and paragraph separators of UTF-8
// as "\u0085" or "\u2028", so one call writes one line in every reader.
// Other text, UTF-8 or not, is written as it is.
class Logger {
 public:
  // The instance, made on first use. Never null.
  static Logger* getInstance();
  // Destroys the instance; true when there was one.
  static bool finalize();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Switches on every level up to `level`, raised to DEBUG or TRACE by the
  // marker files "obrin.debug" and "obrin.trace" beside the log. Switches are
  // never switched off. With a category, logs the two start-up INFO lines.
  void setLogLevel(Log_Level level, const char* category);
  // The highest level switched on; 0 when none is.
  int getCurrentLogLevel() const;

  void logFatal(const char* category, const char* format, ...)
      KELVU_PRINTF_FORMAT(3, 4);
  void logError(const char* category, const char* format, ...)
      KELVU_PRINTF_FORMAT(3, 4);
  void logWarn(const char* category, const char* format, ...)
      KELVU_PRINTF_FORMAT(3, 4);
  void logInfo(const char* category, const char* format, ...)
      KELVU_PRINTF_FORMAT(3, 4);
  void logDebug(const char* category, const char* format, ...)
      KELVU_PRINTF_FORMAT(3, 4);
  void logTrace(const char* category, const char* format, ...)
      KELVU_PRINTF_FORMAT(3, 4);

  // Formats and writes one line "<time>\t[<label>] <category> - <message>",
  // the message and the line each cut at 1023 bytes.
  void logPrintf(const char* label, const char* category, const char* format,
                 va_list args) KELVU_PRINTF_FORMAT(4, 0);
  // Writes one finished line and a newline under the file flag, or without
  // it under the log file's lock; false when the line could not be written
  // so or the flag could not be given back.
  bool logSimpleMessage(const char* line);

  // The local time in ctime's layout without its newline, in English
  // whatever the locale: "Sat Dec 26 04:06:07 2026" (24 characters).
  static std::string getCurrentTime();

 private:
  // Takes over `log_fd` (-1 when the log file could not be opened: lines are
  // then dropped) and makes the file flag.
  explicit Logger(int log_fd);
  ~Logger();

  // Takes the file flag, waiting for other writers. A flag that could not
  // be made is tried again here, at each line.
  bool takeFileFlag();
  // Writes `line`, free of control characters but tabs, and a newline.
  bool writeLine(std::string line);

  static Logger* pLogger;

  // The log file, opened for append; -1 when it could not be.
  kelvu::platform::ScopedFd log_fd_;
  std::unique_ptr<OstrelLoggingFileOperationFlag> file_flag_;
  bool switches_[LEVEL_TRACE + 1] = {};  // indexed by Log_Level
};

#endif  // KELVU_FRAMEWORK_LOGGER_H_
