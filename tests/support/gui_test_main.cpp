// Entry point of the widget tests: the test root of every test program, and one application object
// on the main thread (the user-interface thread). Listing the tests needs no application object.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define QVR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVR_THREAD_SANITIZER 1
#endif
#endif

#ifdef QVR_THREAD_SANITIZER
/* The system's Qt libraries are not built with the thread checker, so the hand-overs inside them
 * (thread pools used for painting and image scaling, queued calls, their own atomics) are invisible
 * to it and read as races: reports whose stacks pass through Qt are dropped. The program's own
 * hand-overs to and from the user-interface thread use standard library primitives and stay
 * checked. */
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}
#endif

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
