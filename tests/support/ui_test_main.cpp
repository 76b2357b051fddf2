// Entry point of the window tests: the crash guard, plus the application object that every
// window belongs to.
#include <gtest/gtest.h>

#include "tests/support/crash_guard.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    qvtest::InstallCrashGuard();
    testing::InitGoogleTest(&argc, argv);
    qv::Application.SetTitle("Quorvane ver 3");
    qv::Application.Initialize();
    return RUN_ALL_TESTS();
}
