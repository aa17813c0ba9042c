/*
 * Keeps one lazily made map from key to raw session pointer for the whole process. Callers reach
 * it through getInstance, store a session under its key, and look it up, walk it or remove it from
 * there. Finalizing deletes the map's owner without deleting the sessions pointed to.
 */
#include "framework/session_manager.h"

#include "framework/logger.h"

Session::Session(const std::string& key) : sessionKey(key) {}

Session::~Session() = default;

SessionManager* SessionManager::instance_ = nullptr;

SessionManager* SessionManager::getInstance() {
  if (instance_ == nullptr) instance_ = new SessionManager();
  return instance_;
}

bool SessionManager::finalize() {
  if (instance_ == nullptr) return false;
  delete instance_;
  instance_ = nullptr;
  return true;
}

bool SessionManager::getSessionForKey(const std::string& key,
                                      Session** out) const {
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return false;
  *out = found->second;
  return true;
}

bool SessionManager::storeNewSessionForKey(const std::string& key,
                                           Session* session) {
  // One emplace both tests for the key and stores: it changes nothing when the key is present, so
  // the earlier pointer is never overwritten.
  if (!sessions_.emplace(key, session).second) {
    Logger::getInstance()->logError("KelvuNative.SessionManager",
                                    "The session for key \"%s\"already exists",
                                    key.c_str());
    return false;
  }
  return true;
}

bool SessionManager::removeSessionforKey(const std::string& key) {
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return false;
  // Copied out before the erase, which invalidates `found`.
  Session* session = found->second;
  // Erased first, so that the session's destructor finds the registry
  // without it.
  sessions_.erase(found);
  delete session;
  return true;
}

bool SessionManager::findEntry(
    const std::function<bool(const std::string& key, Session* session)>& visit)
    const {
  for (const auto& [key, session] : sessions_) {
    if (visit(key, session)) return true;
  }
  return false;
}
