// Markings for the constant-time check (scripts/ct-check.sh), in the terms of
// valgrind's memcheck: a secret is marked undefined, so that memcheck reports
// every conditional jump and every memory address computed from it; a value
// that is public by design is marked defined again (declassified), each time
// with the one-line reason why it may be known.
//
// Only the check's build includes this (KAVRIN_CT_CHECK, through
// zorerid/declassify.h); no shipped object holds any of it.
#pragma once

#include <valgrind/memcheck.h>

#include <cstddef>

namespace ct {

// Set by the harness: false for the run with nothing marked, true for the
// report of the plaintext checks (their errors then count).
inline bool marking = true;
inline bool reportPlaintextChecks = false;

inline void secret(const void* p, std::size_t n) {
  if (marking) VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}

// reason: why the value is public; it is for the reader of the call site.
inline void declassify(const void* p, std::size_t n, const char* reason) {
  (void)reason;
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

// Checks that branch on plaintext by their nature (is it UTF-8 text, which
// characters are controls): the gate runs them with error reporting off, the
// report run with it on.
inline void plaintextChecksBegin() {
  if (!reportPlaintextChecks) VALGRIND_DISABLE_ERROR_REPORTING;
}
inline void plaintextChecksEnd() {
  if (!reportPlaintextChecks) VALGRIND_ENABLE_ERROR_REPORTING;
}

}  // namespace ct
