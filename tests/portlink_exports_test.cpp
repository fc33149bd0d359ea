// libPortLink.so as the main program uses it: loaded by absolute path from the program folder,
// its one object reached through "Initalize".
#include "comm/public/iportlink.h"
#include "platform/folders.h"
#include "tests/portlink_test_support.h"
#include "tests/support/test_env.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>

#include <gtest/gtest.h>

using namespace qvr::comm;

// Loads the library the way the program does, then checks four things in turn. Initalize returns
// one pointer, and it still returns that pointer after Release. The two last-open-error functions
// report nothing before any failure. A failed open fills both the error text and the errno value.
TEST(Exports, InitalizeGivesTheOneWorkingObjectAndTheLastOpenErrorTellsWhy)
{
    void *library = dlopen((qvr::platform::programDir() / "libPortLink.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto initalize = reinterpret_cast<IPortLink *(*)()>(dlsym(library, "Initalize"));
    auto release = reinterpret_cast<void (*)()>(dlsym(library, "Release"));
    auto lastOpenError = reinterpret_cast<int (*)(char *, int)>(dlsym(library, "PortLinkLastOpenError"));
    auto lastOpenErrorNumber = reinterpret_cast<int (*)()>(dlsym(library, "PortLinkLastOpenErrorNumber"));
    // All four exports must resolve by name; a missing one would leave a null function pointer to
    // call.
    ASSERT_TRUE(initalize && release && lastOpenError && lastOpenErrorNumber);

    IPortLink *link = initalize();
    ASSERT_NE(link, nullptr);
    // A second call returns the same object, and Release does not stop Initalize from returning it
    // again.
    EXPECT_EQ(initalize(), link);
    release();
    EXPECT_EQ(initalize(), link);
    EXPECT_EQ(lastOpenError(nullptr, 0), 0); // nothing failed yet
    EXPECT_EQ(lastOpenErrorNumber(), 0);

    // COM7 is linked to a node name in a fresh folder where no such node exists, so opening it
    // fails with ENOENT.
    qvr::test::linkDosDevice("COM7", qvr::test::freshDir("nodes") / "ttyNOTHERE");
    const PortRecord port = qvr::test::serialPort("COM7");
    ASSERT_EQ(link->SelectPort(&port), PL_OK);
    EXPECT_EQ(link->Open(false), PL_ERR_OPEN);
    char text[512] = {};
    // The return value is the full length of the text, equal to strlen of what was written here.
    const int length = lastOpenError(text, sizeof text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
    EXPECT_NE(std::string(text).find("ttyNOTHERE"), std::string::npos) << text;
    EXPECT_EQ(lastOpenErrorNumber(), ENOENT) << "the cause, whatever language the text is in";
    // Filled with 'x' and no terminator, so the comparison below shows that a 4-byte buffer gets 3
    // characters and a terminator while the call still returns the full length.
    char cut[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(lastOpenError(cut, sizeof cut), length);
    EXPECT_EQ(std::string(cut), std::string(text, 3));
    EXPECT_EQ(link->Shutdown(), PL_OK);
}
