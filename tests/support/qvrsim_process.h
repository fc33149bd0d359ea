// The virtual display as a separate process, as a user starts it: started from the program folder,
// read line by line, signalled and waited for.
#pragma once

#include "platform/deadline.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::test {

class QvrsimProcess {
public:
    /* Starts qvrsim with the arguments; its standard output (and standard error when
     * withErrors) can be read with line(). */
    explicit QvrsimProcess(const std::vector<std::string> &args, bool withErrors = true);
    ~QvrsimProcess(); // kills the process when it still runs
    QvrsimProcess(const QvrsimProcess &) = delete;
    QvrsimProcess &operator=(const QvrsimProcess &) = delete;

    pid_t pid() const { return pid_; }

    /* The next line of output, or nothing at the end of output or the deadline. */
    std::optional<std::string> line(const platform::Deadline &until);
    /* Lines up to and including the first that starts with prefix (all of them when none does
     * before the deadline or the end of output). */
    std::vector<std::string> linesThrough(const std::string &prefix, const platform::Deadline &until);

    /* Reads output up to the "qvrsim ready" line; false when it did not come before the deadline. */
    bool waitReady(const platform::Deadline &until);

    void signal(int number);
    /* Waits for the process to end; its exit status, or -1 when it did not exit normally. */
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

} // namespace qvr::test
