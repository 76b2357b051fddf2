// Test entry point.
#include <gtest/gtest.h>

#include "tests/support/crash_guard.h"

// The guard goes in before flag parsing, so a later crash ends the process non-zero.
int main(int argc, char** argv) {
    qvtest::InstallCrashGuard();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
