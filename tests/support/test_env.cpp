/*
 * Sets up and queries the test environment: the QVR_ROOT folder that tests write in, fresh folders
 * under it, whether every network interface is loopback, and loopback addresses that differ by
 * process and by call.
 */
#include "tests/support/test_env.h"

#include <atomic>
#include <cstdlib>
#include <net/if.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::test {

int runAllTestsInOwnRoot()
{
    fs::path madeRoot;
    const char *given = std::getenv("QVR_ROOT");
    if (!given || !*given) {
        std::string templ = (fs::temp_directory_path() / "qvr-test-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return 2;
        madeRoot = templ;
        setenv("QVR_ROOT", templ.c_str(), 1);
    }
    // The overwrite flag 0 keeps a broadcast address that is already set.
    setenv("QVR_BROADCAST_ADDR", "127.255.255.254", 0);
    int rc = RUN_ALL_TESTS();
    // Only a root made here is removed, and not when QVR_KEEP_TEST_ROOT is set.
    if (!madeRoot.empty() && !std::getenv("QVR_KEEP_TEST_ROOT")) {
        std::error_code ec;
        fs::remove_all(madeRoot, ec);
    }
    return rc;
}

fs::path root()
{
    const char *r = std::getenv("QVR_ROOT");
    return r ? fs::path(r) : fs::path();
}

fs::path freshDir(const std::string &name)
{
    static std::atomic<int> counter{0};
    fs::path dir = root() / ("t" + std::to_string(counter++) + "-" + name);
    // The counter restarts at 0 in each process, so a shared root may already hold this folder,
    // which is why it is emptied first. With QVR_ROOT unset, the path is relative.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool inPrivateNetwork()
{
    struct if_nameindex *names = if_nameindex();
    if (!names)
        return false;
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    // True only when the socket opened and every listed interface has the loopback flag; the first
    // failure ends the loop.
    bool onlyLoopback = sock >= 0;
    for (struct if_nameindex *n = names; onlyLoopback && n->if_index != 0; ++n) {
        struct ifreq req {};
        std::string_view name(n->if_name);
        name.copy(req.ifr_name, IFNAMSIZ - 1);
        if (::ioctl(sock, SIOCGIFFLAGS, &req) != 0 || !(req.ifr_flags & IFF_LOOPBACK))
            onlyLoopback = false;
    }
    if (sock >= 0)
        ::close(sock);
    if_freenameindex(names);
    return onlyLoopback;
}

std::string uniqueLoopbackAddress()
{
    static std::atomic<unsigned> counter{0};
    unsigned pid = static_cast<unsigned>(::getpid());
    unsigned n = counter++;
    // Each part stays within 1 to 250, and c repeats after 250 calls. For pid 12345 and the first
    // call: a = 1 + 49 % 250 = 50, b = 95 + 1 = 96, c = 1, which gives 127.50.96.1.
    unsigned a = 1 + (pid / 250) % 250;
    unsigned b = pid % 250 + 1;
    unsigned c = 1 + n % 250;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

} // namespace qvr::test
