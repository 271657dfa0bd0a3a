// Marks for the constant-time check's build (KAVRIN_CT_CHECK, scripts/ct-check.sh):
// a value computed from a secret that is public by design, with the reason,
// and the stretches of code that branch on plaintext by their nature. In
// every other build the marks are empty and generate no code.
#pragma once

#if defined(KAVRIN_CT_CHECK)
#include "ct/ct_marks.h"
#define KAVRIN_DECLASSIFY(value, reason) ::ct::declassify(&(value), sizeof(value), reason)
#define KAVRIN_PLAINTEXT_CHECKS_BEGIN() ::ct::plaintextChecksBegin()
#define KAVRIN_PLAINTEXT_CHECKS_END() ::ct::plaintextChecksEnd()
#else
#define KAVRIN_DECLASSIFY(value, reason) static_cast<void>(0)
#define KAVRIN_PLAINTEXT_CHECKS_BEGIN() static_cast<void>(0)
#define KAVRIN_PLAINTEXT_CHECKS_END() static_cast<void>(0)
#endif
