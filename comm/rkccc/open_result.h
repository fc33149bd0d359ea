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
    std::string error; // why it failed, for RKCCC_GetLastErrorText

    static OpenResult opened(std::unique_ptr<Channel> channel) { return {RKCCC_OK, std::move(channel), {}}; }
    static OpenResult failed(std::string why, int code = RKCCC_FAILED) { return {code, nullptr, std::move(why)}; }
};

/* "cannot open PATH: strerror(error)". */
inline std::string cannotOpen(const std::string &path, int error)
{
    return "cannot open " + path + ": " + std::strerror(error);
}

} // namespace qvr::rkccc
