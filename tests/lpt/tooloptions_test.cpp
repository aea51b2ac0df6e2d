#include "lpt/tooloptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/printabletext.h"
#include "lpt/parportranges.h"

namespace lpt {
namespace {

TEST(ParportRanges, TakesTheParallelPortsOfProcIoports) {
    const std::string ioports =
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  0378-037a : parport0\n"
        "  03c0-03df : vga+\n"
        "  0778-077a : parport0\n"
        "0cf8-0cff : PCI conf1\n"
        "d000-d007 : parport1\r\n"
        "0000-0000 : parport2\n"  // what a reader without root sees
        "e000-e0ff : parportx-like but not a range\n"
        "zzzz-0010 : parport3\n"
        "0010-0008 : parport4\n"
        "10000-10002 : parport5\n"
        "e100-e107 parport6";
    EXPECT_EQ(parportRanges(ioports),
              (std::vector<PortRange>{{0x378, 0x37A}, {0x778, 0x77A}, {0xD000, 0xD007}}));
    EXPECT_TRUE(parportRanges("").empty());
}

TEST(ToolOptions, PortsMustBeParallelPortRegistersUnlessForced) {
    const std::vector<PortRange> pciCard = {{0xD000, 0xD007}};
    struct Case {
        std::vector<std::string_view> args;
        const char* refusal;  // part of the message; nullptr when accepted
    };
    const Case cases[] = {
        {{"?"}, nullptr},
        {{"--port", "0x278", "?"}, nullptr},
        {{"--port", "0x3BC", "?"}, nullptr},
        {{"--port", "0xD000", "--status-port", "0xD001", "?"}, nullptr},
        {{"--port", "0xCF9", "?"}, "--port 0xCF9 is not a register of a parallel port"},
        {{"--status-port", "0xCF9", "?"}, "--status-port 0xCF9 is not a register"},
        {{"--port", "0x37A", "?"}, "--status-port 0x37B"},
        {{"--port", "0x80", "?"}, "--port 0x80"},
        {{"--port", "0xCF9", "--force", "?"}, nullptr},
        {{"--port", "0xCF9", "--simulate", "?"}, nullptr},
    };
    for (const auto& c : cases) {
        const ToolOptions options = parseToolOptions(c.args);
        std::string refusal;
        try {
            requireParallelPorts(options, pciCard);
        } catch (const UsageError& error) {
            refusal = error.what();
        }
        SCOPED_TRACE(std::string(c.args.front()) + " " + std::string(c.args[1 % c.args.size()]));
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("--force"), std::string::npos);
        }
    }
}

TEST(ToolOptions, LogLevelTakesALevel) {
    const std::vector<std::string_view> debug = {"--log-level", "debug", "?"};
    EXPECT_EQ(parseToolOptions(debug).logLevel, core::LogLevel::debug);
    const std::vector<std::string_view> none = {"?"};
    EXPECT_EQ(parseToolOptions(none).logLevel, std::nullopt);
    const std::vector<std::string_view> loud = {"--log-level=loud", "?"};
    EXPECT_THROW(parseToolOptions(loud), UsageError);
}

TEST(PrintableText, EscapesWhatATerminalWouldActOn) {
    const std::pair<std::string, std::string> cases[] = {
        {"01000011", "01000011"},
        {"Locked 35.2", "Locked 35.2"},
        {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {"\x7F\x9B\xFF", "\\x7F\\x9B\\xFF"},
        {"\\x41", "\\\\x41"},
        {std::string("\0", 1), "\\x00"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(core::printableText(bytes), shown);
}

}  // namespace
}  // namespace lpt
