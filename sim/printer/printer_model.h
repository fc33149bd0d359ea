// The printer roles of the virtual display: a receipt printer on the port, with a customer display
// behind it (role "printer") or without one (role "printer-nodisplay").
//
// The printer answers its own commands: printer information (GS I n), transmit status (GS r n),
// automatic status (GS a n), the real-time requests of the information mode and of the buffer
// clear (DLE DC4), and the device information document (GS ( I, function '1') in blocks, each but
// the last acknowledged by the host. ESC = 2 hands everything after it to the display until
// ESC = 1; to find that command the printer follows the display's framing, so bytes inside a
// display command's data are never taken for it. Other bytes are printed.
//
// Bad input (unknown or truncated commands, oversize lengths) is logged as "unrecognised" and
// skipped; no length read from the wire sizes a buffer.
#pragma once

#include "sim/device_model.h"
#include "sim/display/display_model.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvr::sim {

struct PrinterOptions {
    /* The printer's name (printer information 'C'); "RK-Q25" and "RK-Q45" get asked for the short
     * device information. */
    std::string name = "RK-M30";
    std::string firmware = "1.03";
    std::string serial = "RKM30-000001";
    /* Answers the full device information request in the old layout too (37 7E ...). */
    bool oldInfo = false;
    /* Answers the information mode requests with the busy status ('1') and never enters it. */
    bool informationBusy = false;
    /* Document bytes per block, 1 to kMaxReplyBlockSize. */
    std::size_t blockSize = 256;
    /* A command still incomplete this long after its last byte is dropped as truncated. */
    std::chrono::milliseconds commandTimeout{2000};
    /* Fault: the first block of every multi-block reply carries a wrong header byte. */
    bool badBlockHeader = false;
};

class PrinterModel final : public DeviceModel {
public:
    /* `display` is the display behind the printer, or null for a printer without one. Null, with
     * the reason in `error`, when an option is out of range. */
    static std::unique_ptr<PrinterModel> create(PrinterOptions options, std::unique_ptr<DisplayModel> display,
                                                std::string &error);

    void receive(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out) override;
    void tick(SimClock::time_point now, Bytes &out) override;
    std::string snapshotJson() const override;
    std::vector<CommandLogLine> takeLog() override;

    const PrinterOptions &options() const { return options_; }
    /* The display behind the printer, or null. */
    const DisplayModel *display() const { return display_.get(); }
    bool routedToDisplay() const { return routed_; }
    bool informationMode() const { return informationMode_; }
    bool automaticStatus() const { return automaticStatus_; }
    /* The device information document: the full one, or the short one. */
    std::string document(bool full) const;
    /* The protocol violations noticed so far (the latest ones; errorCount() counts all). */
    const std::deque<std::string> &errors() const { return errors_; }
    std::uint64_t errorCount() const { return errorCount_; }

private:
    PrinterModel(PrinterOptions options, std::unique_ptr<DisplayModel> display);

    /* How a command that has started is doing. */
    enum class Progress { incomplete, done, unknown };

    void printerByte(SimClock::time_point now, std::uint8_t byte, Bytes &out);
    Progress interpret(Bytes &out);
    Progress realTime(Bytes &out);
    Progress escape(Bytes &out);
    Progress groupSeparator(Bytes &out);
    Progress framed(std::size_t headerSize, std::uint64_t bodySize, Bytes &out);
    void finishFramed(Bytes &out);
    std::size_t route(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out);
    void forwardToDisplay(SimClock::time_point now, const Bytes &bytes, Bytes &out);

    void selectPeripheral(std::uint8_t n);
    void printerInformation(std::uint8_t n, Bytes &out);
    void transmitStatus(std::uint8_t n, Bytes &out);
    void deviceInformation(const Bytes &command, std::uint64_t bodySize, Bytes &out);
    void sendBlock(Bytes &out);
    void endTransfer(const std::string &why);

    void printText(std::uint8_t byte);
    void flushPrinted();
    void recognised(std::string name, const Bytes &bytes);
    void unrecognised(const Bytes &bytes, const std::string &why);
    void addLog(std::string name, Bytes bytes);
    void error(std::string words);

    struct Transfer {
        Bytes document;
        bool newLayout = true;
        std::size_t sent = 0;
        bool firstBlock = true;
    };

    PrinterOptions options_;
    std::unique_ptr<DisplayModel> display_;

    Bytes command_;                    // the printer command being received
    std::uint64_t skip_ = 0;           // data bytes of a long command still to pass over
    std::uint64_t framedBody_ = 0;     // the declared data length of that command
    SimClock::time_point lastByte_{};  // when the last byte arrived

    bool routed_ = false;
    Bytes routeHead_;                  // the start of the display command being passed on
    std::uint64_t routeSkip_ = 0;      // its data bytes still to pass on unexamined

    bool informationMode_ = false;
    bool automaticStatus_ = false;
    std::optional<Transfer> transfer_;
    bool awaitingAck_ = false;

    std::string printed_;              // the latest printed text
    Bytes pendingPrint_;               // printed bytes not yet logged
    std::uint64_t printedBytes_ = 0;
    std::uint64_t discardedBytes_ = 0; // selected for a display that is not there
    std::uint64_t documentsSent_ = 0;
    std::uint64_t blocksSent_ = 0;
    std::uint64_t statusBlocksSent_ = 0;

    std::uint64_t commands_ = 0;
    std::uint64_t unrecognised_ = 0;
    std::deque<std::string> errors_;
    std::uint64_t errorCount_ = 0;
    std::vector<CommandLogLine> log_;
    std::uint64_t droppedLogLines_ = 0;
};

} // namespace qvr::sim
