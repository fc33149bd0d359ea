/*
 * Runs the password session over an Exchange. begin sends the identity query and keeps the MAC
 * that parseSessionMac reads from the reply, and each later step builds a set request carrying
 * that MAC, so begin must come first. authenticate, close and commit differ only in the step they
 * send and in how the device's result code maps to NWC codes. awaitRestart follows a commit.
 */
#include "comm/nwc/nwc_session.h"

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_replies.h"
#include "platform/deadline.h"

#include <cstring>

namespace qvr::comm::nwc {

int checkPassword(const char *password, std::string_view &out)
{
    if (!password)
        return NWC_ERR_ARGUMENT;
    // strnlen reads at most NWC_MAX_PASSWORD + 1 characters, so an overlong string stops there,
    // and a length above the limit marks it as too long.
    std::size_t length = ::strnlen(password, NWC_MAX_PASSWORD + 1);
    if (length > NWC_MAX_PASSWORD)
        return NWC_ERR_PASSWORD;
    out = std::string_view(password, length);
    return NWC_OK;
}

int Session::begin()
{
    int length = exchange_.ask(Kind::Query, kClassNic, kCmdSession, {}, kSessionMacOffset);
    // A negative length is an exchange failure code and is returned as it is.
    if (length < 0)
        return length;
    return parseSessionMac(exchange_.reply(), mac_);
}

int Session::step(SessionStep step, std::string_view password)
{
    Bytes request = buildSessionRequest(exchange_.sendBuffer(), exchange_.letter(Kind::Set), mac_, step, password);
    // SecretPayload keeps the password out of the wire trace past the header.
    int length = exchange_.run(request, Secrecy::SecretPayload);
    if (length < 0)
        return length;
    // On success the device's result code comes back, not an NWC code; the public steps map it.
    return replyResult(exchange_.reply());
}

int Session::authenticate(std::string_view password)
{
    int result = step(SessionStep::Authenticate, password);
    if (result < 0)
        return result;
    // A wrong password is told apart from the other refusals.
    if (result == kResultDenied)
        return NWC_ERR_PASSWORD;
    return result == kResultOk ? NWC_OK : NWC_ERR_REFUSED;
}

int Session::close(std::string_view password)
{
    int result = step(SessionStep::Close, password);
    if (result < 0)
        return result;
    return result == kResultOk ? NWC_OK : NWC_ERR_REFUSED;
}

int Session::commit(std::string_view password)
{
    int result = step(SessionStep::Commit, password);
    if (result < 0)
        return result;
    return result == kResultOk ? NWC_OK : NWC_ERR_REFUSED;
}

int awaitRestart(ModuleLock &lock, int result)
{
    if (result != NWC_OK)
        return result;
    // Released before the sleep so other threads can use the module during the restart wait; the
    // lock is not taken again before returning.
    lock.release();
    platform::Deadline::after(kRestartTime).sleep();
    return result;
}

} // namespace qvr::comm::nwc
