// What every test program relies on: its own machine root, loopback-only networking.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace qvr::test {

/* Runs every test of the process against its own machine root (a fresh temporary folder, removed
 * afterwards unless QVR_KEEP_TEST_ROOT is set, unless the caller set QVR_ROOT), with broadcasts on
 * loopback unless the caller named an address; the process's exit status. */
int runAllTestsInOwnRoot();

/* The QVR_ROOT of this test process (a fresh temporary folder unless the caller set one). */
std::filesystem::path root();

/* A fresh, empty folder below the root. */
std::filesystem::path freshDir(const std::string &name);

/* True when every network interface of this process's network namespace is a loopback one,
 * so nothing a test sends can leave the machine. */
bool inPrivateNetwork();

/* A loopback address (127.A.B.C) no other test process running at the same time uses. */
std::string uniqueLoopbackAddress();

} // namespace qvr::test

/* Socket tests start with this: they run only inside a private network namespace. */
#define QVR_REQUIRE_PRIVATE_NETWORK()                                                                  \
    ASSERT_TRUE(::qvr::test::inPrivateNetwork())                                                       \
        << "socket tests run only inside a private network namespace (unshare -n, lo up); "            \
           "use scripts/test.sh"
