#ifndef KELVU_FRAMEWORK_SESSION_MANAGER_H_
#define KELVU_FRAMEWORK_SESSION_MANAGER_H_

#include <functional>
#include <map>
#include <string>

// The abstract base of every kind of session: it holds the key under which
// the session is registered.
class Session {
 public:
  explicit Session(const std::string& key);
  // Pure, so that Session itself cannot be made; it still has a body, which
  // each subclass's destructor ends by running.
  virtual ~Session() = 0;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string sessionKey;
};

// The process-wide registry from session key to session. Keys are exact byte
// strings (letter case matters). From the moment storeNewSessionForKey
// answers true the registry owns the session, and removeSessionforKey
// destroys it. An entry may hold a null pointer.
//
// Used from one thread only: the singleton is made lazily without a lock.
class SessionManager {
 public:
  // The registry, made empty on the first call.
  static SessionManager* getInstance();
  // Frees the registry and its entries, but not the sessions; a later
  // getInstance makes a new, empty one. False when there is no registry.
  static bool finalize();

  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Present key: writes the stored pointer (possibly null) to `out`, true.
  // Absent key: false, `out` untouched.
  bool getSessionForKey(const std::string& key, Session** out) const;
  // Stores `session` under an absent key, and true. A key already present is
  // logged as an ERROR and answers false; the entry there stays, and
  // `session` is still the caller's.
  bool storeNewSessionForKey(const std::string& key, Session* session);
  // Erases the entry and destroys its session (a null entry is only erased);
  // false when the key is absent.
  bool removeSessionforKey(const std::string& key);

  // Calls `visit` for each entry in ascending key order, a null entry
  // included, until it answers true; answers whether one did. `visit` must
  // not store or remove sessions.
  bool findEntry(const std::function<bool(const std::string& key,
                                          Session* session)>& visit) const;

 private:
  SessionManager() = default;
  ~SessionManager() = default;

  static SessionManager* instance_;

  std::map<std::string, Session*> sessions_;
};

#endif  // KELVU_FRAMEWORK_SESSION_MANAGER_H_
