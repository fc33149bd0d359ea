/*
 * Sends commands through the attached communicator and turns the device's answer into parser
 * results. Every send first purges waiting input and empties the receive buffer, so a reply
 * gathered later belongs to the latest write. ReadReply polls Receive into that buffer until a
 * complete read, the time-out or the size bound. ExecuteTransaction joins the commands' bytes into
 * one write, then hands each gathered block to every parser in order. It answers ACK to blocks
 * with more to follow and CAN to malformed, endless or unfinished transfers. The mutex guards only
 * the two job values.
 */
#include "app/engine/engine_base.h"

#include "app/engine/display_commands.h"
#include "app/engine/display_parsers.h"
#include "app/engine/result_codes.h"
#include "platform/trace.h"

#include <chrono>
#include <limits>
#include <memory>
#include <string_view>

namespace qvr::app {

namespace {

constexpr std::string_view kTraceChannel = "engine";

} // namespace

CEngineBase::CEngineBase() = default;

CEngineBase::~CEngineBase() = default;

int CEngineBase::SetJobContext(std::uint32_t a, std::uint32_t b)
{
    // Zero in either value is refused before anything changes, so a failed call keeps the old
    // pair.
    if (a == 0 || b == 0)
        return kResultInvalid;
    std::lock_guard guard(lock_);
    jobA_ = a;
    jobB_ = b;
    return kResultOk;
}

int CEngineBase::ClearJobContext()
{
    std::lock_guard guard(lock_);
    jobA_ = 0;
    jobB_ = 0;
    return kResultOk;
}

void CEngineBase::SetCommunicator(ICommunicator *communicator)
{
    communicator_ = communicator;
}

int CEngineBase::PurgeAndSend(const ByteVector &bytes, int timeoutMs)
{
    // Send takes a 32-bit length, so a larger buffer is refused rather than cut short by the cast
    // below.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return kResultInvalid;
    // Leftover input is dropped and the buffer emptied before writing, so the next gathering sees
    // only the answer to these bytes. A failed purge sends nothing.
    const int purged = communicator_->PurgeReceived();
    if (purged != kResultOk)
        return purged;
    received_.clear();
    if (platform::trace::enabled())
        platform::trace::bytes(kTraceChannel, "->", "", bytes.data(), bytes.size());
    return communicator_->Send(bytes.data(), static_cast<std::uint32_t>(bytes.size()), timeoutMs);
}

int CEngineBase::SendBytes(const ByteVector &bytes, int timeoutMs)
{
    if (!communicator_ || bytes.empty())
        return kResultInvalid;
    return PurgeAndSend(bytes, timeoutMs);
}

int CEngineBase::SendControlByte(std::uint8_t control)
{
    return SendBytes(ByteVector{control}, kControlTimeoutMs);
}

int CEngineBase::ReadReply(int timeoutMs, Gather gather)
{
    if (!communicator_)
        return kResultInvalid;
    if (gather == Gather::Fresh)
        received_.clear();
    const platform::Deadline until = platform::Deadline::afterMs(timeoutMs);
    int status;
    for (;;) {
        auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
        std::uint32_t count = 0;
        status = communicator_->Receive(chunk.get(), kReadChunk, &count, kPollMs);
        // Only no-data and time-out let polling go on. Any other Receive failure ends the
        // gathering with its code.
        if (status != kResultOk && status != kResultNothing && status != kResultTimeout)
            return status;
        if (count > kReadChunk)
            count = kReadChunk; // never trust a count past the buffer handed out
        if (count > 0) {
            // A device that keeps streaming cannot grow the buffer past its bound.
            if (count > kMaxReplyBytes - received_.size())
                return kResultNotReply;
            if (platform::trace::enabled())
                platform::trace::bytes(kTraceChannel, "<-", "", chunk.get(), count);
            received_.insert(received_.end(), chunk.get(), chunk.get() + count);
        }
        if (status == kResultOk)
            break;
        // A timeoutMs of 0 means exactly one poll.
        if (timeoutMs == 0 || until.expired())
            break;
        platform::sleepFor(std::chrono::milliseconds(kPollSleepMs));
    }
    // With bytes gathered, the last poll's status is returned, which can be a time-out or no-data
    // code rather than success. In Continue mode, bytes kept from before count as gathered.
    if (received_.empty())
        return kResultTimeout;
    return status;
}

int CEngineBase::ExecuteTransaction(const std::vector<ICommander *> &commands,
                                    const std::vector<IParser *> &parsers, int timeoutMs)
{
    if (!communicator_)
        return kResultInvalid;

    if (!commands.empty()) {
        ByteVector bytes;
        ByteVector part;
        for (ICommander *command : commands) {
            // A command that fails to give its bytes ends the collection, but the bytes of the
            // commands before it are still sent.
            if (command->GetBytes(part) != kResultOk)
                break;
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        if (bytes.empty())
            return kResultInvalid;
        const int written = PurgeAndSend(bytes, timeoutMs);
        // Without parsers, the write's result is the whole answer. Otherwise a short pause lets
        // the device start replying.
        if (written != kResultOk || parsers.empty())
            return written;
        platform::sleepFor(std::chrono::milliseconds(kWritePauseMs));
    }

    for (std::size_t block = 0;; ++block) {
        // A block may arrive in pieces (a pause on a slow line ends one gathering): while a parser
        // sees only its start, read on within the same time-out.
        const platform::Deadline blockEnd = platform::Deadline::afterMs(timeoutMs);
        int gathered = ReadReply(timeoutMs);
        if (gathered != kResultOk)
            return gathered;
        if (parsers.empty())
            return kResultNotReply;

        for (;;) {
            // Every parser examines the same reply, even after an ACK has emptied the receive buffer.
            ByteVector reply;
            // The reply moves out of the receive buffer because SendControlByte purges and empties
            // it. The window stays valid on the moved vector, and keepReply puts the bytes back
            // for receiveBuffer() and ReceiveBytes.
            reply.swap(received_);
            const ReplyWindow window(reply);
            auto keepReply = [&](int kept) {
                received_.swap(reply);
                return kept;
            };

            int result = kResultNotReply;
            bool nextBlock = false;
            bool partial = false;
            for (IParser *parser : parsers) {
                const int r = parser->Parse(window);
                if (r == kResultOk)
                    return keepReply(kResultOk);
                // The last block is acknowledged and counts as success, but the remaining parsers
                // still look. A later parser's own code replaces the success.
                if (r == kResultLastBlock) {
                    SendControlByte(kAck);
                    result = kResultOk;
                } else if (r == kResultMoreBlocks) {
                    // Only a delivered ACK lets the next block come; the outer loop then gathers
                    // it under a fresh time-out.
                    const int acked = SendControlByte(kAck);
                    if (acked != kResultOk)
                        return acked;
                    nextBlock = true;
                    break;
                } else if (r == kResultMalformed) {
                    SendControlByte(kCan);
                    return kResultNotReply;
                } else if (r == kResultPartialBlock) {
                    partial = true;
                } else {
                    result = r;
                }
            }
            if (nextBlock)
                break;
            // A finished transfer, or a reply that no parser saw only the start of, ends with the
            // last code recorded.
            if (result == kResultOk || !partial)
                return keepReply(result);
            keepReply(result);
            if (blockEnd.expired()) {
                // The rest never came: cancel the transfer as for a malformed block.
                SendControlByte(kCan);
                return kResultNotReply;
            }
            // Continue appends to the restored bytes, so parsers see the whole block again from
            // its start, within this block's remaining time. A time-out here is tolerated because
            // the deadline check above decides.
            gathered = ReadReply(blockEnd.remainingMs(), Gather::Continue);
            if (gathered != kResultOk && gathered != kResultTimeout)
                return gathered;
        }
        // A device that never sends its last block is cut off and its transfer cancelled.
        if (block + 1 >= kMaxReplyBlocks) {
            SendControlByte(kCan);
            return kResultNotReply;
        }
    }
}

int CEngineBase::Transact(ICommander *command, IParser *parser, int timeoutMs)
{
    std::vector<ICommander *> commands;
    std::vector<IParser *> parsers;
    if (command)
        commands.push_back(command);
    if (parser)
        parsers.push_back(parser);
    return ExecuteTransaction(commands, parsers, timeoutMs);
}

int CEngineBase::TransactWithStatus(ICommander *command, IParser *parser)
{
    if (!command || !parser)
        return kResultInvalid;
    // The status request goes out in the same write as the command, and its parser is tried before
    // the caller's.
    CTransmitStatusCommand status;
    status.Build(0x01, 0, nullptr);
    CTransmitStatusParser statusParser;
    statusParser.SetKind(0x01);

    // Discard input already waiting, a bounded number of polls however much keeps arriving.
    for (int drained = 0; drained < kMaxDrainPolls && ReadReply(0) == kResultOk; ++drained) {
    }

    int result = ExecuteTransaction({command, &status}, {&statusParser, parser}, 1);
    if (result == kResultOk) {
        ByteVector data;
        // Success also needs data in the caller's parser; without it the result is
        // kResultUnsupported.
        result = parser->GetData(data) == kResultOk ? kResultOk : kResultUnsupported;
    }
    // One more single poll replaces the receive buffer with whatever arrived after the exchange.
    ReadReply(0);
    return result;
}

int CEngineBase::ReceiveBytes(ByteVector &out, int timeoutMs)
{
    out.clear();
    const int gathered = ReadReply(timeoutMs);
    // out is filled only on full success; a gathering ending in a time-out leaves it empty even
    // when bytes arrived.
    if (gathered == kResultOk)
        out = received_;
    return gathered;
}

} // namespace qvr::app
