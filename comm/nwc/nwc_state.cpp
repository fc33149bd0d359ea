/*
 * Keeps the module mutex and state as function-local statics built on first use, and the last
 * error per thread; ModuleLock holds the mutex while it lives.
 */
#include "comm/nwc/nwc_state.h"

namespace qvr::comm::nwc {
namespace {

std::mutex &moduleMutex()
{
    static std::mutex mutex;
    return mutex;
}

ModuleState &moduleState()
{
    static ModuleState state;
    return state;
}

} // namespace

int &lastError()
{
    thread_local int error = 0;
    return error;
}

ModuleLock::ModuleLock() : guard_(moduleMutex()) {}

ModuleState &ModuleLock::state()
{
    return moduleState();
}

} // namespace qvr::comm::nwc
