#pragma once

#include <gtest/gtest.h>

#include <cstdio>

namespace velmar::testing {

// Whether this is a build with AddressSanitizer in every program (VELMAR_SANITIZE=address).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

// How many times the usual a bound on elapsed time allows: the sanitizer's checks make our
// code two to three times slower.
inline constexpr int sanitizerTimeFactor = underAddressSanitizer ? 4 : 1;

// Whether a bound on a process's resident memory means anything in this build: under the
// sanitizer its shadow memory, the guard zones around every block and the quarantine of freed
// blocks are resident too. Says so in the test's output when not; the rest of the test runs.
inline bool residentMemoryBoundsApply() {
    if (!underAddressSanitizer) return true;
    std::printf("resident memory bound not checked under AddressSanitizer (its shadow memory, guard zones "
                "and quarantine are resident too)\n");
    return false;
}

}  // namespace velmar::testing

// Skips the test in a sanitizer build only, printing why: for what the sanitizer itself
// replaces (the C library's heap by its own allocator). Every other build runs the test.
#define VELMAR_SKIP_UNDER_ADDRESS_SANITIZER(reason)                                             \
    do {                                                                                        \
        if (::velmar::testing::underAddressSanitizer)                                           \
            GTEST_SKIP() << "not run under AddressSanitizer: " << (reason);                     \
    } while (false)
