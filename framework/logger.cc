#include "framework/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

constexpr const char* kLabels[] = {"", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Writes all of `text`; a failure drops the rest, since the log reports
// nothing to its callers.
void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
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
  delete pLogger;
  return true;
}

Logger::Logger(int log_fd)
    : log_fd_(log_fd), file_flag_(std::make_unique<OstrelLoggingFileOperationFlag>()) {
  flag_created_ = file_flag_->createFlag();
}

Logger::~Logger() {
  pLogger = nullptr;
  file_flag_->finalizeFlag();
}

void Logger::setLogLevel(Log_Level level, const char* category) {
  int effective = level;
  std::string home;
  if (utilGetUserFolderPath(home)) {
    if (Exists(home + kTraceMarker)) {
      effective = LEVEL_TRACE;
    } else if (Exists(home + kDebugMarker)) {
      effective = LEVEL_DEBUG;
    }
  }
  for (int on = LEVEL_FATAL; on <= LEVEL_TRACE && on <= effective; ++on) {
    switches_[on] = true;
  }
  if (category != nullptr) {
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
  if (format != nullptr) vsnprintf(message, sizeof(message), format, args);
  std::string time = getCurrentTime();
  char line[kLineBufferSize];
  // Longer lines are cut to the buffer.
  if (snprintf(line, sizeof(line), "%s\t[%s] %s - %s", time.c_str(),
               label != nullptr ? label : "", category != nullptr ? category : "",
               message) < 0) {
    return;
  }
  logSimpleMessage(line);
}

bool Logger::takeFileFlag() {
  if (file_flag_->startFileOperation()) return true;
  // When the last other process detaches and removes the set just as this
  // one attaches, the flag is left on a set that is gone: make it anew once.
  if (!flag_created_ || (errno != EINVAL && errno != EIDRM)) return false;
  file_flag_ = std::make_unique<OstrelLoggingFileOperationFlag>();
  flag_created_ = file_flag_->createFlag();
  return flag_created_ && file_flag_->startFileOperation();
}

bool Logger::logSimpleMessage(const char* line) {
  std::string text = line != nullptr ? line : "";
  text.push_back('\n');
  if (!takeFileFlag()) return false;
  if (log_fd_.get() >= 0) WriteAll(log_fd_.get(), text);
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
  snprintf(text, sizeof(text), "%s %s %2d %02d:%02d:%02d %lld", kDays[local.tm_wday],
           kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec, static_cast<long long>(local.tm_year) + 1900);
  return text;
}
