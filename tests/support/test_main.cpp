// Test entry point: every test process runs against its own machine root, so no test touches the
// real machine folders, and broadcasts stay on loopback unless a test names its own address.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/thread_checker_suppressions.h"

int main(int argc, char **argv)
{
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
    setenv("QVR_BROADCAST_ADDR", "127.255.255.254", 0);
    int rc = RUN_ALL_TESTS();
    if (!madeRoot.empty() && !std::getenv("QVR_KEEP_TEST_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(madeRoot, ec);
    }
    return rc;
}
