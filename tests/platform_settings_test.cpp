// Machine folders under QVR_ROOT and the settings lookup order: environment, settings file, default.
#include "platform/folders.h"
#include "platform/private_profile.h"
#include "platform/settings.h"
#include "tests/support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace qvr::platform;

TEST(Folders, AreRebasedUnderTheTestRoot)
{
    fs::path root = qvr::test::root();
    ASSERT_FALSE(root.empty());
    // Each machine folder is a fixed relative path under the test root.
    EXPECT_EQ(allUsersDataDir(), root / "var/lib");
    EXPECT_EQ(userDataDir(), root / "home/.local/share");
    EXPECT_EQ(runtimeDir(), root / "run");
}

TEST(Folders, EnsureDirCreatesParentsOwnerWritableOnly)
{
    ::umask(0);
    fs::path dir = qvr::test::freshDir("mk") / "a/b/c";
    ASSERT_TRUE(ensureDir(dir));
    // Three parent_path steps from a/b/c lead back to the fresh folder, so the loop checks c, b
    // and a.
    for (fs::path p = dir; p != dir.parent_path().parent_path().parent_path(); p = p.parent_path()) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << p;
    }
    EXPECT_TRUE(ensureDir(dir)) << "an existing folder is accepted";
    ::umask(022);
}

// With umask 022, mkdir alone cannot give group write. The 02775 results therefore show that
// ensureDir adds group write only when the parent is both set-group-id and group-writable.
// ownerOnly drops group and other access but keeps the inherited bit.
TEST(Folders, EnsureDirSharesFoldersMadeInAGroupSharedFolder)
{
    struct Case {
        const char *name;
        mode_t parentMode;
        bool ownerOnly;
        mode_t expected; // of each folder made below the parent
    };
    // The kernel passes the set-group-id bit on to every folder made in such a folder.
    const Case cases[] = {
        {"group-writable set-group-id parent", 02775, false, 02775},
        {"set-group-id parent the group cannot write", 02755, false, 02755},
        {"group-writable parent without set-group-id", 0775, false, 0755},
        {"owner-only folder in a shared parent", 02775, true, 02700},
    };
    ::umask(022);
    for (const Case &c : cases) {
        fs::path parent = qvr::test::freshDir("shared");
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0) << c.name;
        ASSERT_TRUE(ensureDir(parent / "a/b", c.ownerOnly)) << c.name;
        for (fs::path p : {parent / "a", parent / "a/b"}) {
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name << ": " << p;
        }
    }
}

TEST(Folders, EnsureDirFailsBelowAFile)
{
    fs::path dir = qvr::test::freshDir("file");
    std::ofstream(dir / "plain") << "x";
    // A regular file in the path makes creation fail instead of throwing.
    EXPECT_FALSE(ensureDir(dir / "plain" / "sub"));
}

TEST(Settings, EnvironmentWinsOverFileWhichWinsOverDefault)
{
    ::unsetenv("QVR_NET_DATA_PORT");
    ::unsetenv("QVR_SNMP_COMMUNITY");
    ::unsetenv("QVR_BROADCAST_ADDR");
    // fs::remove returns false rather than throwing when the file is absent, so every value starts
    // from its default.
    fs::remove(settingsFile());
    EXPECT_EQ(netDataPort(), 9100);
    EXPECT_EQ(snmpCommunity(), "dirir");
    EXPECT_EQ(broadcastAddress(), "255.255.255.255");

    // The settings file's folder may not exist yet under a fresh root.
    ASSERT_TRUE(ensureDir(settingsFile().parent_path()));
    ProfileFile file;
    file.set("Settings", "QVR_NET_DATA_PORT", "9200");
    file.set("Settings", "QVR_BROADCAST_ADDR", "127.9.9.255");
    ASSERT_TRUE(file.saveAtomic(settingsFile()));
    EXPECT_EQ(netDataPort(), 9200);
    EXPECT_EQ(broadcastAddress(), "127.9.9.255");

    ::setenv("QVR_NET_DATA_PORT", "9300", 1);
    EXPECT_EQ(netDataPort(), 9300);
    ::setenv("QVR_NET_DATA_PORT", "70000", 1);
    // The settings file still says 9200, so an invalid environment value falls back to the
    // default, not to the file.
    EXPECT_EQ(netDataPort(), 9100) << "an out-of-range port falls back to the default";
    ::unsetenv("QVR_NET_DATA_PORT");
    ::setenv("QVR_BROADCAST_ADDR", "127.255.255.254", 1);
    fs::remove(settingsFile());
}
