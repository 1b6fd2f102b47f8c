// TOLVANE_ASSERT(cond) states an invariant. Checked when TOLVANE_DEBUG is
// defined (the fuzzer, the sanitizer builds and the method table), free
// otherwise.

#ifndef TOLVANE_PRIVATE_DEBUG_H
#define TOLVANE_PRIVATE_DEBUG_H

#ifdef TOLVANE_DEBUG
#include <cstdio>
#include <cstdlib>
#define TOLVANE_ASSERT(cond)                                              \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__,     \
                   __LINE__, #cond);                                      \
      std::abort();                                                       \
    }                                                                     \
  } while (0)
#else
#define TOLVANE_ASSERT(cond) ((void)0)
#endif

#endif  // TOLVANE_PRIVATE_DEBUG_H
