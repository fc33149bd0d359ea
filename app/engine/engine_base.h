// The engine base: sends commands through the communicator, polls for the reply, runs the reply
// parsers over it and drives the ACK/CAN handshake of multi-block replies. Its polls and pauses run on
// the program's clock (platform/clock.h).
#pragma once

#include "app/client/icommunicator.h"
#include "app/engine/byte_vector.h"
#include "app/engine/commander.h"
#include "app/engine/parser.h"
#include "platform/deadline.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qvr::app {

class IEngineBase {
public:
    virtual ~IEngineBase() = default;                                  // 0
    /* Both values must be non-zero (-5000 otherwise). */
    virtual int SetJobContext(std::uint32_t a, std::uint32_t b) = 0;   // 1
    virtual int ClearJobContext() = 0;                                 // 2
};

class IEngineComm {
public:
    virtual ~IEngineComm() = default;                                                    // 0
    /* Purge, then send bytes. */
    virtual int SendBytes(const ByteVector &bytes, int timeoutMs) = 0;                   // 1
    /* Gather one reply and copy it to out. */
    virtual int ReceiveBytes(ByteVector &out, int timeoutMs) = 0;                        // 2
    /* Send the command (if any), then gather and parse the reply (if a parser is given). */
    virtual int Transact(ICommander *command, IParser *parser, int timeoutMs) = 0;       // 3
    /* Send the command followed by a status request: -1102 when only the status is answered. */
    virtual int TransactWithStatus(ICommander *command, IParser *parser) = 0;            // 4
};

class CEngineBase : public IEngineBase, public IEngineComm {
public:
    /* Wait of one Receive poll, sleep between polls and pause between writing and reading. */
    static constexpr int kPollMs = 100;
    static constexpr int kPollSleepMs = 100;
    static constexpr int kWritePauseMs = 50;
    /* Size of the read buffer of one poll. */
    static constexpr std::uint32_t kReadChunk = 0x100FF;
    /* Bound of the receive buffer of one reply gathering; past it the reply is refused (-1100). */
    static constexpr std::size_t kMaxReplyBytes = kMaxParserData;
    /* Bound of the blocks of one multi-block reply; past it the transfer is cancelled (-1100). */
    static constexpr std::size_t kMaxReplyBlocks = std::size_t{1} << 20;
    /* Bound of the polls that discard waiting input around a status probe. */
    static constexpr int kMaxDrainPolls = 64;
    static constexpr std::uint8_t kAck = 0x06;
    static constexpr std::uint8_t kCan = 0x18;
    static constexpr int kControlTimeoutMs = 5000;

    CEngineBase();
    ~CEngineBase() override;

    int SetJobContext(std::uint32_t a, std::uint32_t b) override;
    int ClearJobContext() override;
    /* Stores the communicator, not owned (null detaches). */
    virtual void SetCommunicator(ICommunicator *communicator);                           // 3

    int SendBytes(const ByteVector &bytes, int timeoutMs) override;
    int ReceiveBytes(ByteVector &out, int timeoutMs) override;
    int Transact(ICommander *command, IParser *parser, int timeoutMs) override;
    int TransactWithStatus(ICommander *command, IParser *parser) override;

protected:
    /* Poll the communicator for a reply into the receive buffer; Continue keeps what is there. */
    enum class Gather { Fresh, Continue };
    int ReadReply(int timeoutMs, Gather gather = Gather::Fresh);
    /* Send the commands' bytes, then gather and parse replies; ACK/CAN for multi-block replies. */
    int ExecuteTransaction(const std::vector<ICommander *> &commands,
                           const std::vector<IParser *> &parsers, int timeoutMs);
    /* Send one ACK or CAN byte as SendBytes does. */
    int SendControlByte(std::uint8_t control);

    ICommunicator *communicator() const { return communicator_; }
    const ByteVector &receiveBuffer() const { return received_; }

private:
    int PurgeAndSend(const ByteVector &bytes, int timeoutMs);

    ByteVector received_;
    std::mutex lock_;
    ICommunicator *communicator_ = nullptr;
    std::uint32_t jobA_ = 0;
    std::uint32_t jobB_ = 0;
};

} // namespace qvr::app
