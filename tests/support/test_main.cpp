// Test entry point: every test process runs against its own machine root, so no test touches the
// real machine folders, and broadcasts stay on loopback unless a test names its own address.
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "tests/support/thread_checker_suppressions.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return qvr::test::runAllTestsInOwnRoot();
}
