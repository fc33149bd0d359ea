// The response store: replies that a transport keeps for the library object outside the receive
// queue. It is cleared at Open and at PurgeReceived and handed to the current transport; a block
// stored in it is first offered to the receive callbacks. The direct transport queues its replies
// itself and never stores any, so with it the store stays empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "comm/link/receive_callbacks.h"

namespace qvr::comm {

class IStoreResponse {
public:
    virtual ~IStoreResponse() = default;
    virtual void Clear() = 0;
    /* Keeps a copy of the block unless a receive callback of the connected dispatcher consumes it. */
    virtual void Store(const std::uint8_t *data, std::uint32_t length) = 0;
    virtual std::size_t Count() = 0;
    virtual void Connect(IReciveDataCallbackManager *dispatcher) = 0;
};

class CStoreResponse final : public IStoreResponse {
public:
    void Clear() override
    {
        std::lock_guard guard(mutex_);
        blocks_.clear();
    }

    void Store(const std::uint8_t *data, std::uint32_t length) override
    {
        if (!data || length == 0)
            return;
        IReciveDataCallbackManager *dispatcher;
        {
            std::lock_guard guard(mutex_);
            dispatcher = dispatcher_;
        }
        if (dispatcher && dispatcher->Dispatch(data, length) == PL_OK)
            return;
        std::lock_guard guard(mutex_);
        blocks_.emplace_back(data, data + length);
    }

    std::size_t Count() override
    {
        std::lock_guard guard(mutex_);
        return blocks_.size();
    }

    void Connect(IReciveDataCallbackManager *dispatcher) override
    {
        std::lock_guard guard(mutex_);
        dispatcher_ = dispatcher;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> blocks_;
    IReciveDataCallbackManager *dispatcher_ = nullptr;
};

} // namespace qvr::comm
