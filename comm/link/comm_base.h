// CCommBase: a transport of the library object. The library object keeps one current transport
// and passes its port operations to it; a transport answers what it does not support with the base
// behaviour below. Slot 0 is the virtual destructor; the order of the slots is kept.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/public/port_record.h"
#include "comm/public/portlink_result.h"
#include "comm/link/receive_callbacks.h"
#include "comm/link/store_response.h"

namespace qvr::comm {

class CPortLink;

class CCommBase {
public:
    explicit CCommBase(CPortLink &owner) : owner_(owner) {}
    virtual ~CCommBase() = default;
    CCommBase(const CCommBase &) = delete;
    CCommBase &operator=(const CCommBase &) = delete;

    /* 1..7: the transport's life and its port. */
    virtual bool Load() { return true; }
    virtual std::uint32_t Open(bool /*claim*/) { return PL_OK; }
    virtual std::uint32_t Close() { return PL_OK; }
    virtual std::uint32_t Read(std::uint8_t * /*buffer*/, std::uint32_t /*size*/, std::uint32_t * /*length*/,
                               std::int32_t /*timeoutMs*/)
    {
        return PL_OK;
    }
    virtual std::uint32_t Write(const std::uint8_t * /*bytes*/, std::uint32_t /*length*/,
                                std::uint32_t * /*written*/, std::int32_t /*timeoutMs*/)
    {
        return PL_OK;
    }
    virtual std::uint32_t RestartStatus(bool /*clear*/) { return PL_OK; }
    virtual std::uint32_t Unload() { return PL_OK; }

    /* 8..12: device and flow control. */
    virtual std::uint32_t ResetDevice() { return PL_OK; }
    virtual std::uint32_t DropBuffers() { return PL_OK; }
    virtual std::uint32_t SetFlowSwitch(bool /*flag*/) { return PL_OK; }
    virtual std::uint32_t CancelJob() { return PL_OK; }
    virtual std::uint32_t SetSecondSwitch(bool /*flag*/) { return PL_OK; }

    /* 13: the library result code of one of the transport's own results. */
    virtual std::uint32_t MapResult(std::int32_t /*code*/) { return PL_OK; }
    /* 14 */
    virtual std::int32_t EvaluateDeviceState(std::int32_t * /*state*/) { return 0; }
    /* 15, 16: a callback of the transport's own library. */
    virtual std::uint32_t RegisterLibraryCallback(void * /*callback*/, std::uint32_t /*user*/) { return PL_OK; }
    virtual std::uint32_t UnregisterLibraryCallback() { return PL_OK; }
    /* 17: the recovery step before a status restart. */
    virtual std::uint32_t Recover() { return PL_OK; }
    /* 18, 19: no behaviour in any transport. */
    virtual std::uint32_t Reserved18() { return PL_OK; }
    virtual std::uint32_t Reserved19() { return PL_OK; }
    /* 20 */
    virtual std::uint32_t ReportValue(std::int32_t *value)
    {
        if (value)
            *value = 0;
        return PL_OK;
    }
    /* 21: the name of the port the transport serves. */
    virtual std::uint32_t GetPortName(PortText & /*out*/) { return PL_ERR_FAILURE; }
    /* 22, 23 */
    virtual void SetResponseStore(IStoreResponse *store) { store_ = store; }
    virtual void SetDispatcher(IReciveDataCallbackManager *dispatcher) { dispatcher_ = dispatcher; }

    /* A port is open while the open handle is valid. */
    bool isOpen() const { return openHandle_.load() != kClosedHandle; }

protected:
    static constexpr std::int32_t kClosedHandle = -1;

    void markOpen() { openHandle_.store(1); }
    void markClosed() { openHandle_.store(kClosedHandle); }

    CPortLink &owner_;
    std::atomic<std::int32_t> openHandle_{kClosedHandle};
    std::atomic<IStoreResponse *> store_{nullptr};
    std::atomic<IReciveDataCallbackManager *> dispatcher_{nullptr};
};

} // namespace qvr::comm
