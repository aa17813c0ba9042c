#ifndef KELVU_TESTS_SUPPORT_SYSCALL_FILTER_H_
#define KELVU_TESTS_SUPPORT_SYSCALL_FILTER_H_

namespace kelvu::test {

// Makes the system call `number` (of this process's architecture) fail
// with errno `error` in the calling process and in the children it starts
// from then on, as an older kernel (ENOSYS) or a container's seccomp
// profile (EPERM) answers it; every other call runs as before. The filter
// cannot be removed, so call it in a forked child (run_as.h). False when
// the kernel refuses the filter.
bool FailSystemCall(long number, int error);

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_SYSCALL_FILTER_H_
