// Random sequences of adds, installs, uninstalls and removals among a few
// payloads that declare upgrades of and conflicts with each other, in both
// payload stores: no write ever leaves a payload recorded as replaced by
// itself.

#include <ostream>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

// Up to 2000 * 60 = 120000 steps for a store, with the records read after each one.
constexpr int kRounds = 2000;
constexpr int kStepsPerRound = 60;
// So few names make it likely that the random upgrades form chains and cycles among the same
// payloads.
const char* const kPayloads[] = {"A", "B", "C", "D"};
const char* const kCollections[] = {"K", "L"};

using Random = std::mt19937;

// The distribution includes both ends, hence count - 1. The count must be at least 1, as 0 would
// wrap round to the largest size.
const char* Pick(Random& random, const char* const* ids, size_t count) {
  return ids[std::uniform_int_distribution<size_t>(0, count - 1)(random)];
}
const char* AnyPayload(Random& random) { return Pick(random, kPayloads, std::size(kPayloads)); }
const char* AnyCollection(Random& random) {
  return Pick(random, kCollections, std::size(kCollections));
}

// One store's writers, each given its random choices; every one answers a
// result code.
struct Store {
  // Becomes part of the test's name through StoreName, so it may hold only letters, digits and
  // underscores.
  const char* name;
  int (*open)(PembSession**);
  int (*rollback)(PembSession*);
  int (*close)(PembSession*);
  int (*readUpgrades)(PembSession*, const char***);
  // The round's start: the collections, where the store has them.
  int (*start)(PembSession*);
  // A store may draw further choices from the generator, so the same round can take different
  // paths in the two stores.
  int (*add)(PembSession*, Random&, const char* payload, const char** conflicts,
             const char** upgrades);
  int (*setState)(PembSession*, Random&, const char* payload, int state);
  int (*remove)(PembSession*, Random&, const char* payload);
};

// GoogleTest finds this by its name and prints the store's name instead of the bytes of the
// struct.
void PrintTo(const Store& store, std::ostream* out) { *out << store.name; }

const Store kStores[] = {
    {"PayloadAndCollectionStore", pembOpenSession, pembSessionRollback, pembCloseSession,
     pembGetUpgradedPayloadsKeysAndValues,
     [](PembSession* session) -> int {
       // Needed at each round, since the rollback takes the collections away again. The test of
       // the code relies on PEMB_OK being zero.
       for (const char* collection : kCollections) {
         if (int code = pembAddCollection(session, collection, "A")) return code;
       }
       return PEMB_OK;
     },
     [](PembSession* session, Random& random, const char* payload, const char** conflicts,
        const char** upgrades) {
       return pembAddPayload(session, AnyCollection(random), payload, "f", "n", "1", "s",
                             conflicts, upgrades);
     },
     [](PembSession* session, Random& random, const char* payload, int state) {
       return pembSetInstallState(session, AnyCollection(random), payload, state);
     },
     [](PembSession* session, Random& random, const char* payload) {
       // Half of the removals take the payload itself. The others remove a collection and add it
       // again with the chosen payload, so later steps still find both collections.
       if (random() % 2 == 0) return pembRemovePayload(session, payload);
       const char* collection = AnyCollection(random);
       int code = pembRemoveCollection(session, collection);
       return code == PEMB_OK ? pembAddCollection(session, collection, payload) : code;
     }},
    {"PayloadDatabase", pdbOpenSession, pdbSessionRollback, pdbCloseSession,
     pdbGetUpgradedPayloadsKeysAndValues, [](PembSession*) -> int { return PEMB_OK; },
     [](PembSession* session, Random&, const char* payload, const char** conflicts,
        const char** upgrades) {
       return pdbAddPayload(session, payload, "f", "n", "1", "s", conflicts, upgrades);
     },
     [](PembSession* session, Random&, const char* payload, int state) {
       return pdbSetInstallState(session, payload, state);
     },
     [](PembSession* session, Random&, const char* payload) {
       return pdbRemovePayload(session, payload);
     }},
};

// The first record of a payload replaced by itself, as "P>P"; empty when
// there is none.
std::string SelfRecord(const Store& store, PembSession* session) {
  const char** pairs = nullptr;
  int code = store.readUpgrades(session, &pairs);
  // No records at all is a good outcome. Another code comes back as text, which the caller counts
  // as a failure like a self record.
  if (code != PEMB_OK) return code == PEMB_NOT_FOUND ? "" : "read failed: " + std::to_string(code);
  // The list is flat, key then value, so the step is 2 and a null in either place ends it.
  for (; pairs[0] != nullptr && pairs[1] != nullptr; pairs += 2) {
    if (std::string(pairs[0]) == pairs[1]) return std::string(pairs[0]) + ">" + pairs[1];
  }
  return "";
}

class UpgradeRecordsRandomTest : public ::testing::TestWithParam<Store> {};

TEST_P(UpgradeRecordsRandomTest, NoPayloadIsEverReplacedByItself) {
  const Store store = GetParam();
  // One database and one session serve the whole run; the rounds are kept apart by the rollback at
  // their end.
  TempMachine machine;
  PembSession* session = nullptr;
  ASSERT_EQ(store.open(&session), PEMB_OK);
  int failedRounds = 0;
  std::string firstFailure;
  for (int round = 0; round < kRounds; ++round) {
    // The round number is the seed, so a reported round can be run again with the same choices.
    Random random(round);
    std::string trace;
    std::string failure;
    int code = store.start(session);
    if (code != PEMB_OK) failure = "start: " + std::to_string(code);
    // Stops at the first failure, which leaves the step that caused it as the last one in the
    // trace.
    for (int step = 0; step < kStepsPerRound && failure.empty(); ++step) {
      // Every payload is added first; then adds (which may declare more),
      // installs, uninstalls and removals in the ratio 2:5:2:1.
      const bool first = step < static_cast<int>(std::size(kPayloads));
      const char* payload = first ? kPayloads[step] : AnyPayload(random);
      const int choice = first ? 0 : static_cast<int>(random() % 10);
      // The choices 0 and 1 add, 2 to 6 install, 7 and 8 uninstall, and 9 removes.
      const int kind = choice < 2 ? 0 : choice < 7 ? 1 : choice < 9 ? 2 : 3;
      if (kind == 0) {
        // The payload may draw itself here, so declared upgrades of itself are tried too. The
        // names are drawn before some are dropped below, which keeps the number of draws the same.
        const char* upgrades[] = {AnyPayload(random), AnyPayload(random), nullptr};
        const char* conflicts[] = {AnyPayload(random), nullptr};
        // A null in the second place shortens the list to one upgrade.
        if (random() % 2 == 0) upgrades[1] = nullptr;
        if (random() % 3 != 0) conflicts[0] = nullptr;
        trace += std::string(" add ") + payload;
        code = store.add(session, random, payload, conflicts, upgrades);
      } else if (kind == 3) {
        trace += std::string(" remove ") + payload;
        code = store.remove(session, random, payload);
      } else {
        const int state = kind == 1 ? PEMB_STATE_INSTALLED : PEMB_STATE_NOT_INSTALLED;
        trace += std::string(state == PEMB_STATE_INSTALLED ? " install " : " uninstall ") + payload;
        code = store.setState(session, random, payload, state);
      }
      // Refusals (a trigger's, a conflict) and missing rows are outcomes.
      if (code != PEMB_OK && code != PEMB_CONSTRAINT && code != PEMB_INSTALL_CONFLICT &&
          code != PEMB_NOT_FOUND) {
        failure = "code " + std::to_string(code);
      } else {
        // Read after refused writes as well, since a refusal must not leave a self record behind
        // either.
        failure = SelfRecord(store, session);
      }
    }
    // Counts the failed rounds but keeps the text of the first one only, as the counter is still 0
    // just once.
    if (!failure.empty() && failedRounds++ == 0) {
      firstFailure = "round " + std::to_string(round) + ":" + trace + ": " + failure;
    }
    // Also runs after a failed round, so the next one starts from an empty store again.
    ASSERT_EQ(store.rollback(session), PEMB_OK);
  }
  EXPECT_EQ(failedRounds, 0) << "of " << kRounds << " rounds; first " << firstFailure;
  EXPECT_EQ(store.close(session), PEMB_OK);
}

std::string StoreName(const ::testing::TestParamInfo<Store>& store) { return store.param.name; }

INSTANTIATE_TEST_SUITE_P(PayloadStores, UpgradeRecordsRandomTest, ::testing::ValuesIn(kStores),
                         StoreName);

}  // namespace
}  // namespace kelvu::test
