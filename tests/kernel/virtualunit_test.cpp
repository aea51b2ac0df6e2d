#include "sim/virtualunit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/virtualunitoptions.h"
#include "usb/reportdescriptor.h"

namespace {

std::vector<std::uint8_t> outputReport(std::size_t size, std::uint8_t id, const std::string& text) {
    std::vector<std::uint8_t> report(size, 0);
    if (size > 0) report[0] = id;
    for (std::size_t i = 0; i < text.size() && i + 1 < size; ++i) {
        report[i + 1] = static_cast<std::uint8_t>(text[i]);
    }
    return report;
}

TEST(VirtualUnitReports, DescriptorDeclares64ByteReportsEachWay) {
    const auto lengths = usb::parseReportDescriptor(sim::virtualUnitDescriptor());
    ASSERT_TRUE(lengths.has_value());
    EXPECT_EQ(lengths->input, 65);
    EXPECT_EQ(lengths->output, 65);
}

TEST(VirtualUnitReports, CommandIsThePayloadUpToItsFirstNul) {
    struct Case {
        std::size_t size;
        std::uint8_t id;
        std::string text;
        std::optional<std::string> command;
    };
    const std::string full(64, 'X');
    const Case cases[] = {
        {65, 0, "R0000", "R0000"},
        {65, 0, "", ""},
        {65, 0, full, full},
        {65, 0, std::string("F2000\0junk", 10), "F2000"},
        {65, 0x52, "0000", std::nullopt},  // the ID byte lost: the command slid into its place
        {64, 0, "R0000", std::nullopt},
        {66, 0, "R0000", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto report = outputReport(c.size, c.id, c.text);
        EXPECT_EQ(sim::commandFromOutputReport(report), c.command)
            << c.size << " bytes, id " << int(c.id) << ", \"" << c.text << "\"";
    }
}

TEST(VirtualUnitReports, ReplyIsPaddedWithZerosOrCut) {
    const auto report = sim::replyReport("ERR");
    EXPECT_EQ(std::string(report.begin(), report.begin() + 3), "ERR");
    EXPECT_TRUE(std::all_of(report.begin() + 3, report.end(), [](auto b) { return b == 0; }));

    const auto cut = sim::replyReport(std::string(70, 'Y'));
    EXPECT_TRUE(std::all_of(cut.begin(), cut.end(), [](auto b) { return b == 'Y'; }));
}

std::optional<sim::VirtualUnitOptions> parse(std::vector<std::string_view> args,
                                             std::string* error = nullptr) {
    return sim::parseVirtualUnitOptions(args, error);
}

TEST(VirtualUnitOptions, ProductsAndSerialsPerUnit) {
    const auto options = parse({"--units", "4", "--product", "QUOR-2-20,VELD-1-12", "--product",
                                "TARN-1", "--serial", "500", "--latency", "3", "--foreign"});
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->units, 4);
    EXPECT_EQ(options->latency.count(), 3);
    EXPECT_TRUE(options->foreign);
    const std::vector<std::string> products = {options->productFor(1), options->productFor(2),
                                               options->productFor(3), options->productFor(4)};
    EXPECT_EQ(products, (std::vector<std::string>{"QUOR-2-20", "VELD-1-12", "TARN-1", "TARN-1"}));
    const std::vector<std::string> serials = {options->serialFor(1), options->serialFor(2),
                                              options->serialFor(4)};
    EXPECT_EQ(serials, (std::vector<std::string>{"500", "501", "503"}));
}

TEST(VirtualUnitOptions, DefaultsGiveDistinctSerials) {
    const auto options = parse({"--units", "2"});
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->productFor(2), "QUOR-2-20");
    EXPECT_NE(options->serialFor(1), options->serialFor(2));

    // The largest serial number still serves when no unit counts on from it.
    const auto largest = parse({"--units", "2", "--serial", "1,9223372036854775807"});
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->serialFor(2), "9223372036854775807");
    const auto counted = parse({"--units", "2", "--serial", "9223372036854775806"});
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->serialFor(2), "9223372036854775807");

    const auto named = parse({"--units", "2", "--serial", "A7"});
    ASSERT_TRUE(named.has_value());
    EXPECT_NE(named->serialFor(1), named->serialFor(2));

    // The kernel keeps 63 bytes: the unit number must survive the cut.
    const std::string longest(63, 'S');
    const auto cut = parse({"--units", "12", "--serial", longest});
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->serialFor(12), std::string(60, 'S') + "-12");
}

TEST(VirtualUnitOptions, RefusesWhatItCannotDo) {
    const std::vector<std::vector<std::string_view>> bad = {
        {"--units", "0"},
        {"--units", "33"},
        {"--units", "2x"},
        {"--latency", "-1"},
        {"--product", ""},
        {"--product", "A,,B"},
        {"--serial", "1,"},
        {"--product"},
        {"--log", ""},
        {"--frobnicate"},
        {"--units", "99999999999999999999"},
        {"--serial", "9223372036854775807", "--units", "2"},
        {"--units", "3", "--serial", "1,9223372036854775807"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(parse(args, &error).has_value()) << args.front();
        EXPECT_FALSE(error.empty()) << args.front();
    }
}

}  // namespace
