// Result codes of the program's device side: the framing layer, the engines and the communicator.
#pragma once

namespace qvr::app {

inline constexpr int kResultOk = 1;              // success
inline constexpr int kResultMoreBlocks = 2;      // (parser) a block accepted, more blocks follow
inline constexpr int kResultLastBlock = 5;       // (parser) the last block accepted; acknowledge it
inline constexpr int kResultPartialBlock = 3;    // (parser) a block's start, the rest still on its way: read on
inline constexpr int kResultNothing = -1000;     // nothing there / nothing received yet / not in the saved list
inline constexpr int kResultCommFailed = -1001;  // no port open, network device unreachable, USB open failed
inline constexpr int kResultTimeout = -1002;     // no reply within the time-out
inline constexpr int kResultNotReply = -1100;    // the bytes are not (or not yet) the expected reply
inline constexpr int kResultMalformed = -1101;   // (parser) recognised but malformed: the transaction cancels
inline constexpr int kResultUnsupported = -1102; // kind or function not supported; the operation gave no data
inline constexpr int kResultRefused = -1104;     // the device answered that it did not carry the command out
inline constexpr int kResultInvalid = -5000;     // invalid argument, no communicator, nothing to send
inline constexpr int kResultBufferSmall = -5001; // the caller's buffer is too small
inline constexpr int kResultPortInUse = -71;     // the port could not be opened (in use, off, no answer)
inline constexpr int kResultReserved72 = -72;
inline constexpr int kResultReserved73 = -73;
inline constexpr int kResultNothingWritten = -74; // nothing was written
inline constexpr int kResultNotImplemented = -9999; // not implemented by this class; any untranslated failure

} // namespace qvr::app
