#!/usr/bin/env bash
# Builds and runs every test: the gcc build (warnings are errors) and its Debian package (checked by
# lintian; the tests unpack and run it), then the clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer, which also runs each fuzz target for a few
# seconds, then the ThreadSanitizer build of the test programs whose code runs threads (label
# "threads"). Tests run inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
scripts/build.sh build -DQVR_WERROR=ON
scripts/package.sh build
scripts/in-private-network.sh ctest --test-dir build --output-on-failure -j "$jobs"

CC=clang CXX=clang++ scripts/build.sh build-asan -DQVR_WERROR=ON -DQVR_SANITIZE=ON -DQVR_FUZZ=ON -DQVR_BENCH=OFF
scripts/in-private-network.sh ctest --test-dir build-asan --output-on-failure -j "$jobs"

scripts/build.sh build-tsan -DQVR_WERROR=ON -DQVR_TSAN=ON -DQVR_BENCH=OFF -- threaded_tests
scripts/in-private-network.sh ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
