// What opening a connection gives: an open channel, or the library result and the reason.
#pragma once

#include "comm/rkccc/channel.h"
#include "comm/rkccc/rkcccapi.h"

#include <cstring>
#include <memory>
#include <string>

namespace qvr::rkccc {

struct OpenResult {
    int code = RKCCC_FAILED; // RKCCC_OK with a channel, else RKCCC_NO_ANSWER or RKCCC_FAILED
    std::unique_ptr<Channel> channel;
    std::string error;   // why it failed, for RKCCC_GetLastErrorText
    int systemError = 0; // the system's error number behind it, for RKCCC_GetLastErrorNumber; 0 for none

    static OpenResult opened(std::unique_ptr<Channel> channel) { return {RKCCC_OK, std::move(channel), {}, 0}; }
    static OpenResult failed(std::string why, int code = RKCCC_FAILED, int systemError = 0)
    {
        return {code, nullptr, std::move(why), systemError};
    }
};

/* "cannot open PATH: strerror(error)", with the error number. */
inline OpenResult cannotOpen(const std::string &path, int error)
{
    return OpenResult::failed("cannot open " + path + ": " + std::strerror(error), RKCCC_FAILED, error);
}

} // namespace qvr::rkccc
