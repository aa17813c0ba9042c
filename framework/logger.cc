#include "framework/logger.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "framework/log_file.h"
#include "kelvunative/util_paths.h"

namespace {

constexpr char kBuildVersion[] = "3.0.6.0";
constexpr char kTraceMarker[] = "/Library/Logs/obrin.trace";
constexpr char kDebugMarker[] = "/Library/Logs/obrin.debug";
// Holds a message or a line: each is cut at 1023 bytes.
constexpr size_t kLineBufferSize = 1024;

// Indexed by Log_Level, whose numbers start at 1: the empty entry at 0 keeps LEVEL_FATAL on
// "FATAL".
constexpr const char* kLabels[] = {"", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// The code point of the C1 control or line or paragraph separator that
// begins at `at` in UTF-8 (U+0080 to U+009F, U+2028, U+2029), and its length
// in bytes; 0 when none begins there.
unsigned UnicodeBreakAt(const std::string& text, size_t at, size_t* length) {
  auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  if (byte(at) == 0xc2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f) {
    *length = 2;
    return byte(at + 1);
  }
  if (byte(at) == 0xe2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) {
    *length = 3;
    return 0x2000 + byte(at + 2) - 0x80;
  }
  return 0;
}

// Every control character but the tab, the ASCII ones as "\n", "\r" or
// "\xHH" and those of UTF-8 as "\uHHHH", so that text from outside never
// starts a line of its own or drives a terminal.
std::string EscapeControls(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const unsigned char byte = static_cast<unsigned char>(c);
    size_t length;
    char hex[16];
    if (unsigned code_point = UnicodeBreakAt(text, at, &length); code_point != 0) {
      snprintf(hex, sizeof(hex), "\\u%04x", code_point);
      escaped += hex;
      at += length - 1;
    } else if (c == '\t' || (byte >= 0x20 && byte != 0x7f)) {
      escaped.push_back(c);
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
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
  file_flag_->createFlag();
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

// createFlag answers true at once while the flag's set is open, and makes
// it anew otherwise; startFileOperation rides out a set removed under it.
bool Logger::takeFileFlag() {
  return file_flag_->createFlag() && file_flag_->startFileOperation();
}

bool Logger::logSimpleMessage(const char* line) {
  return writeLine(EscapeControls(line != nullptr ? line : ""));
}

bool Logger::writeLine(std::string line) {
  line.push_back('\n');
  const int log = log_fd_.get();
  if (takeFileFlag()) {
    if (log >= 0) kelvu::framework::AppendToLog(log, line);
    return file_flag_->endFileOperation();
  }
  // Without the flag (its set refused, semaphores unavailable) the line goes
  // under the log file's own lock, so that nobody can silence the log.
  return log >= 0 && kelvu::framework::AppendToLogUnderFileLock(log, line);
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
