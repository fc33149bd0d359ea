#include "app/engine/printer_engine.h"

namespace qvr::app {

CPrinterEngine::CPrinterEngine()
{
    printerInformation_.SetEngineComm(this);
    deviceInformation_.SetEngineComm(this);
}

void CPrinterEngine::SetCommunicator(ICommunicator *communicator)
{
    CEngineBase::SetCommunicator(communicator);
    printerInformation_.SetEngineComm(this);
    deviceInformation_.SetEngineComm(this);
}

int CPrinterEngine::SelectPeripheral(bool display)
{
    // ESC = n: 2 hands what follows to the display, 1 takes it back to the printer.
    return SendBytes({0x1B, 0x3D, static_cast<std::uint8_t>(display ? 0x02 : 0x01)}, kSelectTimeoutMs);
}

int CPrinterEngine::ForwardBytes(const ByteVector &bytes, int timeoutMs)
{
    return SendBytes(bytes, timeoutMs);
}

} // namespace qvr::app
