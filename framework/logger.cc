/*
 * Turns each log call into one escaped, time-stamped line and appends it to the log under a
 * semaphore flag shared between processes. A level function checks its switch, logPrintf formats
 * the message and then the line, and writeLine takes the flag, writes and gives the flag back.
 * Every switch starts off, so the level functions write nothing until setLogLevel has run;
 * logPrintf and logSimpleMessage look at no switch.
 */
#include "framework/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "framework/log_file.h"
#include "framework/ostrel_semaphore_set.h"
#include "kelvunative/util_paths.h"

namespace {

constexpr char kBuildVersion[] = "3.0.6.0";
constexpr char kTraceMarker[] = "/Library/Logs/obrin.trace";
constexpr char kDebugMarker[] = "/Library/Logs/obrin.debug";
// Holds a message or a line: each is cut at 1023 bytes.
constexpr size_t kLineBufferSize = 1024;
// Times the file flag is made anew when its set goes away under it.
constexpr int kFlagAttempts = 16;

// Indexed by Log_Level, whose numbers start at 1: the empty entry at 0 keeps LEVEL_FATAL on
// "FATAL".
constexpr const char* kLabels[] = {"", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// Every control character but the tab, as "\n", "\r" or "\xHH", so that
// text from outside never starts a line of its own or drives a terminal.
std::string EscapeControls(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Plain char may be signed, and the UTF-8 byte 0xc3 would then be negative and fail the test
    // against 0x20. As an unsigned value it passes and is kept.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\t' || (byte >= 0x20 && byte != 0x7f)) {
      escaped.push_back(c);
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      // Room for four characters and the terminator: byte 0x1b becomes "\x1b".
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", byte);
      escaped += hex;
    }
  }
  return escaped;
}

bool Exists(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as present even when its target is
  // missing.
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Writes all of `text`; a failure drops the rest, since the log reports
// nothing to its callers.
void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text: after 60 of 100 bytes, the next round starts at
    // offset 60 and asks for 40.
    ssize_t result = write(fd, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    written += static_cast<size_t>(result);
  }
}

}  // namespace

Logger* Logger::pLogger = nullptr;

Logger* Logger::getInstance() {
  if (pLogger == nullptr) pLogger = new Logger(kelvu::framework::OpenConsoleUserLog());
  return pLogger;
}

bool Logger::finalize() {
  if (pLogger == nullptr) return false;
  // The destructor clears pLogger, so the next getInstance builds a new logger, with every switch
  // off again.
  delete pLogger;
  return true;
}

Logger::Logger(int log_fd)
    : log_fd_(log_fd), file_flag_(std::make_unique<OstrelLoggingFileOperationFlag>()) {
  // A failure here is only remembered; takeFileFlag tries again when a line is written.
  flag_created_ = file_flag_->createFlag();
}

Logger::~Logger() {
  pLogger = nullptr;
  // Detaches this object from the semaphore set; the last object to detach removes the set.
  file_flag_->finalizeFlag();
}

void Logger::setLogLevel(Log_Level level, const char* category) {
  int effective = level;
  std::string home;
  if (utilGetUserFolderPath(home)) {
    // Tested first, so the trace marker wins when both files exist.
    if (Exists(home + kTraceMarker)) {
      effective = LEVEL_TRACE;
    } else if (Exists(home + kDebugMarker)) {
      effective = LEVEL_DEBUG;
    }
  }
  // WARN (3) switches on 1 to 3. The bound at LEVEL_TRACE keeps the index inside switches_ for a
  // larger number cast to Log_Level.
  for (int on = LEVEL_FATAL; on <= LEVEL_TRACE && on <= effective; ++on) {
    switches_[on] = true;
  }
  if (category != nullptr) {
    // These go through logInfo, so they are written only when INFO is on.
    logInfo(category, "Build Version - %s", kBuildVersion);
    logInfo(category, "Logging Level verbosity Set  to %d", effective);
  }
}

int Logger::getCurrentLogLevel() const {
  for (int level = LEVEL_TRACE; level >= LEVEL_FATAL; --level) {
    if (switches_[level]) return level;
  }
  return 0;
}

// Each level's function formats its arguments only when the level is on.
#define KELVU_LOGGER_LEVEL_FUNCTION(function, level)                      \
  void Logger::function(const char* category, const char* format, ...) { \
    if (!switches_[level]) return;                                        \
    va_list args;                                                         \
    va_start(args, format);                                               \
    logPrintf(kLabels[level], category, format, args);                    \
    va_end(args);                                                         \
  }

KELVU_LOGGER_LEVEL_FUNCTION(logFatal, LEVEL_FATAL)
KELVU_LOGGER_LEVEL_FUNCTION(logError, LEVEL_ERROR)
KELVU_LOGGER_LEVEL_FUNCTION(logWarn, LEVEL_WARN)
KELVU_LOGGER_LEVEL_FUNCTION(logInfo, LEVEL_INFO)
KELVU_LOGGER_LEVEL_FUNCTION(logDebug, LEVEL_DEBUG)
KELVU_LOGGER_LEVEL_FUNCTION(logTrace, LEVEL_TRACE)

#undef KELVU_LOGGER_LEVEL_FUNCTION

void Logger::logPrintf(const char* label, const char* category, const char* format,
                       va_list args) {
  char message[kLineBufferSize] = "";
  // A null format leaves the message empty.
  if (format != nullptr) vsnprintf(message, sizeof(message), format, args);
  std::string time = getCurrentTime();
  // Escaping follows the first cut and can lengthen the text, as a newline becomes two bytes, so a
  // message that fitted may be cut again here.
  char line[kLineBufferSize];
  // Longer lines are cut to the buffer.
  if (snprintf(line, sizeof(line), "%s\t[%s] %s - %s", time.c_str(),
               label != nullptr ? label : "",
               EscapeControls(category != nullptr ? category : "").c_str(),
               EscapeControls(message).c_str()) < 0) {
    return;
  }
  writeLine(line);
}

bool Logger::takeFileFlag() {
  for (int attempt = 0; attempt < kFlagAttempts; ++attempt) {
    if (!flag_created_) {
      // A new object is needed, since createOwned keeps a set id it already holds, here that of
      // the removed set.
      file_flag_ = std::make_unique<OstrelLoggingFileOperationFlag>();
      flag_created_ = file_flag_->createFlag();
      if (!flag_created_) return false;
    }
    if (file_flag_->startFileOperation()) return true;
    // Reads the errno left by startFileOperation, so no other call may come between. Any other
    // error gives up at once.
    if (!kelvu::framework::SetIsGone(errno)) return false;
    // The last other process removed the set just as this one attached to
    // it: the flag is made anew.
    flag_created_ = false;
  }
  return false;
}

bool Logger::logSimpleMessage(const char* line) {
  return writeLine(EscapeControls(line != nullptr ? line : ""));
}

bool Logger::writeLine(std::string line) {
  // Added after the cut in logPrintf, so even a line of 1023 bytes keeps its newline.
  line.push_back('\n');
  if (!takeFileFlag()) return false;
  // Without a log file the line is dropped, and the result still tells only how the flag fared.
  if (log_fd_.get() >= 0) WriteAll(log_fd_.get(), line);
  return file_flag_->endFileOperation();
}

std::string Logger::getCurrentTime() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return std::string();
  char text[64];
  // tm_year counts from 1900, so 126 prints as 2026.
  snprintf(text, sizeof(text), "%s %s %2d %02d:%02d:%02d %lld", kDays[local.tm_wday],
           kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec, static_cast<long long>(local.tm_year) + 1900);
  return text;
}
