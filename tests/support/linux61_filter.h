#ifndef KELVU_TESTS_SUPPORT_LINUX61_FILTER_H_
#define KELVU_TESTS_SUPPORT_LINUX61_FILTER_H_

namespace kelvu::test {

// The first system call number that Linux 6.1 lacks (cachestat, 6.5); on
// x86_64 and i386 every later call has a higher number.
constexpr unsigned kFirstCallAfterLinux61 = 451;

// Makes every system call numbered kFirstCallAfterLinux61 or higher fail
// with ENOSYS in this process and every process it starts, on x86_64 and
// i386, as on a Linux 6.1 kernel. Root keeps the power to gain privileges by
// exec; any other user loses it (the kernel's rule for filters). False, with
// errno, when the filter cannot be installed.
bool InstallLinux61Filter();

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_LINUX61_FILTER_H_
