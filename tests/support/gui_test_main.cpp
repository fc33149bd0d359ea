// Entry point of the widget tests: the test root of every test program, and one application object
// on the main thread (the user-interface thread). Listing the tests needs no application object.
#include <cstring>
#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "tests/support/thread_checker_suppressions.h"

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    std::unique_ptr<QApplication> app;
    if (!listing)
        app = std::make_unique<QApplication>(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return qvr::test::runAllTestsInOwnRoot();
}
