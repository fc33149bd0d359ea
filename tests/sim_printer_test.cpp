// The printer roles of the virtual display, driven with raw bytes over a real pseudo-terminal: the
// printer's replies, the device information document and its handshake, routing to the display
// behind the printer, automatic status, and the bad-block fault.
#include "sim/printer/printer_model.h"
#include "sim/transport/transport_pty.h"
#include "sim/transport/transport_server.h"
#include "tests/sim_host_link.h"
#include "tests/support/test_env.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using namespace qvr::sim;
using namespace qvr::test;
using qvr::platform::Deadline;
using namespace std::chrono_literals;

/* A text reply: lead bytes, the text, a zero. */
Bytes textReply(const Bytes &lead, std::string_view text)
{
    // The trailing zero lets a reader stop at the end of variable-length text; for example, lead
    // {0x5F} with "2.10" gives six bytes: the lead, four text bytes and the zero.
    return lead + textBytes(text) + Bytes{0x00};
}

// answerTo sends this after every request as a fence. Its reply, the printer's name, marks where
// the answer to the earlier request ends.
const Bytes kNameQuery = hexBytes("1D 49 43");
const Bytes kStatusQuery = hexBytes("1D 72 01");
// Enter and leave differ only in their fifth byte, and both are answered with kInformationDone.
// The cases table shows that a third value there gets no reply.
const Bytes kEnterInformation = hexBytes("10 14 06 01 03 01 03 14 01 06 02 08");
const Bytes kLeaveInformation = hexBytes("10 14 06 01 01 01 03 14 01 06 02 08");
const Bytes kInformationDone = hexBytes("37 5C 30 00");
// The full and short requests differ only in their last byte. The short document carries the
// device section without "Print".
const Bytes kFullRequest = hexBytes("1D 28 49 02 00 31 01");
const Bytes kShortRequest = hexBytes("1D 28 49 02 00 31 00");
// While routed, bytes go to the display behind the printer until kToPrinter;
// RoutesToTheDisplayBetweenEsc2AndEsc1 exercises both.
const Bytes kToDisplay = hexBytes("1B 3D 02");
const Bytes kToPrinter = hexBytes("1B 3D 01");
const Bytes kModelQuery = hexBytes("1F 28 42 02 00 30 43"); // display information 'C'
// The host sends ACK after each block except the last; CAN ends a transfer with nothing more sent.
const Bytes kAck{0x06};
const Bytes kCan{0x18};

Bytes modelReply(std::string_view model)
{
    return textReply(hexBytes("57 20 30 1F"), model);
}

/* The device information document as the host reads it with the printer's handshake. */
struct Document {
    // There are five bytes per header in the new layout and three in the old one.
    std::vector<Bytes> headers; // each block's header bytes
    std::string text;
    // This is set only when a header marked as the last block has been read with all its data.
    bool complete = false;
};

/* Reads blocks until the last one, acknowledging every block but the last. */
Document readDocument(HostLink &host, bool newLayout)
{
    Document document;
    // The 1000-block cap stops the loop if the device never sends a last-block header.
    while (document.headers.size() < 1000) {
        Bytes header = host.read(newLayout ? 5 : 3, soon());
        if (header.size() < (newLayout ? 5u : 3u))
            return document;
        document.headers.push_back(header);
        if (newLayout) {
            // The length is little-endian: header[3] 0x40 and header[4] 0x00 give 64, and 0x2C
            // with 0x01 gives 300.
            std::size_t length = header[3] | header[4] << 8;
            Bytes data = host.read(length, soon());
            document.text.append(data.begin(), data.end());
            if (data.size() != length)
                return document;
        } else {
            Bytes data = host.readThrough({0x00}, soon());
            if (data.empty() || data.back() != 0x00)
                return document;
            document.text.append(data.begin(), data.end() - 1);
        }
        // 0x40 marks the last block and gets no ACK; SendsTheDocument... shows that an ACK sent
        // then is logged as a host error.
        if (header[2] == 0x40) {
            document.complete = true;
            return document;
        }
        // 0x41 marks a block with more to follow. Any other marker, or a failed ACK send, abandons
        // reading with complete left false.
        if (header[2] != 0x41 || !host.send(kAck))
            return document;
    }
    return document;
}

picojson::object parseObject(const std::string &text)
{
    picojson::value value;
    // picojson::parse returns an empty string on success and an error message otherwise; the
    // message and the text are printed on failure.
    std::string problem = picojson::parse(value, text);
    EXPECT_TRUE(problem.empty()) << problem << "\n" << text;
    // A non-object result falls back to an empty object, so later lookups find no members instead
    // of reading a wrong type.
    return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object{};
}

bool hasError(const picojson::object &state, std::string_view words)
{
    // The check is a substring match against each string in the snapshot's "errors" array;
    // non-strings and a missing array count as no match.
    picojson::value errors = valueAt(state, "errors");
    if (!errors.is<picojson::array>())
        return false;
    for (const picojson::value &e : errors.get<picojson::array>())
        if (e.is<std::string>() && e.get<std::string>().find(words) != std::string::npos)
            return true;
    return false;
}

/* A printer (with a display behind it unless told otherwise) played on a pseudo-terminal in the
 * test process, and the host's end of it. */
class PrinterOverPty : public ::testing::Test {
protected:
    // start can run several times in one test (ChoosesTheLayout... loops over it), so the host
    // link is closed and the old server dropped before a new one is built.
    void start(PrinterOptions printer = {}, bool withDisplay = true)
    {
        host_.close();
        server_.reset();
        // name_ is kept so the fence reply matches a custom printer name such as RK-Q25.
        name_ = printer.name;
        dir_ = freshDir("printer");
        std::string error;
        std::unique_ptr<DisplayModel> display;
        if (withDisplay) {
            DisplayOptions options;
            options.restartWindow = 100ms;
            display = DisplayModel::create(options, error);
            ASSERT_TRUE(display) << error;
        }
        // The display's ownership moves into the printer model; with withDisplay false it stays
        // null, which the snapshot reports as role "printer-nodisplay".
        auto model = PrinterModel::create(printer, std::move(display), error);
        ASSERT_TRUE(model) << error;
        auto pty = PtyTransport::open(dir_ / "ttyPRN", StreamSettings{}, error);
        ASSERT_TRUE(pty) << error;
        std::vector<std::unique_ptr<StreamTransport>> transports;
        transports.push_back(std::move(pty));
        // The server takes ownership of the model and its single pty transport.
        server_ = std::make_unique<SimServer>(std::move(model), std::move(transports), nullptr);
        ASSERT_TRUE(server_->start());
        // The host opens the pty path only after the server has started on it.
        host_ = HostLink::openPty(dir_ / "ttyPRN");
        ASSERT_TRUE(host_.valid()) << std::strerror(host_.error());
    }

    Bytes nameReply() const { return textReply({0x5F}, name_); }

    /* What the device answers to `request` in printer mode: the printer's name query follows it,
     * and everything before the name arrives is the answer (the device answers in order). */
    Bytes answerTo(const Bytes &request)
    {
        // For example, request 1D 49 01 followed by the name query yields 20 then the name reply;
        // stripping the fence leaves 20. An empty result means the device stayed silent.
        return fenced(request + kNameQuery, nameReply());
    }

    /* The same while routed to the display, fenced with the display's model name query. */
    Bytes answerToRouted(const Bytes &request) { return fenced(request + kModelQuery, modelReply("QV-R70")); }

    // On a missing fence the test fails and everything read is returned unstripped, so the
    // caller's comparison shows the stray bytes.
    Bytes fenced(const Bytes &bytes, const Bytes &fence)
    {
        EXPECT_TRUE(host_.send(bytes));
        Bytes got = host_.readThrough(fence, soon());
        // The size check comes first, so the reverse comparison never runs past the start of a
        // short reply.
        if (got.size() < fence.size() || !std::equal(fence.rbegin(), fence.rend(), got.rbegin())) {
            ADD_FAILURE() << "no fence reply; got " << hexText(got);
            return got;
        }
        got.resize(got.size() - fence.size());
        return got;
    }

    // The snapshot is a JSON object of the running server's state, read through the path helpers
    // valueAt and numberAt.
    picojson::object state() const { return snapshot(*server_); }

    std::filesystem::path dir_;
    std::string name_;
    std::unique_ptr<SimServer> server_;
    HostLink host_;
};

TEST_F(PrinterOverPty, AnswersEachPrinterRequestInItsLayout)
{
    PrinterOptions options;
    options.firmware = "2.10";
    options.serial = "SN-77";
    start(options);
    struct Case {
        const char *request;
        Bytes reply;
    };
    // Each entry pairs a request with its exact answer; {} means the device must stay silent and
    // only the fence returns.
    const Case cases[] = {
        {"1D 49 01", hexBytes("20")},
        {"1D 49 02", hexBytes("02")},
        {"1D 49 24", textReply(hexBytes("3D 24"), "1")},
        {"1D 49 60", textReply(hexBytes("3D 60"), "0")},
        {"1D 49 41", textReply({0x5F}, "2.10")},
        {"1D 49 42", textReply({0x5F}, "KAVEL")},
        {"1D 49 44", textReply({0x5F}, "SN-77")},
        {"1D 49 45", textReply({0x5F}, "Thermal")},
        {"1D 49 6F", textReply({0x5F}, "203dpi")},
        {"1D 49 70", textReply({0x5F}, "80mm")},
        {"1D 49 99", {}},
        {"1D 72 01", hexBytes("00")},
        {"1D 72 51", textReply(hexBytes("37 42"), "00")},
        {"1D 72 02", {}},
        {"10 14 06 01 03 01 03 14 01 06 02 08", kInformationDone},
        {"10 14 06 01 01 01 03 14 01 06 02 08", kInformationDone},
        {"10 14 06 01 02 01 03 14 01 06 02 08", {}},
        {"10 14 08 01 03 14 01 06 02 08", hexBytes("37 25 00")},
        {"10 14 08 01 03 14 01 06 02 09", {}},
        {"10 14 07 01", {}},
        {"1B 40", {}},
        {"1D 61 00", {}},
    };
    // hexText makes failures show both sides as hex, labelled with the request.
    for (const Case &c : cases)
        EXPECT_EQ(hexText(answerTo(hexBytes(c.request))), hexText(c.reply)) << c.request;
    // The name (1D 49 43) is the fence of every request above.

    // The one-byte replies are what the host takes for a status byte: bits 80 and 10 clear.
    for (const char *request : {"1D 49 01", "1D 49 02", "1D 72 01"}) {
        Bytes reply = answerTo(hexBytes(request));
        ASSERT_EQ(reply.size(), 1u);
        // For example, 20 & 90, 02 & 90 and 00 & 90 are all zero.
        EXPECT_EQ(reply[0] & 0x90, 0) << request;
    }
}

TEST_F(PrinterOverPty, SendsTheDocumentInAcknowledgedBlocksAndWaitsForNoAckAfterTheLast)
{
    PrinterOptions options;
    options.blockSize = 64;
    start(options);
    ASSERT_EQ(hexText(answerTo(kEnterInformation)), hexText(kInformationDone));
    ASSERT_TRUE(host_.send(kFullRequest));
    Document document = readDocument(host_, true);
    ASSERT_TRUE(document.complete) << document.text;
    // At least three 64-byte blocks means the document is longer than 128 bytes, so the
    // middle-block path is exercised.
    ASSERT_GE(document.headers.size(), 3u);
    for (std::size_t i = 0; i < document.headers.size(); ++i) {
        const Bytes &h = document.headers[i];
        EXPECT_EQ(h[0], 0x53);
        EXPECT_EQ(h[1], 0x24);
        EXPECT_EQ(h[2], i + 1 < document.headers.size() ? 0x41 : 0x40);
        std::size_t length = h[3] | h[4] << 8;
        // The last block carries the remainder; a 150-byte text over three blocks gives 64, 64 and
        // 150 - 128 = 22.
        EXPECT_EQ(length, i + 1 < document.headers.size() ? 64u : document.text.size() - 64 * i);
    }
    // Nothing more comes and nothing is awaited: the next request is answered at once.
    EXPECT_TRUE(answerTo(kLeaveInformation) == kInformationDone);

    picojson::object root = parseObject(document.text);
    EXPECT_EQ(valueAt(root, "PrinterSpec/Device/CustomerDisplay").to_str(), "QV-R70");
    EXPECT_EQ(valueAt(root, "PrinterSpec/Device/CustomerDisplayRTC").to_str(), "Support");
    EXPECT_EQ(valueAt(root, "PrinterSpec/Device/ProductName").to_str(), "RK-M30");

    picojson::object s = state();
    // blocks_sent counts every header, the last one included.
    EXPECT_EQ(numberAt(s, "printer/blocks_sent"), static_cast<double>(document.headers.size()));
    EXPECT_FALSE(valueAt(s, "printer/awaiting_ack").get<bool>());
    EXPECT_EQ(numberAt(s, "printer/error_count"), 0);

    // An acknowledgement of the last block is a host error the device notes.
    EXPECT_TRUE(answerTo(kAck).empty());
    // The ACK draws no reply bytes, only the noted error.
    EXPECT_TRUE(hasError(state(), "ACK arrived with no device information block waiting"));
}

TEST_F(PrinterOverPty, ChoosesTheLayoutByRequestAndOption)
{
    struct Case {
        const char *name;
        bool full;
        bool oldInfo;
        bool newLayout;
    };
    // In these four cases the five-byte layout appears only for the full request without oldInfo.
    const Case cases[] = {
        {"RK-M30", true, false, true},
        {"RK-M30", true, true, false},
        {"RK-Q25", false, false, false},
        {"RK-Q45", false, true, false},
    };
    for (const Case &c : cases) {
        // The trace labels each failure with the case, since all four share one test.
        SCOPED_TRACE(std::string(c.name) + (c.full ? " full" : " short") + (c.oldInfo ? " old-info" : ""));
        PrinterOptions options;
        options.name = c.name;
        options.oldInfo = c.oldInfo;
        options.blockSize = 100;
        // Each case restarts the server, so no transfer state carries over.
        start(options);
        ASSERT_EQ(hexText(answerTo(kEnterInformation)), hexText(kInformationDone));
        ASSERT_TRUE(host_.send(c.full ? kFullRequest : kShortRequest));
        Document document = readDocument(host_, c.newLayout);
        ASSERT_TRUE(document.complete);
        // The first two header bytes tell the layouts apart: 53 24 for the new one, 37 7E for the
        // old.
        EXPECT_EQ(document.headers[0][0], c.newLayout ? 0x53 : 0x37);
        EXPECT_EQ(document.headers[0][1], c.newLayout ? 0x24 : 0x7E);
        picojson::object root = parseObject(document.text);
        EXPECT_EQ(valueAt(root, "PrinterSpec/Device/CustomerDisplay").to_str(), "QV-R70");
        EXPECT_EQ(valueAt(root, "PrinterSpec/Device/CustomerDisplayRTC").to_str(), "Support");
        // The short document carries the device only.
        EXPECT_EQ(valueAt(root, "PrinterSpec/Print").is<picojson::object>(), c.full);
        // Leaving the information mode is answered as usual, so each transfer ended cleanly.
        EXPECT_EQ(hexText(answerTo(kLeaveInformation)), hexText(kInformationDone));
    }
}

TEST_F(PrinterOverPty, ADocumentFittingOneBlockNeedsNoAcknowledgement)
{
    PrinterOptions options;
    options.blockSize = 4096;
    start(options);
    answerTo(kEnterInformation);
    ASSERT_TRUE(host_.send(kFullRequest));
    // With a 4096-byte block the whole document fits one block marked last, so readDocument sends
    // no ACK.
    Document document = readDocument(host_, true);
    ASSERT_TRUE(document.complete);
    EXPECT_EQ(document.headers.size(), 1u);
    // The prompt status answer shows the device is not waiting for an acknowledgement.
    EXPECT_EQ(hexText(answerTo(kStatusQuery)), "00");
}

TEST_F(PrinterOverPty, AnswersTheDocumentOnlyInInformationMode)
{
    start();
    // Outside the information mode the full request draws no bytes, only a noted error.
    EXPECT_TRUE(answerTo(kFullRequest).empty());
    EXPECT_TRUE(hasError(state(), "outside the information mode"));
    answerTo(kEnterInformation);
    answerTo(kLeaveInformation);
    // Leaving the mode closes it again: the short request is also refused.
    EXPECT_TRUE(answerTo(kShortRequest).empty());
}

TEST_F(PrinterOverPty, CanOrOtherInputEndsTheTransfer)
{
    PrinterOptions options;
    options.blockSize = 32;
    start(options);
    answerTo(kEnterInformation);

    // CAN: the host gives up; nothing more is sent.
    ASSERT_TRUE(host_.send(kFullRequest));
    // This is one new-layout header plus one 32-byte data block, i.e. the first block only.
    ASSERT_EQ(host_.read(5 + 32, soon()).size(), 37u);
    EXPECT_TRUE(answerTo(kCan).empty());
    picojson::object s = state();
    // CAN is a normal end: one block sent and no error counted.
    EXPECT_EQ(numberAt(s, "printer/blocks_sent"), 1);
    EXPECT_EQ(numberAt(s, "printer/error_count"), 0);

    // Another command instead of ACK: carried out, the transfer broken off and noted.
    ASSERT_TRUE(host_.send(kFullRequest));
    ASSERT_EQ(host_.read(5 + 32, soon()).size(), 37u);
    // The status query is still answered mid-transfer; it ends the wait for ACK, and that is noted
    // as an error.
    EXPECT_EQ(hexText(answerTo(kStatusQuery)), "00");
    s = state();
    EXPECT_FALSE(valueAt(s, "printer/awaiting_ack").get<bool>());
    EXPECT_TRUE(hasError(s, "transfer was broken off"));
}

TEST_F(PrinterOverPty, RoutesToTheDisplayBetweenEsc2AndEsc1)
{
    start();
    // The printer does not answer a display command.
    EXPECT_TRUE(answerTo(kModelQuery).empty());
    EXPECT_FALSE(valueAt(state(), "routed_to_display").get<bool>());

    // There is no fence here: once routed, a name query would go to the display, so the exact
    // model reply length is read.
    ASSERT_TRUE(host_.send(kToDisplay + kModelQuery));
    EXPECT_EQ(hexText(host_.read(modelReply("QV-R70").size(), soon())), hexText(modelReply("QV-R70")));
    EXPECT_TRUE(valueAt(state(), "routed_to_display").get<bool>());
    // While routed, the printer's own requests go to the display, which does not answer them.
    EXPECT_TRUE(answerToRouted(kNameQuery).empty());

    // ESC = 1 split over two writes still switches back.
    ASSERT_TRUE(host_.send({0x1B}));
    // The second half of ESC = 1 goes through answerTo. Its name fence returns only because
    // routing switched back, leaving an empty answer.
    EXPECT_EQ(hexText(answerTo({0x3D, 0x01})), "");
    EXPECT_FALSE(valueAt(state(), "routed_to_display").get<bool>());
}

TEST_F(PrinterOverPty, BytesInsideADisplayCommandAreNeverTakenForEsc1)
{
    start();
    // A picture registration whose data holds 1B 3D 01, and a text command carrying it as well.
    Bytes data = hexBytes("89 50 4E 47 1B 3D 01 1B 3D 01 00 11 22");
    // The length covers the four bytes 30 4A 41 31 plus the 13 data bytes: 17, written
    // little-endian as 11 00 00 00.
    std::uint32_t length = static_cast<std::uint32_t>(data.size() + 4);
    Bytes registration = hexBytes("1F 38 4C") +
                         Bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0} +
                         hexBytes("30 4A 41 31") + data;
    // The framed length 05 00 covers 30 1B 3D 01 00, so the ESC = 1 bytes sit inside the frame.
    Bytes framedText = hexBytes("1F 28 42 05 00 30 1B 3D 01 00");
    // If either embedded sequence ended routing, the model query fence would reach the printer, no
    // model reply would come, and the fence check would fail.
    EXPECT_TRUE(answerToRouted(kToDisplay + registration + framedText).empty());
    EXPECT_TRUE(valueAt(state(), "routed_to_display").get<bool>());
    EXPECT_TRUE(answerTo(kToPrinter).empty());
    EXPECT_FALSE(valueAt(state(), "routed_to_display").get<bool>());
}

TEST_F(PrinterOverPty, APrinterWithoutDisplayDiscardsWhatIsSelectedForIt)
{
    PrinterOptions options;
    options.blockSize = 4096;
    start(options, false);
    EXPECT_TRUE(answerTo(kToDisplay + kModelQuery + kToPrinter).empty());
    picojson::object s = state();
    // Only the model query's bytes count as discarded; the two routing commands themselves are not
    // counted.
    EXPECT_EQ(numberAt(s, "printer/discarded_bytes"), static_cast<double>(kModelQuery.size()));
    EXPECT_EQ(valueAt(s, "role").to_str(), "printer-nodisplay");
    EXPECT_TRUE(valueAt(s, "model").is<picojson::null>());
    EXPECT_TRUE(hasError(s, "none is attached"));

    answerTo(kEnterInformation);
    ASSERT_TRUE(host_.send(kFullRequest));
    Document document = readDocument(host_, true);
    ASSERT_TRUE(document.complete);
    picojson::object root = parseObject(document.text);
    EXPECT_TRUE(valueAt(root, "PrinterSpec/Device/ProductName").is<std::string>());
    // Without a display the document still names the product, but CustomerDisplay is null.
    EXPECT_TRUE(valueAt(root, "PrinterSpec/Device/CustomerDisplay").is<picojson::null>());
}

TEST_F(PrinterOverPty, SendsAutomaticStatusWhenSwitchedOn)
{
    start();
    // Switching automatic status on answers at once with four bytes.
    Bytes status = answerTo(hexBytes("1D 61 FF"));
    ASSERT_EQ(status.size(), 4u);
    // Of bits 80, 10, 02 and 01 in the first byte, only 10 is set.
    EXPECT_EQ(status[0] & 0x93, 0x10);
    EXPECT_TRUE(valueAt(state(), "printer/automatic_status").get<bool>());
    // Switching it off sends nothing.
    EXPECT_TRUE(answerTo(hexBytes("1D 61 00")).empty());
    EXPECT_FALSE(valueAt(state(), "printer/automatic_status").get<bool>());
}

TEST_F(PrinterOverPty, PrintsTextAndSkipsWhatItDoesNotKnow)
{
    start();
    // Unknown ESC and GS commands, a stray control byte and a framed command it does not play.
    Bytes junk = hexBytes("1B 41 1D 7E 01") + textBytes("Total 9.99\n") + hexBytes("1D 28 41 02 00 01 02");
    // None of this is answered.
    EXPECT_TRUE(answerTo(junk).empty());
    picojson::object s = state();
    // Only the plain text is printed; the unknown commands' bytes do not leak into it.
    EXPECT_EQ(valueAt(s, "printer/printed").to_str(), "Total 9.99\n");
    // There is at least one unrecognised count for each of the three commands it does not play.
    EXPECT_GE(numberAt(s, "printer/unrecognised"), 3);
}

TEST_F(PrinterOverPty, BadBlockFaultCorruptsTheFirstBlockHeader)
{
    PrinterOptions options;
    options.badBlockHeader = true;
    options.blockSize = 64;
    start(options);
    answerTo(kEnterInformation);
    ASSERT_TRUE(host_.send(kFullRequest));
    Bytes header = host_.read(5, soon());
    ASSERT_EQ(header.size(), 5u);
    // Only the first header byte is corrupted; the rest keep their usual values.
    EXPECT_NE(header[0], 0x53);
    EXPECT_EQ(header[1], 0x24);
    EXPECT_EQ(header[2], 0x41);
}

TEST(PrinterModel, RefusesUnsoundOptions)
{
    std::string error;
    PrinterOptions zeroBlock;
    zeroBlock.blockSize = 0;
    // create returns null for each unsound option; blockSize 0 is one.
    EXPECT_FALSE(PrinterModel::create(zeroBlock, nullptr, error));
    PrinterOptions emptyName;
    emptyName.name = "";
    EXPECT_FALSE(PrinterModel::create(emptyName, nullptr, error));
    PrinterOptions longName;
    longName.name = std::string(65, 'R');
    // A 65-character name is refused, as is the empty one above.
    EXPECT_FALSE(PrinterModel::create(longName, nullptr, error));
}

TEST(PrinterModel, DropsATruncatedCommandAfterTheTimeOut)
{
    std::string error;
    auto printer = PrinterModel::create(PrinterOptions{}, nullptr, error);
    ASSERT_TRUE(printer);
    Bytes out;
    // The model is driven directly with explicit times, with no server or pty.
    SimClock::time_point t0{};
    // This is the full request minus its last byte.
    Bytes half = hexBytes("1D 28 49 02 00 31");
    printer->receive(t0 + 1s, half.data(), half.size(), out);
    printer->tick(t0 + 2s, out);
    // One second after the partial bytes nothing has been dropped yet.
    EXPECT_EQ(printer->errorCount(), 0u);
    printer->tick(t0 + 3s, out);
    // By two seconds the partial command is dropped and counted as one error.
    EXPECT_EQ(printer->errorCount(), 1u);
    // The next request starts afresh.
    printer->receive(t0 + 4s, kStatusQuery.data(), kStatusQuery.size(), out);
    // The status query is answered normally, so the dropped bytes were not joined to it.
    EXPECT_EQ(hexText(out), "00");
}

} // namespace
