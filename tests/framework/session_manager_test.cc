/*
 * Exercises the registry that maps exact key strings to Session pointers, reached through one
 * shared instance. The sessions used here count their destructions, which shows who owns them: a
 * successful store lets a later removal destroy the session, while a refused store or a finalize
 * leaves it alone. Each test gets the instance when its fixture is built and gives it up in
 * TearDown, so no entries pass from one test to the next.
 */
#include "framework/session_manager.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/framework/log_capture.h"

namespace {

// A session that counts its destructions.
class CountedSession : public Session {
 public:
  CountedSession(const std::string& key, int* destroyed)
      : Session(key), destroyed_(destroyed) {}
  // The counter belongs to the fixture, so it outlives sessions on a test's stack; those add to it
  // only when the body ends, after the checks.
  ~CountedSession() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

class SessionManagerTest : public kelvu::test::LoggedTest {
 protected:
  // Finalizing destroys no session, so a test that stores one from the heap must remove it itself.
  // The result is ignored because a test may have finalized already.
  void TearDown() override { SessionManager::finalize(); }

  SessionManager* registry_ = SessionManager::getInstance();
  int destroyed_ = 0;
};

TEST_F(SessionManagerTest, StoreFindAndRemove) {
  // On the heap because removeSessionforKey destroys what it removes.
  auto* session = new CountedSession("Key-1", &destroyed_);
  EXPECT_EQ(session->sessionKey, "Key-1");
  ASSERT_TRUE(registry_->storeNewSessionForKey("Key-1", session));
  EXPECT_EQ(SessionManager::getInstance(), registry_);

  Session* found = nullptr;
  ASSERT_TRUE(registry_->getSessionForKey("Key-1", &found));
  EXPECT_EQ(found, session);
  // Keys are exact byte strings.
  found = nullptr;
  EXPECT_FALSE(registry_->getSessionForKey("key-1", &found));
  EXPECT_FALSE(registry_->getSessionForKey("Key-1 ", &found));
  EXPECT_EQ(found, nullptr);

  EXPECT_FALSE(registry_->removeSessionforKey("key-1"));
  EXPECT_EQ(destroyed_, 0);
  EXPECT_TRUE(registry_->removeSessionforKey("Key-1"));
  EXPECT_EQ(destroyed_, 1);
  EXPECT_FALSE(registry_->removeSessionforKey("Key-1"));
  EXPECT_FALSE(registry_->getSessionForKey("Key-1", &found));
  EXPECT_EQ(destroyed_, 1);
  // Lookups and removals that miss are silent; compare the refused store below, which logs an
  // error.
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(SessionManagerTest, SecondStoreUnderAKeyIsRefused) {
  auto* first = new CountedSession("Key", &destroyed_);
  // On the stack, since a refused store must leave it with the caller.
  CountedSession second("Key", &destroyed_);
  ASSERT_TRUE(registry_->storeNewSessionForKey("Key", first));
  EXPECT_FALSE(registry_->storeNewSessionForKey("Key", &second));

  Session* found = nullptr;
  ASSERT_TRUE(registry_->getSessionForKey("Key", &found));
  EXPECT_EQ(found, first);
  EXPECT_EQ(destroyed_, 0);
  EXPECT_EQ(TakeLog(),
            std::vector<std::string>{
                "[ERROR] KelvuNative.SessionManager - The session for key \"Key\"already exists"});
  EXPECT_TRUE(registry_->removeSessionforKey("Key"));
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(SessionManagerTest, NullEntryIsFoundAndErased) {
  ASSERT_TRUE(registry_->storeNewSessionForKey("empty", nullptr));
  // Starts as a non-null address that is never dereferenced, so the null seen afterwards must have
  // been written by the lookup. A true result therefore does not promise a usable session.
  Session* found = reinterpret_cast<Session*>(&destroyed_);
  ASSERT_TRUE(registry_->getSessionForKey("empty", &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(registry_->removeSessionforKey("empty"));
  EXPECT_FALSE(registry_->getSessionForKey("empty", &found));
}

TEST_F(SessionManagerTest, EntriesAreWalkedInAscendingKeyOrder) {
  CountedSession b("b", &destroyed_), a("a", &destroyed_), upper("B", &destroyed_);
  for (Session* session : {static_cast<Session*>(&b), static_cast<Session*>(&a),
                           static_cast<Session*>(&upper)}) {
    ASSERT_TRUE(registry_->storeNewSessionForKey(session->sessionKey, session));
  }
  ASSERT_TRUE(registry_->storeNewSessionForKey("A-null", nullptr));

  std::vector<std::string> keys;
  // Returning false asks for the next entry, so this visits them all and findEntry itself returns
  // false. Keys sort by byte value, whatever the order of storing: 'A' is 65, 'B' 66, 'a' 97 and
  // 'b' 98.
  EXPECT_FALSE(registry_->findEntry([&](const std::string& key, Session* session) {
    keys.push_back(key + (session != nullptr ? "" : " (null)"));
    return false;
  }));
  EXPECT_EQ(keys, (std::vector<std::string>{"A-null (null)", "B", "a", "b"}));

  Session* match = nullptr;
  // `match` is overwritten on each call, so ending at `upper` shows that the walk passed the null
  // entry and stopped at the first one accepted.
  EXPECT_TRUE(registry_->findEntry([&](const std::string&, Session* session) {
    match = session;
    return session != nullptr;
  }));
  EXPECT_EQ(match, &upper);
  // The sessions live on the stack here: let the registry go without them.
  EXPECT_TRUE(SessionManager::finalize());
  registry_ = nullptr;
}

TEST_F(SessionManagerTest, FinalizeForgetsEntriesWithoutDestroyingThem) {
  CountedSession session("kept", &destroyed_);
  ASSERT_TRUE(registry_->storeNewSessionForKey("kept", &session));
  EXPECT_TRUE(SessionManager::finalize());
  // False because no registry is left; the getInstance call below starts an empty one.
  EXPECT_FALSE(SessionManager::finalize());
  EXPECT_EQ(destroyed_, 0);

  Session* found = nullptr;
  EXPECT_FALSE(SessionManager::getInstance()->getSessionForKey("kept", &found));
  EXPECT_EQ(found, nullptr);
}

}  // namespace
