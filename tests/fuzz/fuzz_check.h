#ifndef KELVU_TESTS_FUZZ_FUZZ_CHECK_H_
#define KELVU_TESTS_FUZZ_FUZZ_CHECK_H_

#include <stdio.h>
#include <stdlib.h>

// A property of the fuzz target: when it does not hold, the input is a
// finding. Prints what failed and aborts, which the fuzzer reports as a
// crash and saves the input of.
#define KELVU_FUZZ_CHECK(condition)                                            \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

#endif  // KELVU_TESTS_FUZZ_FUZZ_CHECK_H_
