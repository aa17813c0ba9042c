// Giving back the blocks that a pool handed out within a scope.

#include <string>
#include <vector>

#include "datastore/pool.h"
#include "gtest/gtest.h"

namespace kelvu::datastore {
namespace {

// Small and large blocks (a large one gets a chunk of its own).
std::vector<char*> CopyTexts(PembiPool& pool, const std::string& prefix, int count) {
  std::vector<char*> texts;
  for (int i = 0; i < count; ++i) {
    std::string text = prefix + std::to_string(i) + std::string(i % 5 == 0 ? 70000 : 10, '.');
    texts.push_back(pool.copyText(text.data(), text.size()));
  }
  return texts;
}

void ExpectTexts(const std::vector<char*>& texts, const std::string& prefix) {
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_NE(texts[i], nullptr);
    EXPECT_EQ(texts[i], prefix + std::to_string(i) +
                            std::string(i % 5 == 0 ? 70000 : 10, '.'));
  }
}

TEST(PoolScopeTest, BlocksFromBeforeTheScopeStayAndItsOwnSpaceIsReused) {
  PembiPool pool;
  const std::vector<char*> before = CopyTexts(pool, "before-", 50);
  char* first = nullptr;
  {
    PembiPoolScope outer(&pool);
    first = pool.copyText("x", 1);
    {
      PembiPoolScope inner(&pool);
      ExpectTexts(CopyTexts(pool, "inner-", 200), "inner-");
    }
    ExpectTexts(CopyTexts(pool, "outer-", 200), "outer-");
    ExpectTexts(before, "before-");
  }
  ExpectTexts(before, "before-");
  // What the scope took is free again: the next block takes its place.
  EXPECT_EQ(pool.copyText("y", 1), first);
  ExpectTexts(CopyTexts(pool, "after-", 200), "after-");
}

TEST(PoolScopeTest, ScopeOfAnEmptyPoolOrOfNoPool) {
  PembiPool pool;
  {
    PembiPoolScope scope(&pool);
    ExpectTexts(CopyTexts(pool, "t-", 100), "t-");
  }
  ExpectTexts(CopyTexts(pool, "u-", 100), "u-");
  PembiPoolScope none(nullptr);
}

}  // namespace
}  // namespace kelvu::datastore
