// The program's platform stand-ins on real files, sockets and processes: the per-model instance
// lock and its socket, the administrator rule, and the stopper program with its stop pipe.
#include "platform/administrator.h"
#include "platform/deadline.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/stop_pipe.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace qvr::platform {
namespace {

namespace fs = std::filesystem;

// Polls every 5 ms for at most 10 s; the condition is checked at least once, and false means it
// still did not hold once the deadline had passed.
bool eventually(const std::function<bool()> &condition)
{
    const Deadline until = Deadline::afterMs(10000);
    while (!condition()) {
        if (until.expired())
            return false;
        Deadline::afterMs(5).sleep();
    }
    return true;
}

/* The process's exit status once it has ended, -1 when it did not end in time or not normally. */
int exitStatus(pid_t pid)
{
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended, reaping it
    // and filling status; an end by a signal also gives -1.
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only for a child of this process that still runs; when the child has ended this call reaps
// it, so a later exitStatus on that pid waits out its 10 s and returns -1.
bool stillRunning(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Characters outside the kept set each become '_' (the two UTF-8 bytes of ä give "__"), a name
// that is empty or ".." becomes "_", and 100 characters are cut to 64.
TEST(InstanceFileName, KeepsPortableCharactersOnly)
{
    const struct {
        std::string model, expected;
    } cases[] = {
        {"QV-R70", "QV-R70"},
        {"QV R70/../x", "QV_R70_.._x"},
        {"", "_"},
        {"..", "_"},
        {"Zähler", "Z__hler"},
        {std::string(100, 'a'), std::string(64, 'a')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(instanceFileName(c.model), c.expected) << c.model;
}

TEST(InstanceLock, OneHolderPerModelAndALaterStartReachesIt)
{
    InstanceLock first;
    ASSERT_EQ(first.acquire("QV-R70"), InstanceLock::Result::Acquired);
    // The lock is held, but until listen() runs there is no socket for a notification to reach.
    EXPECT_FALSE(notifyInstance("QV-R70")) << "nobody listens yet";
    ASSERT_GE(first.listen(), 0);

    InstanceLock second;
    EXPECT_EQ(second.acquire("QV-R70"), InstanceLock::Result::HeldElsewhere);
    EXPECT_TRUE(notifyInstance("QV-R70"));
    // The second start's notification waits on the first holder's socket until it is taken here.
    EXPECT_TRUE(first.takeNotifications());
    EXPECT_FALSE(first.takeNotifications()) << "each start is taken once";

    InstanceLock other;
    EXPECT_EQ(other.acquire("QV-R30"), InstanceLock::Result::Acquired) << "another model runs beside it";

    first.release();
    EXPECT_FALSE(fs::exists(InstanceLock::socketPath("QV-R70"))) << "the socket goes with the lock";
    EXPECT_FALSE(notifyInstance("QV-R70"));
    EXPECT_EQ(second.acquire("QV-R70"), InstanceLock::Result::Acquired) << "a released lock is free again";
    // A socket file left by a holder that was killed is replaced.
    second.release();
    std::ofstream(InstanceLock::socketPath("QV-R70")) << "stale";
    ASSERT_EQ(second.acquire("QV-R70"), InstanceLock::Result::Acquired);
    EXPECT_GE(second.listen(), 0);
    EXPECT_TRUE(notifyInstance("QV-R70"));
}

TEST(Administrator, UserZeroOrAMemberOfAnAdministratorGroup)
{
    // A user counts as administrator when its user id is 0 or any of its groups is among these
    // ids.
    const std::vector<gid_t> administrators = {27, 10};
    const struct {
        const char *name;
        uid_t user;
        std::vector<gid_t> groups;
        bool expected;
    } cases[] = {
        {"root", 0, {}, true},
        {"sudo member", 1000, {100, 27}, true},
        {"wheel member", 1000, {10}, true},
        {"plain user", 1000, {100, 1000}, false},
        {"no groups", 1000, {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isAdministratorAccount(c.user, c.groups, administrators), c.expected) << c.name;
    EXPECT_FALSE(isAdministratorAccount(1000, std::vector<gid_t>{27}, {})) << "a system without those groups";
    // Asserted only as root, since for other accounts the answer depends on this machine's groups.
    if (::geteuid() == 0) {
        EXPECT_TRUE(isAdministrator());
    }
}

class StopperTest : public ::testing::Test {
protected:
    // Stops and reaps each stopper still running, so a failed test leaves none holding the pipe
    // for the next test.
    void TearDown() override
    {
        for (pid_t pid : started_)
            if (stillRunning(pid)) {
                ::kill(pid, SIGTERM);
                exitStatus(pid);
            }
    }
    pid_t start()
    {
        const pid_t pid = startDetachedProgram(programDir() / "qvr-stopper");
        if (pid > 0)
            started_.push_back(pid);
        return pid;
    }
    std::vector<pid_t> started_;
};

TEST_F(StopperTest, TheStopRequestEndsTheStopperAndRemovesItsPipe)
{
    EXPECT_FALSE(sendStopRequest()) << "no pipe: nothing is created";
    EXPECT_FALSE(fs::exists(stopPipePath()));
    const pid_t stopper = start();
    ASSERT_GT(stopper, 0);
    // A stop request needs a reader, so the test waits until the stopper has opened the pipe.
    ASSERT_TRUE(eventually(stopPipeHasReader));
    EXPECT_EQ(::getpgid(stopper), stopper) << "a process group of its own";
    struct stat info {};
    ASSERT_EQ(::stat(stopPipePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(sendStopRequest());
    EXPECT_EQ(exitStatus(stopper), 0);
    EXPECT_FALSE(fs::exists(stopPipePath()));
    EXPECT_FALSE(sendStopRequest());
}

TEST_F(StopperTest, OtherValuesAreIgnoredAndASecondStopperLeavesTheFirstServing)
{
    const pid_t first = start();
    ASSERT_TRUE(eventually(stopPipeHasReader));
    const pid_t second = start();
    // The second stopper finds the pipe already served and ends at once with 0.
    EXPECT_EQ(exitStatus(second), 0) << "one stopper serves the pipe";
    {
        std::ofstream pipe(stopPipePath(), std::ios::binary);
        // Bytes other than what sendStopRequest writes, which the serving stopper must pass over.
        pipe.write("\x01\x02\x03\x04", 4);
    }
    EXPECT_TRUE(stillRunning(first));
    EXPECT_TRUE(sendStopRequest());
    EXPECT_EQ(exitStatus(first), 0);
}

TEST_F(StopperTest, AFileThatIsNoPipeIsLeftAlone)
{
    ensureDir(runtimeDir(), true);
    std::ofstream(stopPipePath()) << "someone's file";
    EXPECT_FALSE(sendStopRequest());
    // The stopper ends with 1 instead of replacing a regular file, and the line read back below
    // shows the file untouched.
    EXPECT_EQ(exitStatus(start()), 1) << "the stopper refuses to replace it";
    std::ifstream in(stopPipePath());
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "someone's file");
    fs::remove(stopPipePath());
}

} // namespace
} // namespace qvr::platform
