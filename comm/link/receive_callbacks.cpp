/*
 * Keeps the receive-callback registrations in a vector in registration order, guarded by the
 * library object's recursive lock, and routes a reply block to the first one whose prefix the
 * block starts with. Register appends with a fresh id, Unregister erases by id, and Dispatch runs
 * the matching callback while still holding the lock.
 */
#include "comm/link/receive_callbacks.h"

#include <algorithm>
#include <cstring>

namespace qvr::comm {
namespace {

/* No block is longer than the I/O library's largest, so a longer prefix could never match. */
constexpr std::uint32_t kMaxPrefix = 65791;

} // namespace

bool CReciveDataCallbackManager::HasRegistrations()
{
    std::lock_guard guard(lock_);
    return !registrations_.empty();
}

std::uint32_t CReciveDataCallbackManager::Dispatch(const std::uint8_t *data, std::uint32_t length)
{
    if (!data || length == 0)
        return PL_ERR_ARGUMENT;
    std::lock_guard guard(lock_);
    // A prefix longer than the block is skipped rather than compared; with registrations "AB" then
    // "A", a block "ABC" goes to "AB" and a block "AC" to "A".
    auto match = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration &r) {
        return r.prefix.size() <= length && std::memcmp(r.prefix.data(), data, r.prefix.size()) == 0;
    });
    if (match == registrations_.end())
        return PL_ERR_ARGUMENT;
    // Copied out: the callback may unregister itself, which would invalidate the iterator.
    ReceiveCallback callback = match->callback;
    std::uint32_t id = match->id;
    std::uint32_t user = match->user;
    // The lock stays held during the call; it is recursive, so the callback can re-enter this
    // manager or the object. A nonzero return means the block was consumed.
    return callback(data, length, id, user) != 0 ? PL_OK : PL_ERR_ARGUMENT;
}

std::uint32_t CReciveDataCallbackManager::Register(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                                   ReceiveCallback callback, std::uint32_t *id,
                                                   std::uint32_t user)
{
    if (!prefix || prefixLength == 0 || prefixLength > kMaxPrefix || !callback || !id)
        return PL_ERR_ARGUMENT;
    std::lock_guard guard(lock_);
    Registration registration{std::vector<std::uint8_t>(prefix, prefix + prefixLength), callback, ++lastId_, user};
    registrations_.push_back(std::move(registration));
    *id = lastId_;
    return PL_OK;
}

std::uint32_t CReciveDataCallbackManager::Unregister(std::uint32_t id)
{
    std::lock_guard guard(lock_);
    auto found = std::find_if(registrations_.begin(), registrations_.end(),
                              [id](const Registration &r) { return r.id == id; });
    if (found == registrations_.end())
        return PL_ERR_ARGUMENT;
    registrations_.erase(found);
    return PL_OK;
}

} // namespace qvr::comm
