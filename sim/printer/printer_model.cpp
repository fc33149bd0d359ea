#include "sim/printer/printer_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <picojson.h>

namespace qvr::sim {
namespace {

/* The fixed tail of the information mode and buffer clear requests. */
constexpr std::array<std::uint8_t, 7> kRealTimeTail = {0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
/* Real-time reply: '7', '\', the status character '0' (done), zero. */
constexpr std::array<std::uint8_t, 4> kInformationModeDone = {0x37, 0x5C, 0x30, 0x00};
constexpr std::array<std::uint8_t, 4> kInformationModeBusy = {0x37, 0x5C, 0x31, 0x00};
constexpr std::array<std::uint8_t, 3> kBufferCleared = {0x37, 0x25, 0x00};
/* Automatic status: on line, no error, paper present (first byte with bits 93 equal to 10). */
constexpr std::array<std::uint8_t, 4> kAutomaticStatus = {0x10, 0x00, 0x00, 0x00};
/* Transmit status: paper present. */
constexpr std::uint8_t kPaperStatus = 0x00;
/* Printer information 1 (model) and 2 (type: with cutter). Bits 80 and 10 stay clear. */
constexpr std::uint8_t kModelId = 0x20;
constexpr std::uint8_t kTypeId = 0x02;
constexpr const char *kMaker = "KAVEL";

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kBlockMore = 0x41;
constexpr std::uint8_t kBlockLast = 0x40;

constexpr std::size_t kKeptBody = 64;        // data bytes of a framed command kept for handling and the log
constexpr std::size_t kLongestText = 64;     // identity texts
constexpr std::size_t kPrintedKept = 4096;   // printed text shown in the snapshot
constexpr std::size_t kLogLinesKept = 10000; // log lines nobody took yet
constexpr std::size_t kErrorsKept = 100;

bool isPrintable(std::uint8_t byte)
{
    return byte >= 0x20 || byte == 0x0A || byte == 0x0D || byte == 0x09;
}

std::string hexByte(std::uint8_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

picojson::value number(std::uint64_t n)
{
    return picojson::value(static_cast<double>(n));
}

void append(Bytes &out, const auto &bytes)
{
    out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

} // namespace

PrinterModel::PrinterModel(PrinterOptions options, std::unique_ptr<DisplayModel> display)
    : options_(std::move(options)), display_(std::move(display))
{
}

std::unique_ptr<PrinterModel> PrinterModel::create(PrinterOptions options, std::unique_ptr<DisplayModel> display,
                                                   std::string &error)
{
    if (options.blockSize < 1 || options.blockSize > kMaxReplyBlockSize) {
        error = "the block size is 1 to " + std::to_string(kMaxReplyBlockSize) + " bytes";
        return nullptr;
    }
    for (const std::string *text : {&options.name, &options.firmware, &options.serial}) {
        if (text->empty() || text->size() > kLongestText || text->find('\0') != std::string::npos) {
            error = "the printer's name, firmware and serial texts are 1 to 64 bytes without a zero byte";
            return nullptr;
        }
    }
    if (options.commandTimeout.count() <= 0) {
        error = "the command time-out must be positive";
        return nullptr;
    }
    return std::unique_ptr<PrinterModel>(new PrinterModel(std::move(options), std::move(display)));
}

std::string PrinterModel::document(bool full) const
{
    picojson::object device;
    device["ProductName"] = picojson::value(options_.name);
    if (display_)
        device["CustomerDisplay"] = picojson::value(display_->options().model);
    device["CustomerDisplayRTC"] = picojson::value("Support");
    picojson::object spec;
    if (full) {
        device["Manufacturer"] = picojson::value(kMaker);
        device["SerialNumber"] = picojson::value(options_.serial);
        device["FirmwareVersion"] = picojson::value(options_.firmware);
        device["Interface"] = picojson::value(picojson::array{picojson::value("USB"), picojson::value("Serial"),
                                                              picojson::value("Ethernet")});
        picojson::object print;
        print["Method"] = picojson::value("Thermal line");
        print["Resolution"] = number(203);
        print["PaperWidth"] = number(80);
        print["PrintWidth"] = number(72);
        print["Speed"] = number(250);
        print["Cutter"] = picojson::value("Partial");
        spec["Print"] = picojson::value(print);
        picojson::object memory;
        memory["NVGraphics"] = number(262144);
        memory["UserArea"] = number(65536);
        spec["Memory"] = picojson::value(memory);
        picojson::object sensor;
        sensor["PaperNearEnd"] = picojson::value("Support");
        sensor["CoverOpen"] = picojson::value("Support");
        spec["Sensor"] = picojson::value(sensor);
    }
    spec["Device"] = picojson::value(device);
    picojson::object root;
    root["PrinterSpec"] = picojson::value(spec);
    root["DocumentVersion"] = picojson::value(full ? "2.0" : "1.0");
    return picojson::value(root).serialize();
}

void PrinterModel::receive(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out)
{
    std::size_t at = 0;
    while (at < length) {
        if (routed_)
            at += route(now, data + at, length - at, out);
        else
            printerByte(now, data[at++], out);
    }
    flushPrinted();
}

void PrinterModel::tick(SimClock::time_point now, Bytes &out)
{
    bool quiet = now - lastByte_ >= options_.commandTimeout;
    if (quiet && (!command_.empty() || skip_ > 0)) {
        unrecognised(command_, "truncated");
        error("a truncated command was dropped");
        command_.clear();
        skip_ = 0;
    }
    if (quiet && (!routeHead_.empty() || routeSkip_ > 0)) {
        // The display judges what it got of the command; the printer looks for ESC = again.
        Bytes head;
        head.swap(routeHead_);
        routeSkip_ = 0;
        forwardToDisplay(now, head, out);
    }
    if (display_) {
        display_->tick(now, out);
        for (CommandLogLine &line : display_->takeLog())
            addLog(std::move(line.name), std::move(line.bytes));
    }
}

void PrinterModel::printerByte(SimClock::time_point now, std::uint8_t byte, Bytes &out)
{
    lastByte_ = now;
    if (skip_ > 0) {
        if (--skip_ == 0) {
            finishFramed(out);
            command_.clear();
        }
        return;
    }
    if (awaitingAck_ && command_.empty()) {
        if (byte == kAck) {
            recognised("ACK", {byte});
            awaitingAck_ = false;
            sendBlock(out);
            return;
        }
        if (byte == kCan) {
            recognised("CAN", {byte});
            endTransfer("");
            return;
        }
        endTransfer("the device information transfer was broken off: the host sent " + hexByte(byte) +
                    " instead of ACK or CAN");
    }
    command_.push_back(byte);
    while (!command_.empty() && skip_ == 0) {
        Progress progress = interpret(out);
        if (progress == Progress::incomplete)
            return;
        if (progress == Progress::done) {
            command_.clear();
            return;
        }
        // Not the start of a command: the byte is skipped and the rest examined again.
        unrecognised({command_.front()}, "not a command");
        command_.erase(command_.begin());
    }
}

PrinterModel::Progress PrinterModel::interpret(Bytes &out)
{
    std::uint8_t lead = command_[0];
    switch (lead) {
    case 0x10:
        return realTime(out);
    case 0x1B:
        return escape(out);
    case 0x1D:
        return groupSeparator(out);
    case kAck:
    case kCan: {
        std::string what = lead == kAck ? "ACK" : "CAN";
        unrecognised(command_, what + " with no block waiting for it");
        error(what + " arrived with no device information block waiting for it");
        return Progress::done;
    }
    default:
        if (!isPrintable(lead))
            return Progress::unknown;
        printText(lead);
        return Progress::done;
    }
}

PrinterModel::Progress PrinterModel::realTime(Bytes &out)
{
    if (command_.size() < 2)
        return Progress::incomplete;
    if (command_[1] != 0x14)
        return Progress::unknown;
    if (command_.size() < 3)
        return Progress::incomplete;
    std::uint8_t function = command_[2];
    auto tailMatches = [this](std::size_t at) {
        auto from = command_.begin() + static_cast<std::ptrdiff_t>(at);
        return std::equal(kRealTimeTail.begin(), kRealTimeTail.end(), from);
    };
    switch (function) {
    case 0x06: { // information mode: 01 03 enter, 01 01 leave
        if (command_.size() < 5 + kRealTimeTail.size())
            return Progress::incomplete;
        bool enter = command_[3] == 0x01 && command_[4] == 0x03;
        bool leave = command_[3] == 0x01 && command_[4] == 0x01;
        if (!tailMatches(5) || (!enter && !leave)) {
            unrecognised(command_, "information mode request with wrong data");
            return Progress::done;
        }
        recognised(enter ? "real-time: enter information mode" : "real-time: leave information mode", command_);
        if (options_.informationBusy) {
            append(out, kInformationModeBusy);
            return Progress::done;
        }
        informationMode_ = enter;
        append(out, kInformationModeDone);
        return Progress::done;
    }
    case 0x08: // buffer clear
        if (command_.size() < 3 + kRealTimeTail.size())
            return Progress::incomplete;
        if (!tailMatches(3)) {
            unrecognised(command_, "buffer clear request with wrong data");
            return Progress::done;
        }
        recognised("real-time: clear buffer", command_);
        append(out, kBufferCleared);
        return Progress::done;
    case 0x07: // status transmission switch; nothing to answer
        if (command_.size() < 4)
            return Progress::incomplete;
        recognised("real-time: status transmission", command_);
        return Progress::done;
    default:
        unrecognised(command_, "unknown real-time function");
        return Progress::done;
    }
}

PrinterModel::Progress PrinterModel::escape(Bytes &)
{
    if (command_.size() < 2)
        return Progress::incomplete;
    switch (command_[1]) {
    case 0x3D:
        if (command_.size() < 3)
            return Progress::incomplete;
        recognised("select peripheral", command_);
        selectPeripheral(command_[2]);
        return Progress::done;
    case 0x40:
        recognised("initialize printer", command_);
        return Progress::done;
    default:
        unrecognised(command_, "unknown ESC command");
        return Progress::done;
    }
}

PrinterModel::Progress PrinterModel::groupSeparator(Bytes &out)
{
    if (command_.size() < 2)
        return Progress::incomplete;
    std::uint8_t second = command_[1];
    if (second == 0x28) { // GS ( x pL pH
        if (command_.size() < 5)
            return Progress::incomplete;
        return framed(5, command_[3] | command_[4] << 8, out);
    }
    if (second == 0x38) { // GS 8 x p1 p2 p3 p4
        if (command_.size() < 7)
            return Progress::incomplete;
        std::uint64_t length = std::uint64_t(command_[3]) | std::uint64_t(command_[4]) << 8 |
                               std::uint64_t(command_[5]) << 16 | std::uint64_t(command_[6]) << 24;
        return framed(7, length, out);
    }
    if (second != 0x49 && second != 0x72 && second != 0x61 && second != 0x6A) {
        unrecognised(command_, "unknown GS command");
        return Progress::done;
    }
    if (command_.size() < 3)
        return Progress::incomplete;
    std::uint8_t n = command_[2];
    switch (second) {
    case 0x49:
        recognised("printer information", command_);
        printerInformation(n, out);
        break;
    case 0x72:
        recognised("transmit status", command_);
        transmitStatus(n, out);
        break;
    case 0x61:
        recognised(n ? "automatic status on" : "automatic status off", command_);
        automaticStatus_ = n != 0;
        if (automaticStatus_) {
            append(out, kAutomaticStatus);
            ++statusBlocksSent_;
        }
        break;
    default:
        recognised("ink status transmission", command_);
        break;
    }
    return Progress::done;
}

PrinterModel::Progress PrinterModel::framed(std::size_t headerSize, std::uint64_t bodySize, Bytes &out)
{
    if (bodySize == 0) {
        unrecognised(command_, "framed command without a function byte");
        return Progress::done;
    }
    std::size_t have = command_.size() - headerSize;
    framedBody_ = bodySize;
    if (have == bodySize) {
        finishFramed(out);
        return Progress::done;
    }
    if (have < kKeptBody)
        return Progress::incomplete;
    // Long data: the rest passes without being kept.
    skip_ = bodySize - have;
    return Progress::incomplete;
}

void PrinterModel::finishFramed(Bytes &out)
{
    if (command_[2] == 0x49)
        deviceInformation(command_, framedBody_, out);
    else
        unrecognised(command_, "unknown framed GS command of " + std::to_string(framedBody_) + " data bytes");
}

void PrinterModel::deviceInformation(const Bytes &command, std::uint64_t bodySize, Bytes &out)
{
    bool shortFrame = command[1] == 0x28;
    std::size_t headerSize = shortFrame ? 5 : 7;
    std::uint8_t function = command[headerSize];
    if (!shortFrame || function != '1' || bodySize != 2) {
        recognised("device information (function " + hexByte(function) + ", " + std::to_string(bodySize) +
                       " bytes, not answered)",
                   command);
        return;
    }
    std::uint8_t parameter = command[headerSize + 1];
    if (parameter > 1) {
        unrecognised(command, "device information request with parameter " + hexByte(parameter));
        return;
    }
    bool full = parameter == 1;
    recognised(full ? "device information request (full)" : "device information request (short)", command);
    if (!informationMode_) {
        error("device information was requested outside the information mode");
        return;
    }
    std::string text = document(full);
    transfer_ = Transfer{Bytes(text.begin(), text.end()), full && !options_.oldInfo};
    ++documentsSent_;
    sendBlock(out);
}

void PrinterModel::sendBlock(Bytes &out)
{
    if (!transfer_)
        return;
    Transfer &transfer = *transfer_;
    std::size_t length = std::min(options_.blockSize, transfer.document.size() - transfer.sent);
    bool last = transfer.sent + length == transfer.document.size();
    auto data = transfer.document.begin() + static_cast<std::ptrdiff_t>(transfer.sent);
    std::size_t start = out.size();
    if (transfer.newLayout) {
        // 'S' '$' status, 16-bit length, data
        append(out, std::array<std::uint8_t, 5>{0x53, 0x24, last ? kBlockLast : kBlockMore,
                                                static_cast<std::uint8_t>(length & 0xFF),
                                                static_cast<std::uint8_t>(length >> 8)});
        out.insert(out.end(), data, data + static_cast<std::ptrdiff_t>(length));
    } else {
        // '7' '~' status, text, zero
        append(out, std::array<std::uint8_t, 3>{0x37, 0x7E, last ? kBlockLast : kBlockMore});
        out.insert(out.end(), data, data + static_cast<std::ptrdiff_t>(length));
        out.push_back(0x00);
    }
    if (options_.badBlockHeader && transfer.firstBlock)
        out[start] ^= 0x20;
    transfer.firstBlock = false;
    transfer.sent += length;
    ++blocksSent_;
    // The host acknowledges every block but the last.
    awaitingAck_ = !last;
    if (last)
        transfer_.reset();
}

void PrinterModel::endTransfer(const std::string &why)
{
    transfer_.reset();
    awaitingAck_ = false;
    if (!why.empty())
        error(why);
}

void PrinterModel::selectPeripheral(std::uint8_t n)
{
    if (n == 0x02) {
        routed_ = true;
        routeHead_.clear();
        routeSkip_ = 0;
        if (!display_)
            error("ESC = 2 selected a display, but none is attached: its bytes are discarded");
    } else if (n == 0x01) {
        routed_ = false;
    } else {
        error("ESC = " + hexByte(n) + " selects no known device; the selection is kept");
    }
}

std::size_t PrinterModel::route(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out)
{
    lastByte_ = now;
    Bytes forward;
    std::size_t at = 0;
    while (at < length) {
        if (routeSkip_ > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(routeSkip_, length - at));
            forward.insert(forward.end(), data + at, data + at + n);
            routeSkip_ -= n;
            at += n;
            continue;
        }
        routeHead_.push_back(data[at++]);
        // The head is examined until it is a whole ESC = n, the header of a framed display
        // command, or known to be neither; then its bytes go on to the display.
        while (!routeHead_.empty()) {
            const Bytes &head = routeHead_;
            bool escape = head[0] == 0x1B, framing = head[0] == 0x1F;
            if (!escape && !framing) {
                forward.push_back(head[0]);
                routeHead_.clear();
                break;
            }
            if (head.size() < 2)
                break;
            if (escape && head[1] == 0x3D) {
                if (head.size() < 3)
                    break;
                forwardToDisplay(now, forward, out);
                forward.clear();
                std::uint8_t n = head[2];
                recognised("select peripheral", routeHead_);
                routeHead_.clear();
                selectPeripheral(n);
                if (!routed_)
                    return at;
                break;
            }
            // The display's framed commands: US ( x pL pH and US 8 x p1 p2 p3 p4, then their data.
            std::size_t headerSize = framing && head[1] == 0x28 ? 5 : framing && head[1] == 0x38 ? 7 : 0;
            if (headerSize == 0) {
                // Neither: the lead byte goes on, the next one may start a command itself.
                forward.push_back(head[0]);
                routeHead_.erase(routeHead_.begin());
                continue;
            }
            if (head.size() < headerSize)
                break;
            routeSkip_ = std::uint64_t(head[3]) | std::uint64_t(head[4]) << 8;
            if (headerSize == 7)
                routeSkip_ |= std::uint64_t(head[5]) << 16 | std::uint64_t(head[6]) << 24;
            forward.insert(forward.end(), routeHead_.begin(), routeHead_.end());
            routeHead_.clear();
        }
    }
    forwardToDisplay(now, forward, out);
    return at;
}

void PrinterModel::forwardToDisplay(SimClock::time_point now, const Bytes &bytes, Bytes &out)
{
    if (bytes.empty())
        return;
    flushPrinted();
    if (!display_) {
        discardedBytes_ += bytes.size();
        return;
    }
    display_->receive(now, bytes.data(), bytes.size(), out);
    for (CommandLogLine &line : display_->takeLog())
        addLog(std::move(line.name), std::move(line.bytes));
}

void PrinterModel::printerInformation(std::uint8_t n, Bytes &out)
{
    auto text = [&out](std::initializer_list<std::uint8_t> head, const std::string &value) {
        out.insert(out.end(), head);
        out.insert(out.end(), value.begin(), value.end());
        out.push_back(0x00);
    };
    switch (n) {
    case 0x01:
        out.push_back(kModelId);
        break;
    case 0x02:
        out.push_back(kTypeId);
        break;
    case 0x24:
    case 0x60:
        text({0x3D, n}, n == 0x24 ? "1" : "0");
        break;
    case 0x41:
        text({0x5F}, options_.firmware);
        break;
    case 0x42:
        text({0x5F}, kMaker);
        break;
    case 0x43:
        text({0x5F}, options_.name);
        break;
    case 0x44:
        text({0x5F}, options_.serial);
        break;
    case 0x45:
        text({0x5F}, "Thermal");
        break;
    case 0x6F:
        text({0x5F}, "203dpi");
        break;
    case 0x70:
        text({0x5F}, "80mm");
        break;
    default:
        error("printer information type " + hexByte(n) + " is not known; nothing was answered");
        break;
    }
}

void PrinterModel::transmitStatus(std::uint8_t n, Bytes &out)
{
    if (n == 0x01) {
        out.push_back(kPaperStatus);
    } else if (n == 0x51) {
        // '7' 'B', the status as text, zero
        append(out, std::array<std::uint8_t, 5>{0x37, 0x42, '0', '0', 0x00});
    } else {
        error("transmit status type " + hexByte(n) + " is not known; nothing was answered");
    }
}

void PrinterModel::printText(std::uint8_t byte)
{
    pendingPrint_.push_back(byte);
    ++printedBytes_;
    printed_.push_back(static_cast<char>(byte));
    if (printed_.size() > kPrintedKept)
        printed_.erase(0, printed_.size() - kPrintedKept);
}

void PrinterModel::flushPrinted()
{
    if (pendingPrint_.empty())
        return;
    Bytes bytes;
    bytes.swap(pendingPrint_);
    ++commands_;
    addLog("print text", std::move(bytes));
}

void PrinterModel::recognised(std::string name, const Bytes &bytes)
{
    flushPrinted();
    ++commands_;
    addLog(std::move(name), bytes);
}

void PrinterModel::unrecognised(const Bytes &bytes, const std::string &why)
{
    flushPrinted();
    ++unrecognised_;
    addLog("unrecognised (" + why + ")", bytes);
}

void PrinterModel::addLog(std::string name, Bytes bytes)
{
    if (log_.size() >= kLogLinesKept) {
        ++droppedLogLines_;
        return;
    }
    log_.push_back(CommandLogLine{std::move(name), std::move(bytes)});
}

void PrinterModel::error(std::string words)
{
    ++errorCount_;
    errors_.push_back(std::move(words));
    if (errors_.size() > kErrorsKept)
        errors_.pop_front();
}

std::vector<CommandLogLine> PrinterModel::takeLog()
{
    std::vector<CommandLogLine> lines;
    lines.swap(log_);
    return lines;
}

std::string PrinterModel::snapshotJson() const
{
    picojson::array errors;
    for (const std::string &words : errors_)
        errors.push_back(picojson::value(words));

    picojson::object printer;
    printer["name"] = picojson::value(options_.name);
    printer["information_mode"] = picojson::value(informationMode_);
    printer["automatic_status"] = picojson::value(automaticStatus_);
    printer["status_blocks_sent"] = number(statusBlocksSent_);
    printer["documents_sent"] = number(documentsSent_);
    printer["blocks_sent"] = number(blocksSent_);
    printer["awaiting_ack"] = picojson::value(awaitingAck_);
    printer["printed"] = picojson::value(printed_);
    printer["printed_bytes"] = number(printedBytes_);
    printer["discarded_bytes"] = number(discardedBytes_);
    printer["commands"] = number(commands_);
    printer["unrecognised"] = number(unrecognised_);
    printer["errors"] = picojson::value(errors);
    printer["error_count"] = number(errorCount_);

    picojson::object root;
    if (display_) {
        // The display's own keys stay at the top; the printer's errors join its list.
        picojson::value displayState;
        if (picojson::parse(displayState, display_->snapshotJson()).empty() && displayState.is<picojson::object>())
            root = displayState.get<picojson::object>();
        picojson::value &all = root["errors"];
        if (!all.is<picojson::array>())
            all = picojson::value(picojson::array{});
        for (const std::string &words : errors_)
            all.get<picojson::array>().push_back(picojson::value("printer: " + words));
    } else {
        root["model"] = picojson::value();
        root["commands"] = number(commands_);
        root["errors"] = picojson::value(errors);
    }
    root["role"] = picojson::value(display_ ? "printer" : "printer-nodisplay");
    root["routed_to_display"] = picojson::value(routed_);
    root["printer"] = picojson::value(printer);
    return picojson::value(root).serialize();
}

} // namespace qvr::sim
