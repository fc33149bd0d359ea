/*
 * Runs a job procedure on one worker thread at lowered priority. The result goes into exitCode_
 * and the end into ended_, which hasEnded reads without blocking. join and the destructor both
 * wait for the thread.
 */
#include "app/shell/wait_job.h"

#include "platform/thread_priority.h"

#include <system_error>

namespace qvr::shell {

JobThread::~JobThread()
{
    if (worker_.joinable())
        worker_.join();
}

bool JobThread::start(Procedure procedure, void *param)
{
    if (worker_.joinable() || !procedure)
        return false;
    ended_.store(false, std::memory_order_release);
    exitCode_ = -24;
    try {
        worker_ = std::thread([this, procedure, param] {
            platform::lowerCurrentThreadPriority();
            exitCode_ = procedure(param);
            // ended_ is stored after exitCode_ with release order, so a reader whose acquire load
            // sees true also sees the result.
            ended_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

int JobThread::join()
{
    if (!worker_.joinable())
        return -24;
    worker_.join();
    return exitCode_;
}

} // namespace qvr::shell
