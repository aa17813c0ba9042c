/*
 * Finds the handler for a message's command name and runs it between two trace entries.
 * Registration must come before dispatch, since a name not yet in the map gets the fixed error
 * text. That text is copied to the heap, so the caller frees it just like a handler's result.
 */
#include "framework/applet.h"

#include <cstdlib>
#include <cstring>

#include "framework/logger.h"
#include "kelvunative/util_paths.h"

namespace {

constexpr char kMethodNotFound[] = "<error>Error method not found.</error>";

// An autorelease pool for the duration of one handler.
class PoolScope {
 public:
  PoolScope() : pool_(utilGetPool()) {}
  ~PoolScope() { utilReleasePool(pool_); }

  // A copy would release the same pool twice.
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  void* pool_;
};

}  // namespace

bool Applet::registerAppletCallback(const char* method_name, AppletMethod handler) {
  if (method_name == nullptr || handler == nullptr) return false;
  // emplace leaves an existing entry untouched, so the first handler registered for a name wins.
  methods.emplace(method_name, handler);
  return true;
}

char* Applet::executeMethodWithMessage(MessageObject& message) {
  auto found = methods.find(message.message);
  if (found == methods.end()) {
    Logger::getInstance()->logFatal(
        name.c_str(), "executeMethodWithMessage with %s. NO method found with this name.",
        message.message.c_str());
    return newAppletString(kMethodNotFound);
  }
  Logger::getInstance()->logTrace(name.c_str(), "executeMethod - %s.",
                                  message.message.c_str());
  char* result;
  {
    // The inner block releases the pool before the closing trace; the result outlives it because
    // it is malloc memory.
    PoolScope pool;
    result = found->second(message);
  }
  Logger::getInstance()->logTrace(name.c_str(), "end executeMethod - %s.",
                                  message.message.c_str());
  return result;
}

char* newAppletString(const char* text) {
  if (text == nullptr) text = "";
  size_t size = strlen(text) + 1;
  char* block = static_cast<char*>(malloc(size));
  if (block != nullptr) memcpy(block, text, size);
  return block;
}
