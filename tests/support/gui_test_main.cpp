// Entry point of the widget tests: the test root of every test program, and one application object
// on the main thread (the user-interface thread). Listing the tests needs no application object.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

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
    std::filesystem::path madeRoot;
    const char *given = std::getenv("QVR_ROOT");
    if (!given || !*given) {
        std::string templ = (std::filesystem::temp_directory_path() / "qvr-test-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return 2;
        madeRoot = templ;
        setenv("QVR_ROOT", templ.c_str(), 1);
    }
    int rc = RUN_ALL_TESTS();
    if (!madeRoot.empty() && !std::getenv("QVR_KEEP_TEST_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(madeRoot, ec);
    }
    return rc;
}
