#include "scpi/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instrument/errorqueue.h"

namespace {

using scpi::Parameter;
using scpi::ProgramMessage;

// A unit's resolved header as "SOUR1:FREQ:STAR?" (suffixes shown, "*" for common).
std::string headerOf(const scpi::ProgramUnit& unit) {
    std::string text = unit.common ? "*" : "";
    for (std::size_t i = 0; i < unit.nodes.size(); ++i) {
        if (i > 0) text += ":";
        text += unit.nodes[i].mnemonic;
        if (unit.nodes[i].suffix) text += std::to_string(*unit.nodes[i].suffix);
    }
    return text + (unit.query ? "?" : "");
}

std::vector<std::string> headers(const ProgramMessage& message) {
    std::vector<std::string> list;
    for (const auto& unit : message.units) list.push_back(headerOf(unit));
    return list;
}

struct HeaderCase {
    const char* line;
    std::vector<std::string> expected;
};

TEST(ScpiParser, HeadersResolveAgainstThePreviousPath) {
    const HeaderCase cases[] = {
        {"*idn?", {"*IDN?"}},
        {"freq 2000", {"FREQ"}},
        {":SOUR1:FREQ:STAR 1;STOP 2;STEP?",
         {"SOUR1:FREQ:STAR", "SOUR1:FREQ:STOP", "SOUR1:FREQ:STEP?"}},
        {"FREQ:STAR 1;*OPC;STOP 2", {"FREQ:STAR", "*OPC", "FREQ:STOP"}},
        {"FREQ:STAR 1;:OUTP ON;STAT?", {"FREQ:STAR", "OUTP", "STAT?"}},
        {"FREQ 1;POW 2", {"FREQ", "POW"}},
        {"  syst:err?  ;  *cls  ", {"SYST:ERR?", "*CLS"}},
        {"DIAG:VOLT3?", {"DIAG:VOLT3?"}},
        {"*RST;", {"*RST"}},
        {"", {}},
        {"   \t ", {}},
    };
    for (const auto& c : cases) {
        const ProgramMessage message = scpi::parseMessage(c.line);
        EXPECT_FALSE(message.error) << c.line << ": " << message.error->code;
        EXPECT_EQ(headers(message), c.expected) << c.line;
    }
}

TEST(ScpiParser, ParametersOfEveryKind) {
    const ProgramMessage m = scpi::parseMessage(
        "LIST:FREQ 2 GHZ,1500.5mhz,-1.5E+3,#HFF,#B101,#Q17,MAX,'it''s',\"a;b,c\",+.5e-1 khz");
    ASSERT_FALSE(m.error);
    ASSERT_EQ(m.units.size(), 1u);
    const auto& p = m.units[0].parameters;
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p[0].value, 2.0);
    EXPECT_EQ(p[0].suffix, "GHZ");
    EXPECT_EQ(p[1].value, 1500.5);
    EXPECT_EQ(p[1].suffix, "MHZ");
    EXPECT_EQ(p[2].value, -1500.0);
    EXPECT_EQ(p[2].suffix, "");
    EXPECT_EQ(p[3].value, 255.0);
    EXPECT_EQ(p[4].value, 5.0);
    EXPECT_EQ(p[5].value, 15.0);
    EXPECT_EQ(p[6].kind, Parameter::Kind::Character);
    EXPECT_EQ(p[6].text, "MAX");
    EXPECT_EQ(p[7].kind, Parameter::Kind::String);
    EXPECT_EQ(p[7].text, "it's");
    EXPECT_EQ(p[8].text, "a;b,c");
    EXPECT_DOUBLE_EQ(p[9].value, 0.05);
    EXPECT_EQ(p[9].suffix, "KHZ");
}

struct ErrorCase {
    std::string line;
    int code;
    std::size_t unitsBefore;  // units read before the faulty one; they still run
};

TEST(ScpiParser, FaultsGiveTheirCodeAndEndTheMessage) {
    const ErrorCase cases[] = {
        {"FREQ 1;;FREQ 2", instrument::error::kSyntax, 1},
        {"FREQ: 1", instrument::error::kSyntax, 0},
        {"FREQ 1,", instrument::error::kSyntax, 0},
        {"FREQ ,1", instrument::error::kSyntax, 0},
        {"FREQ 1 2", instrument::error::kSyntax, 0},
        {"FREQ\"x\"", instrument::error::kSyntax, 0},
        {"*OPC;FREQ @", instrument::error::kSyntax, 1},
        {"ABCDEFGHIJKLM", instrument::error::kMnemonicTooLong, 0},
        {"SOUR9999999:FREQ 1", instrument::error::kHeaderSuffixOutOfRange, 0},
        {"FREQ 'open", instrument::error::kStringData, 0},
        {"FREQ #9123", instrument::error::kBlockDataNotAllowed, 0},
        {"FREQ #HXYZ", instrument::error::kNumericData, 0},
        {"FREQ 1e999", instrument::error::kDataOutOfRange, 0},
        {"FREQ -.", instrument::error::kNumericData, 0},
        {"FREQ 1 ABCDEFGHIJKLMN", instrument::error::kInvalidSuffix, 0},
        {std::string("*IDN?\0;\x7F", 8), instrument::error::kSyntax, 1},
    };
    for (const auto& c : cases) {
        const ProgramMessage m = scpi::parseMessage(c.line);
        ASSERT_TRUE(m.error) << c.line;
        EXPECT_EQ(m.error->code, c.code) << c.line;
        EXPECT_EQ(m.units.size(), c.unitsBefore) << c.line;
    }
}

TEST(ScpiParser, TinyNumbersReadAsZeroAndSuffixesMayFollowAnExponent) {
    const ProgramMessage m = scpi::parseMessage("FREQ 1e-999;FREQ 2e3HZ");
    ASSERT_FALSE(m.error);
    EXPECT_EQ(m.units[0].parameters[0].value, 0.0);
    EXPECT_EQ(m.units[1].parameters[0].value, 2000.0);
    EXPECT_EQ(m.units[1].parameters[0].suffix, "HZ");
}

TEST(ScpiErrorQueue, KeepsOrderAndMarksOverflow) {
    instrument::ErrorQueue queue;
    EXPECT_EQ(queue.pop(), "0,\"No error\"");
    queue.push(instrument::error::kUndefinedHeader, "FOO\"BAR\n");
    queue.push(instrument::error::kDataOutOfRange);
    EXPECT_EQ(queue.count(), 2u);
    EXPECT_EQ(queue.pop(), "-113,\"Undefined header;FOO''BAR \"");
    EXPECT_EQ(queue.pop(), "-222,\"Data out of range\"");

    for (std::size_t i = 0; i < instrument::ErrorQueue::kCapacity + 5; ++i)
        queue.push(instrument::error::kSyntax);
    EXPECT_EQ(queue.count(), instrument::ErrorQueue::kCapacity);
    std::string last;
    while (!queue.empty()) last = queue.pop();
    EXPECT_EQ(last, "-350,\"Queue overflow\"");
}

// Lines a hostile client may send, each as long as the server reads: what reading one costs
// grows with its length and no faster, and a header deeper than any command is refused.
TEST(ScpiParser, WorkAndMemoryStayWithinAFixedMultipleOfTheLine) {
    auto repeated = [](const std::string& piece, const std::string& tail) {
        std::string line;
        while (line.size() + piece.size() + tail.size() <= 64 * 1024) line += piece;
        return line + tail;
    };
    struct Case {
        std::string line;
        int error;
    };
    const Case cases[] = {
        {repeated("A:A;", "*IDN?"), instrument::error::kUndefinedHeader},
        {":" + repeated("A:", "A"), instrument::error::kUndefinedHeader},
        {repeated(":A:B;C;", "D"), 0},
        {repeated("A;", "A"), 0},
        {repeated("*IDN?;", "*OPC"), 0},
        {"LIST:FREQ " + repeated("1E3 GHZ,", "1"), 0},
        {"DIAG:RAW " + repeated("'a''b',", "1"), 0},
    };
    for (const Case& c : cases) {
        const ProgramMessage m = scpi::parseMessage(c.line);
        EXPECT_EQ(m.error ? m.error->code : 0, c.error) << c.line.substr(0, 12);
        EXPECT_LE(m.work.nodesCopied, scpi::kMaxHeaderNodes * (m.units.size() + 1));
        EXPECT_LE(m.work.bytesHeld, 128 * c.line.size()) << c.line.substr(0, 12);
    }
    // The path still goes as deep as any command does.
    const ProgramMessage deep = scpi::parseMessage(":SOUR1:FREQ:STAR 1;STOP 2;:A:B:C:D:E:F:G:H");
    EXPECT_FALSE(deep.error);
    EXPECT_EQ(headers(deep).back(), "A:B:C:D:E:F:G:H");
}

TEST(ScpiParser, UnitsReadOneAtATimeAsAWholeMessageReadsThem) {
    for (const char* line : {":SOUR1:FREQ:STAR 1;STOP 2;*OPC;STEP?", "FREQ 1;POW 2 'x", "*IDN?\"",
                             "A;:A:A:A:A:A:A:A:A:A;B"}) {
        const ProgramMessage whole = scpi::parseMessage(line);
        scpi::MessageReader reader(line);
        std::vector<std::string> read;
        while (auto unit = reader.next()) read.push_back(headerOf(*unit));
        EXPECT_EQ(read, headers(whole)) << line;
        EXPECT_EQ(reader.error().has_value(), whole.error.has_value()) << line;
        if (whole.error) {
            EXPECT_EQ(reader.error()->code, whole.error->code) << line;
        }
    }
}

}  // namespace
