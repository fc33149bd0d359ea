/*
 * Runs qvrsim from the program folder and sends its standard output, and optionally its standard
 * error, into one pipe; the object keeps the read end. line() reads the pipe in chunks into a
 * buffer and splits off whole lines, and linesThrough and waitReady are built on it. The
 * destructor kills and reaps the process unless wait() has already reaped it.
 */
#include "tests/support/qvrsim_process.h"

#include "platform/folders.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qvr::test {

QvrsimProcess::QvrsimProcess(const std::vector<std::string> &args, bool withErrors)
{
    int out[2];
    // When the pipe cannot be made, pid_ and out_ stay -1, so line() returns nothing and wait()
    // returns -1.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    std::string path = (platform::programDir() / "qvrsim").string();
    // Copies of the arguments give the writable char pointers that argv needs.
    std::vector<std::string> copies(args);
    std::vector<char *> argv{path.data()};
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    // After the spawn the parent closes its write end, so once the child's copies close too,
    // read() returns 0 and line() reports the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
}

QvrsimProcess::~QvrsimProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::optional<std::string> QvrsimProcess::line(const platform::Deadline &until)
{
    while (true) {
        if (std::size_t end = buffered_.find('\n'); end != std::string::npos) {
            std::string text = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return text;
        }
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || ::poll(&p, 1, until.remainingMs()) <= 0)
            return std::nullopt;
        char chunk[512];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        // At the end of output this returns nothing, so a last line without a newline is never
        // returned.
        if (n <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> QvrsimProcess::linesThrough(const std::string &prefix, const platform::Deadline &until)
{
    std::vector<std::string> lines;
    while (std::optional<std::string> next = line(until)) {
        lines.push_back(std::move(*next));
        if (lines.back().rfind(prefix, 0) == 0)
            break;
    }
    return lines;
}

bool QvrsimProcess::waitReady(const platform::Deadline &until)
{
    std::vector<std::string> lines = linesThrough("qvrsim ready", until);
    return !lines.empty() && lines.back().rfind("qvrsim ready", 0) == 0;
}

void QvrsimProcess::signal(int number)
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

int QvrsimProcess::wait()
{
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
        return -1;
    // Cleared once the process is reaped, so the destructor does not kill it or wait for it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qvr::test
