#ifndef KELVUNATIVE_EXPORT_H_
#define KELVUNATIVE_EXPORT_H_

// The library is built with hidden visibility; only what carries KELVU_EXPORT
// is part of its interface.
#define KELVU_EXPORT __attribute__((visibility("default")))

#endif  // KELVUNATIVE_EXPORT_H_
