// Receive callbacks: the program registers a byte prefix and a callback; a reply block that begins
// with the prefix goes to the first matching registration, in registration order, instead of the
// receive queue when the callback consumes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "comm/public/iportlink.h"

namespace qvr::comm {

class IReciveDataCallbackManager {
public:
    virtual ~IReciveDataCallbackManager() = default;
    virtual bool HasRegistrations() = 0;
    /* PL_OK when a registration consumed the block, else PL_ERR_ARGUMENT (also for no data, an empty
     * block, or no registration). Runs under the lock the manager was given. */
    virtual std::uint32_t Dispatch(const std::uint8_t *data, std::uint32_t length) = 0;
};

class CReciveDataCallbackManager final : public IReciveDataCallbackManager {
public:
    /* lock guards the registration list; the library object's lock, so that a callback may call
     * back into the object (it is recursive). */
    explicit CReciveDataCallbackManager(std::recursive_mutex &lock) : lock_(lock) {}

    bool HasRegistrations() override;
    std::uint32_t Dispatch(const std::uint8_t *data, std::uint32_t length) override;

    /* PL_ERR_ARGUMENT when prefix, prefixLength, callback or id is null or zero; else the next id
     * (1, 2, 3, ...) goes to *id. */
    std::uint32_t Register(const std::uint8_t *prefix, std::uint32_t prefixLength, ReceiveCallback callback,
                           std::uint32_t *id, std::uint32_t user);
    /* PL_ERR_ARGUMENT when no registration has this id. */
    std::uint32_t Unregister(std::uint32_t id);

private:
    struct Registration {
        std::vector<std::uint8_t> prefix;
        ReceiveCallback callback;
        std::uint32_t id;
        std::uint32_t user;
    };

    std::recursive_mutex &lock_;
    std::vector<Registration> registrations_;
    std::uint32_t lastId_ = 0;
};

} // namespace qvr::comm
