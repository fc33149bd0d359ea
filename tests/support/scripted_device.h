// A scripted device for engine tests: a communicator whose device is a script. Tests run it in
// virtual time with a ManualClock (tests/support/manual_clock.h).
#pragma once

#include "app/engine/byte_vector.h"
#include "app/engine/engine_base.h"
#include "tests/support/idle_communicator.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace qvr::test {

using app::ByteVector;
using app::kResultOk;
using app::kResultTimeout;

/* A communicator whose device is a script: every Send is recorded, and an optional responder
 * queues what the device answers; Receive hands out the queue in order, -1002 when it is empty. */
class ScriptedCommunicator final : public test::IdleCommunicator {
public:
    struct Sent {
        ByteVector bytes;
        int timeoutMs;
    };
    std::vector<Sent> sent;
    std::deque<ByteVector> replies;
    std::function<void(const ByteVector &)> device;
    int purgeResult = kResultOk;
    int sendResult = kResultOk;
    int receiveCalls = 0;

    ByteVector sentBytes(std::size_t i) const { return sent.at(i).bytes; }

    int Send(const std::uint8_t *bytes, std::uint32_t length, int timeoutMs) override
    {
        sent.push_back({ByteVector(bytes, bytes + length), timeoutMs});
        if (sendResult == kResultOk && device)
            device(sent.back().bytes);
        return sendResult;
    }
    int Receive(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *received, int) override
    {
        ++receiveCalls;
        *received = 0;
        if (replies.empty())
            return kResultTimeout;
        ByteVector &front = replies.front();
        std::uint32_t n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(front.size()));
        std::memcpy(buffer, front.data(), n);
        *received = n;
        front.erase(front.begin(), front.begin() + n);
        if (front.empty())
            replies.pop_front();
        return kResultOk;
    }
    int PurgeReceived() override { return purgeResult; }
};

} // namespace qvr::test
