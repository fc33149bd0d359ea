// The display and printer command set: every builder kind's bytes and every parser's accept and
// reject cases, byte for byte.
#include "app/engine/display_commands.h"
#include "app/engine/display_parsers.h"
#include "app/engine/result_codes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qvr::app {
namespace {

// Selects which concrete command builder makeBuilder creates for a case.
enum class Builder { QV, RealTime, PrinterInfo, TransmitStatus, DeviceInfo };

std::unique_ptr<ICommander> makeBuilder(Builder which)
{
    switch (which) {
    case Builder::QV: return std::make_unique<CQVCommand>();
    case Builder::RealTime: return std::make_unique<CRealTimeCommand>();
    case Builder::PrinterInfo: return std::make_unique<CPrinterInfoCommand>();
    case Builder::TransmitStatus: return std::make_unique<CTransmitStatusCommand>();
    case Builder::DeviceInfo: return std::make_unique<CDeviceInfoCommand>();
    }
    // Reached only for a value outside the enumerators, since each named one returns inside the
    // switch.
    return nullptr;
}

struct BuildCase {
    const char *name;
    Builder builder;
    std::uint8_t kind;
    std::uint8_t function;
    ByteVector data;
    // When false, Build receives a null data pointer instead of a pointer to an empty vector.
    bool withData;
    // Compared as a plain int with Build's return, so rows give the code as a number.
    int result;
    // An empty expectation also means GetBytes must report kResultNothing.
    ByteVector bytes;
};

// Each row lists the exact bytes expected. For "display information", function 0x30 plus one data
// byte give the two-byte length 02 00, low byte first. Kinds 5 and 7 use a four-byte length
// instead. Kind 5 adds a 0x30 byte ahead of the function and counts it: 4 = 0x30 + function + two
// data bytes.
const BuildCase kBuildCases[] = {
    {"display information", Builder::QV, 0, 0x30, {0x31}, true, 1, {0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x31}},
    {"enter user setting", Builder::QV, 1, 0x01, {0x49, 0x4E}, true, 1, {0x1F, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E}},
    {"colour G", Builder::QV, 2, 0x23, {0x00, 1, 2, 3}, true, 1, {0x1F, 0x28, 0x47, 0x05, 0x00, 0x23, 0x00, 1, 2, 3}},
    {"colour H", Builder::QV, 3, 0x23, {0x00, 1, 2, 3, 4}, true, 1,
     {0x1F, 0x28, 0x48, 0x06, 0x00, 0x23, 0x00, 1, 2, 3, 4}},
    {"slideshow run", Builder::QV, 4, 0x03, {0x01}, true, 1, {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x01}},
    {"delete one image", Builder::QV, 5, 0x42, {0x41, 0x42}, true, 1,
     {0x1F, 0x38, 0x4C, 0x04, 0x00, 0x00, 0x00, 0x30, 0x42, 0x41, 0x42}},
    {"kind 5 without data", Builder::QV, 5, 0x42, {}, false, 1, {0x1F, 0x38, 0x4C, 0x02, 0x00, 0x00, 0x00, 0x30, 0x42}},
    {"control M1", Builder::QV, 6, 0x01, {0x01}, true, 1, {0x1F, 0x28, 0x4D, 0x02, 0x00, 0x01, 0x01}},
    {"read device file", Builder::QV, 7, 0x34, {0x00, 0x00, 0x00, 0x46, 0x00, 0x4E, 0x00}, true, 1,
     {0x1F, 0x38, 0x49, 0x08, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x46, 0x00, 0x4E, 0x00}},
    {"no data is length 1", Builder::QV, 0, 0x30, {}, false, 1, {0x1F, 0x28, 0x42, 0x01, 0x00, 0x30}},
    {"kind 8 unsupported", Builder::QV, 8, 0x30, {}, false, -1102, {}},
    {"kind FF unsupported", Builder::QV, 0xFF, 0x30, {}, false, -1102, {}},
    {"real time 08", Builder::RealTime, 0x08, 0, {}, false, 1, {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}},
    {"real time 06 with data", Builder::RealTime, 0x06, 0, {0xAA}, true, 1,
     {0x10, 0x14, 0x06, 0xAA, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}},
    {"real time 66", Builder::RealTime, 0x66, 0, {}, false, 1, {0x10, 0x14, 0x66}},
    {"real time 66 with data", Builder::RealTime, 0x66, 0, {0x01, 0x02}, true, 1, {0x10, 0x14, 0x66, 0x01, 0x02}},
    {"printer info", Builder::PrinterInfo, 0x45, 0, {}, false, 1, {0x1D, 0x49, 0x45}},
    {"status 01", Builder::TransmitStatus, 0x01, 0, {}, false, 1, {0x1D, 0x72, 0x01}},
    {"status 51", Builder::TransmitStatus, 0x51, 0, {}, false, 1, {0x1D, 0x72, 0x51}},
    {"status 02 unsupported", Builder::TransmitStatus, 0x02, 0, {}, false, -1102, {}},
    {"device info 1", Builder::DeviceInfo, 0x31, 0x30, {}, false, 1, {0x1D, 0x28, 0x49, 0x02, 0x00, 0x31, 0x30}},
    {"device info 4 no m", Builder::DeviceInfo, 0x34, 0xFF, {0x41}, true, 1, {0x1D, 0x28, 0x49, 0x02, 0x00, 0x34, 0x41}},
    {"device info 2", Builder::DeviceInfo, 0x32, 0x30, {0x41}, true, 1,
     {0x1D, 0x38, 0x49, 0x03, 0x00, 0x00, 0x00, 0x32, 0x30, 0x41}},
    {"device info 3", Builder::DeviceInfo, 0x33, 0xFF, {}, false, 1, {0x1D, 0x38, 0x49, 0x01, 0x00, 0x00, 0x00, 0x33}},
    {"device info 6", Builder::DeviceInfo, 0x36, 0x01, {}, false, 1, {0x1D, 0x28, 0x49, 0x02, 0x00, 0x36, 0x01}},
    {"device info 7 unsupported", Builder::DeviceInfo, 0x37, 0x30, {}, false, -1102, {}},
    {"device info 0 unsupported", Builder::DeviceInfo, 0x30, 0x30, {}, false, -1102, {}},
};

// A new builder per row means a row's bytes can never come from a previous Build.
TEST(Builders, ProduceTheExactBytes)
{
    for (const auto &c : kBuildCases) {
        auto builder = makeBuilder(c.builder);
        // The result is compared as an int, so builders report the same numeric codes as the named
        // constants.
        EXPECT_EQ(builder->Build(c.kind, c.function, c.withData ? &c.data : nullptr), c.result) << c.name;
        ByteVector bytes;
        // After a refused Build, GetBytes finds nothing and leaves the output empty.
        EXPECT_EQ(builder->GetBytes(bytes), c.bytes.empty() ? kResultNothing : kResultOk) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

TEST(Builders, RebuildingReplacesTheBytes)
{
    // One command object is reused across builds to show that each Build replaces the previous
    // bytes and does not add to them.
    CQVCommand command;
    ByteVector data{0x01};
    ASSERT_EQ(command.Build(4, 0x03, &data), kResultOk);
    // A refused rebuild also discards the bytes from the earlier successful build.
    EXPECT_EQ(command.Build(9, 0x03, &data), kResultUnsupported);
    ByteVector bytes;
    EXPECT_EQ(command.GetBytes(bytes), kResultNothing);
    // A data block the 2-byte length cannot count is refused, not truncated.
    EXPECT_EQ(command.Build(0, 0x30, nullptr), kResultOk);
    // 65535 data bytes plus the function byte make 65536, one more than a two-byte length can
    // hold.
    ByteVector huge(65535, 0x0C);
    // Refused, and the good bytes built just before are gone as well.
    EXPECT_EQ(command.Build(0, 0x30, &huge), kResultInvalid);
    EXPECT_EQ(command.GetBytes(bytes), kResultNothing);
    CDeviceInfoCommand info;
    // The two-byte form (0x31) refuses the same data that the four-byte form (0x32) accepts.
    EXPECT_EQ(info.Build(0x31, 0x30, &huge), kResultInvalid);
    EXPECT_EQ(info.Build(0x32, 0x30, &huge), kResultOk);
}

// Selects which reply parser makeParser creates; each one is configured with SetKind before
// parsing.
enum class Parser { Information, UserSettings, QVDeviceInfo, RealTime, PrinterInfo, TransmitStatus, DeviceInfo };

std::unique_ptr<IParser> makeParser(Parser which)
{
    switch (which) {
    case Parser::Information: return std::make_unique<CQVParserInformation>();
    case Parser::UserSettings: return std::make_unique<CQVParserUserSettings>();
    case Parser::QVDeviceInfo: return std::make_unique<CQVDeviceInfoParser>();
    case Parser::RealTime: return std::make_unique<CRealTimeParser>();
    case Parser::PrinterInfo: return std::make_unique<CPrinterInfoParser>();
    case Parser::TransmitStatus: return std::make_unique<CTransmitStatusParser>();
    case Parser::DeviceInfo: return std::make_unique<CDeviceInfoParser>();
    }
    return nullptr;
}

// window is the raw reply handed to Parse. data is what GetData yields afterwards, which must be
// empty for every rejected window.
struct ParseCase {
    const char *name;
    Parser parser;
    std::uint8_t kind;
    ByteVector window;
    int result;
    ByteVector data;
};

// The numeric results line up with the named codes in BlocksAccumulate: the "read more" window
// gives 2 and kResultMoreBlocks there, and "read last" gives 5 and kResultLastBlock. Any kind a
// parser does not handle is refused before its window is examined.
const ParseCase kParseCases[] = {
    // Display information.
    {"info text", Parser::Information, 0x31, {0x57, 0x20, 0x30, 0x1F, 0x51, 0x56, 0x00}, 1, {0x51, 0x56}},
    {"info kind 45 empty text", Parser::Information, 0x45, {0x57, 0x20, 0x30, 0x1F, 0x00}, 1, {}},
    {"info no zero", Parser::Information, 0x24, {0x57, 0x20, 0x30, 0x1F, 0x51}, -1100, {}},
    {"info wrong header", Parser::Information, 0x32, {0x57, 0x20, 0x31, 0x1F, 0x51, 0x00}, -1100, {}},
    {"info short", Parser::Information, 0x32, {0x57, 0x20, 0x30}, -1100, {}},
    {"info empty", Parser::Information, 0x31, {}, -1000, {}},
    {"info kind 33", Parser::Information, 0x33, {0x57, 0x20, 0x30, 0x1F, 0x51, 0x00}, -1102, {}},
    // User settings.
    {"enter mode", Parser::UserSettings, 0x01, {0x57, 0x23, 0x1F, 0x4F, 0x4B, 0x00}, 1, {0x4F, 0x4B}},
    {"switch bits", Parser::UserSettings, 0x04, {0x57, 0x24, 0x05, 0x1F, 0x30, 0x31, 0x30, 0x31, 0x30, 0x31, 0x30, 0x31, 0x00},
     1, {0x30, 0x31, 0x30, 0x31, 0x30, 0x31, 0x30, 0x31}},
    {"switch as mode", Parser::UserSettings, 0x01, {0x57, 0x24, 0x1F, 0x30, 0x00}, -1100, {}},
    {"no unit separator", Parser::UserSettings, 0x04, {0x57, 0x24, 0x05, 0x30, 0x00}, -1100, {}},
    {"only W", Parser::UserSettings, 0x04, {0x57}, -1100, {}},
    {"separator last", Parser::UserSettings, 0x04, {0x57, 0x24, 0x1F}, -1100, {}},
    {"user kind 02", Parser::UserSettings, 0x02, {0x57, 0x23, 0x1F, 0x00}, -1102, {}},
    // Display file replies. A block cut short (3) is read on by the transaction.
    {"write accepted", Parser::QVDeviceInfo, 0x33, {0x73, 0x20, 0x30, 0x1F, 0x00}, 1, {0x00}},
    {"write refused", Parser::QVDeviceInfo, 0x33, {0x73, 0x20, 0x30, 0x1F, 0x01}, -1104, {0x01}},
    {"write short", Parser::QVDeviceInfo, 0x33, {0x73, 0x20, 0x30, 0x1F}, 3, {}},
    {"write wrong lead", Parser::QVDeviceInfo, 0x33, {0x75, 0x20, 0x30, 0x1F, 0x00}, -1101, {}},
    {"read more", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F, 0x41, 0x03, 0x00, 0x78, 0x79, 0x7A}, 2, {0x78, 0x79, 0x7A}},
    {"read last", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x01, 0x00, 0x77}, 5, {0x77}},
    {"read wrong m", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x31, 0x1F, 0x40, 0x01, 0x00, 0x77}, -1101, {}},
    {"read three bytes", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30}, 3, {}},
    {"read no status", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F}, 3, {}},
    {"read bad status", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F, 0x42, 0x01, 0x00, 0x77}, -1101, {}},
    {"read no length", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x01}, 3, {}},
    {"read header only", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x00, 0x00}, 3, {}},
    {"read length past window", Parser::QVDeviceInfo, 0x34, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x02, 0x00, 0x77}, 3, {}},
    {"read kind 35", Parser::QVDeviceInfo, 0x35, {0x75, 0x23, 0x30, 0x1F, 0x40, 0x01, 0x00, 0x77}, -1102, {}},
    // Real-time replies.
    {"rt 06", Parser::RealTime, 0x06, {0x00, 0x37, 0x5C, 0x41, 0x00}, 1, {0x41}},
    {"rt 08", Parser::RealTime, 0x08, {0x37, 0x25, 0x41, 0x42, 0x00}, 1, {0x41, 0x42}},
    {"rt 66", Parser::RealTime, 0x66, {0x37, 0x4D, 0x43, 0x31, 0x00}, 1, {0x31}},
    {"rt 66 half id", Parser::RealTime, 0x66, {0x37, 0x4D}, -1100, {}},
    {"rt first 37 only", Parser::RealTime, 0x06, {0x37, 0x25, 0x37, 0x5C, 0x41, 0x00}, -1100, {}},
    {"rt nothing after", Parser::RealTime, 0x08, {0x41, 0x37}, -1100, {}},
    {"rt id last", Parser::RealTime, 0x08, {0x37, 0x25}, -1100, {}},
    {"rt no 37", Parser::RealTime, 0x08, {0x25, 0x41, 0x00}, -1100, {}},
    {"rt kind 07", Parser::RealTime, 0x07, {0x37, 0x25, 0x00}, -1102, {}},
    // Printer information.
    {"pi status", Parser::PrinterInfo, 0x01, {0x02}, 1, {0x02}},
    {"pi status bit 10", Parser::PrinterInfo, 0x01, {0x12}, -1100, {}},
    {"pi status bit 80", Parser::PrinterInfo, 0x02, {0x80}, -1100, {}},
    {"pi status two bytes", Parser::PrinterInfo, 0x02, {0x02, 0x02}, -1100, {}},
    {"pi 24", Parser::PrinterInfo, 0x24, {0x3D, 0x24, 0x41, 0x00}, 1, {0x41}},
    {"pi 60 wrong kind", Parser::PrinterInfo, 0x60, {0x3D, 0x24, 0x41, 0x00}, -1100, {}},
    {"pi 60 short", Parser::PrinterInfo, 0x60, {0x3D}, -1100, {}},
    {"pi 43", Parser::PrinterInfo, 0x43, {0x5F, 0x54, 0x4D, 0x00}, 1, {0x54, 0x4D}},
    {"pi 70 no zero", Parser::PrinterInfo, 0x70, {0x5F, 0x54}, -1100, {}},
    {"pi kind 03", Parser::PrinterInfo, 0x03, {0x02}, -1102, {}},
    // Transmit status.
    {"ts status", Parser::TransmitStatus, 0x01, {0x02}, 1, {0x02}},
    {"ts status bit 10", Parser::TransmitStatus, 0x01, {0x12}, -1100, {}},
    {"ts 51", Parser::TransmitStatus, 0x51, {0x37, 0x42, 0x41, 0x00}, 1, {0x41}},
    {"ts 51 short", Parser::TransmitStatus, 0x51, {0x37}, -1100, {}},
    {"ts 51 no zero", Parser::TransmitStatus, 0x51, {0x37, 0x42, 0x41}, -1100, {}},
    {"ts kind 02", Parser::TransmitStatus, 0x02, {0x02}, -1102, {}},
    // Printer device information.
    {"di 31 last", Parser::DeviceInfo, 0x31, {0x37, 0x7E, 0x40, 0x41, 0x00}, 1, {0x41}},
    {"di 31 more", Parser::DeviceInfo, 0x31, {0x37, 0x7E, 0x41, 0x41, 0x00}, 2, {0x41}},
    {"di 31 bad status", Parser::DeviceInfo, 0x31, {0x37, 0x7E, 0x42, 0x41, 0x00}, -1100, {}},
    {"di 31 status only", Parser::DeviceInfo, 0x31, {0x37, 0x7E, 0x40}, -1100, {}},
    {"di 32 text", Parser::DeviceInfo, 0x32, {0x3F, 0x20, 0x41, 0x00}, 1, {0x41}},
    {"di 32 two bytes", Parser::DeviceInfo, 0x32, {0x3F, 0x20}, -1100, {}},
    {"di 33 one byte", Parser::DeviceInfo, 0x33, {0x3F}, -1100, {}},
    {"di 34", Parser::DeviceInfo, 0x34, {0x3F, 0x70, 0x40, 0x42, 0x00}, 1, {0x42}},
    {"di 35 wrong second", Parser::DeviceInfo, 0x35, {0x3F, 0x70, 0x40, 0x42, 0x00}, -1100, {}},
    {"di 36", Parser::DeviceInfo, 0x36, {0x3F, 0x71, 0x41, 0x42, 0x00}, 2, {0x42}},
    {"di 95 counted", Parser::DeviceInfo, 0x95, {0x53, 0x24, 0x40, 0x02, 0x00, 0x61, 0x62}, 1, {0x61, 0x62}},
    {"di 98 counted more", Parser::DeviceInfo, 0x98, {0x53, 0x23, 0x41, 0x01, 0x00, 0x61}, 2, {0x61}},
    {"di 98 counted short", Parser::DeviceInfo, 0x98, {0x53, 0x23, 0x40, 0x03, 0x00, 0x61}, -1100, {}},
    {"di 98 no length", Parser::DeviceInfo, 0x98, {0x53, 0x23, 0x40, 0x03}, -1100, {}},
    {"di 98 falls back", Parser::DeviceInfo, 0x98, {0x3F, 0x70, 0x40, 0x43, 0x00}, 1, {0x43}},
    {"di 95 falls back", Parser::DeviceInfo, 0x95, {0x37, 0x7E, 0x40, 0x43, 0x00}, 1, {0x43}},
    {"di 95 neither", Parser::DeviceInfo, 0x95, {0x3F, 0x7E, 0x40, 0x43, 0x00}, -1100, {}},
    {"di kind 37", Parser::DeviceInfo, 0x37, {0x37, 0x7E, 0x40, 0x00}, -1102, {}},
};

TEST(Parsers, AcceptAndRejectExactly)
{
    // A new parser per row means data left over from an earlier row cannot satisfy a later one.
    for (const auto &c : kParseCases) {
        auto parser = makeParser(c.parser);
        // Parse reads its layout from the kind, so the kind must be set before Parse.
        parser->SetKind(c.kind);
        EXPECT_EQ(parser->Parse(ReplyWindow(c.window)), c.result) << c.name;
        ByteVector data;
        // The data is checked even after a rejection, which proves a refused window stores
        // nothing.
        parser->GetData(data);
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST(Parsers, EveryParserRefusesAnEmptyWindowWithNothing)
{
    // One kind per parser that the table accepts, so the refusal comes from the empty window and
    // not from an unsupported kind.
    const std::pair<Parser, std::uint8_t> kinds[] = {
        {Parser::Information, 0x31}, {Parser::UserSettings, 0x01}, {Parser::QVDeviceInfo, 0x34},
        {Parser::RealTime, 0x06},    {Parser::PrinterInfo, 0x01},  {Parser::TransmitStatus, 0x51},
        {Parser::DeviceInfo, 0x98},
    };
    for (const auto &[which, kind] : kinds) {
        auto parser = makeParser(which);
        parser->SetKind(kind);
        EXPECT_EQ(parser->Parse(ReplyWindow()), kResultNothing);
    }
}

// This parser keeps only the latest reply's text. Two identical parses leave one copy of 0x41, not
// two.
TEST(Parsers, ClearingParsersStartAfreshEachParse)
{
    CQVParserInformation parser;
    parser.SetKind(0x31);
    const ByteVector first{0x57, 0x20, 0x30, 0x1F, 0x41, 0x00};
    const ByteVector wrong{0x57, 0x20, 0x30, 0x1E, 0x41, 0x00};
    ASSERT_EQ(parser.Parse(ReplyWindow(first)), kResultOk);
    ASSERT_EQ(parser.Parse(ReplyWindow(first)), kResultOk);
    ByteVector data;
    parser.GetData(data);
    EXPECT_EQ(data, ByteVector{0x41});
    // A window with 1E where 1F is expected is rejected, and the data from the earlier accepted
    // parse is cleared too.
    EXPECT_EQ(parser.Parse(ReplyWindow(wrong)), kResultNotReply);
    EXPECT_EQ(parser.GetData(data), kResultNothing);
}

TEST(Parsers, BlocksAccumulate)
{
    // The display parser appends each block's data, so more-then-last yields 78 79 7A followed by
    // 77.
    CQVDeviceInfoParser display;
    display.SetKind(0x34);
    const ByteVector more{0x75, 0x23, 0x30, 0x1F, 0x41, 0x03, 0x00, 0x78, 0x79, 0x7A};
    const ByteVector last{0x75, 0x23, 0x30, 0x1F, 0x40, 0x01, 0x00, 0x77};
    EXPECT_EQ(display.Parse(ReplyWindow(more)), kResultMoreBlocks);
    EXPECT_EQ(display.Parse(ReplyWindow(last)), kResultLastBlock);
    ByteVector data;
    display.GetData(data);
    EXPECT_EQ(data, (ByteVector{0x78, 0x79, 0x7A, 0x77}));

    CDeviceInfoParser printer;
    printer.SetKind(0x98);
    const ByteVector counted{0x53, 0x23, 0x41, 0x01, 0x00, 0x61};
    const ByteVector plain{0x3F, 0x70, 0x40, 0x62, 0x00};
    EXPECT_EQ(printer.Parse(ReplyWindow(counted)), kResultMoreBlocks);
    // A plain-layout reply under kind 0x98 is accepted as kind 0x34 and switches the parser to
    // that kind. A later counted block is then rejected.
    EXPECT_EQ(printer.Parse(ReplyWindow(plain)), kResultOk); // falls back for good
    EXPECT_EQ(static_cast<std::uint8_t>(printer.GetKind()), 0x34);
    EXPECT_EQ(printer.Parse(ReplyWindow(counted)), kResultNotReply);
    printer.GetData(data);
    // Data from before and after the switch is kept in order: 61 from the counted block and 62
    // from the plain one.
    EXPECT_EQ(data, (ByteVector{0x61, 0x62}));
}

TEST(Parsers, AccumulationStopsAtTheBound)
{
    CQVDeviceInfoParser parser;
    parser.SetKind(0x34);
    // Every parse of this block appends exactly 1 MiB, since the assertion below expects the total
    // to equal kMaxParserData.
    ByteVector block{0x75, 0x23, 0x30, 0x1F, 0x41, 0x00, 0x00};
    block.resize(block.size() + (std::size_t{1} << 20), 0x55);
    // The number of whole MiB in the bound. For a 4 MiB bound, four parses are accepted and the
    // fifth is refused.
    const std::size_t accepted = kMaxParserData >> 20;
    for (std::size_t i = 0; i < accepted; ++i)
        ASSERT_EQ(parser.Parse(ReplyWindow(block)), kResultMoreBlocks) << i;
    // The block that would pass the bound is refused as malformed and not cut short.
    EXPECT_EQ(parser.Parse(ReplyWindow(block)), kResultMalformed);
    ByteVector data;
    parser.GetData(data);
    // The refused block adds nothing, so exactly the bound's worth of data remains.
    EXPECT_EQ(data.size(), kMaxParserData);
}

} // namespace
} // namespace qvr::app
