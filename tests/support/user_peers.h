#ifndef KELVU_TESTS_SUPPORT_USER_PEERS_H_
#define KELVU_TESTS_SUPPORT_USER_PEERS_H_

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <numeric>
#include <vector>

#include "tests/support/run_as.h"

// Processes of several users side by side: a root process beside processes
// of the console user and of other users, as on a machine with a root host.
namespace kelvu::test {

// Another local user than the unprivileged one, with no account: a stranger
// to the console user.
constexpr uid_t kStrangerUid = 65533;

// RunInChildrenAtOnce, where child i first becomes users[i] (126 when that
// is refused).
inline std::vector<int> RunAsUsersAtOnce(const std::vector<uid_t>& users,
                                         const std::function<int(int index)>& body) {
  return RunInChildrenAtOnce(static_cast<int>(users.size()), [&](int i) {
    return BecomeUser(users[static_cast<size_t>(i)]) ? body(i) : 126;
  });
}

// Counters that forked children write and the parent reads after they end:
// one int per child, in memory shared across fork.
class SharedCounters {
 public:
  explicit SharedCounters(size_t count) : count_(count) {
    void* memory =
        mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    values_ = memory == MAP_FAILED ? nullptr : static_cast<int*>(memory);
  }
  ~SharedCounters() {
    if (values_ != nullptr) munmap(values_, Bytes());
  }
  SharedCounters(const SharedCounters&) = delete;
  SharedCounters& operator=(const SharedCounters&) = delete;

  bool ok() const { return values_ != nullptr; }
  int& operator[](size_t index) { return values_[index]; }
  int Sum() const { return std::accumulate(values_, values_ + count_, 0); }

 private:
  size_t Bytes() const { return count_ * sizeof(int); }

  size_t count_;
  int* values_;
};

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_USER_PEERS_H_
