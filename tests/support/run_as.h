#ifndef KELVU_TESTS_SUPPORT_RUN_AS_H_
#define KELVU_TESTS_SUPPORT_RUN_AS_H_

#include <sys/types.h>

#include <functional>
#include <vector>

namespace kelvu::test {

// The unprivileged user and group ("nobody" and "nogroup" on Debian).
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// Makes this process `uid`, with the group of the same number and no other
// groups, for good; nothing changes for 0. False when the switch is refused.
bool BecomeUser(uid_t uid);

// Runs `body` in a forked child. When this process is root, the child first
// drops to kUnprivilegedUid/kUnprivilegedGid for good. Answers the child's
// exit status (the value `body` returned), or 128 + the signal that ended it.
// The child leaves with _exit, so no test-framework state is flushed twice.
int RunInChild(const std::function<int()>& body, bool drop_privileges = true);

// Runs `body(i)` for i = 0 .. count-1, each in a forked child that keeps
// this process's user, all at the same moment: every child first runs
// `prepare` (when given), then waits until all of them are forked. Answers
// the children's exit statuses in the order of i, each as RunInChild does
// (-1 for a child that could not be forked).
std::vector<int> RunInChildrenAtOnce(int count, const std::function<int(int index)>& body,
                                     const std::function<void()>& prepare = {});

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_RUN_AS_H_
