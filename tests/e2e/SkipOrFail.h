#pragma once

// What an end-to-end test does when pcscd with the virtual reader is not
// there for it: a developer's machine without pcscd skips the test, while a
// CI run (CI=true) fails it, so that a run which never reached the card is
// not taken for a passing one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace E2e {

inline bool EndToEndRequired()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

} // namespace E2e

// Ends the current test function for `reason`: a failure under CI=true, a skip elsewhere.
#define E2E_SKIP_OR_FAIL(reason)                                                                   \
    do {                                                                                           \
        if (::E2e::EndToEndRequired())                                                             \
            FAIL() << (reason) << " (CI=true: the end-to-end tests must run)";                     \
        GTEST_SKIP() << (reason);                                                                  \
    } while (0)
