#include "usb/reportdescriptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Vendor-defined page, 64-byte input and output reports, no report IDs: what these units declare.
const Bytes kVendor64 = {
    0x06, 0x00, 0xFF,                                                  // Usage Page (vendor 0xFF00)
    0x09, 0x01,                                                        // Usage (1)
    0xA1, 0x01,                                                        // Collection (Application)
    0x19, 0x01, 0x29, 0x40, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // Report Size (8)
    0x95, 0x40,                                                        // Report Count (64)
    0x81, 0x00,                                                        // Input
    0x19, 0x01, 0x29, 0x40, 0x91, 0x00,  // Output (same size and count)
    0xC0,                                // End Collection
};

// Two input reports with IDs (3 and 9 bytes), one output report of 2 bytes, a Push/Pop pair
// whose inner Report Count must not leak out, and a long item to skip.
const Bytes kWithIds = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85,
    0x01, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02,  // ID 1: 3 bytes in
    0xA4,                                      // Push
    0x85, 0x02, 0x95, 0x09, 0x81, 0x02,        // ID 2: 9 bytes in
    0xB4,                                      // Pop: count 3, ID 1 again
    0xFE, 0x02, 0x10, 0xAA, 0xBB,              // long item, 2 data bytes
    0x75, 0x01, 0x95, 0x0B, 0x91, 0x02,        // ID 1: 11 bits out -> 2 bytes
    0xC0,
};

TEST(ReportDescriptor, Lengths) {
    struct Case {
        const char* name;
        Bytes descriptor;
        std::optional<usb::ReportLengths> expected;
    };
    const std::vector<Case> cases = {
        {"vendor page 64/64", kVendor64, usb::ReportLengths{65, 65}},
        {"report IDs, push/pop, long item", kWithIds, usb::ReportLengths{10, 3}},
        {"4-byte Report Count",
         {0x75, 0x08, 0x97, 0x20, 0x00, 0x00, 0x00, 0x81, 0x00},
         usb::ReportLengths{33, 0}},
        {"no reports at all", {0x05, 0x01, 0xA1, 0x01, 0xC0}, usb::ReportLengths{0, 0}},
        {"empty", {}, usb::ReportLengths{0, 0}},
        {"cut inside a short item", {0x75, 0x08, 0x96, 0x40}, std::nullopt},
        {"cut inside a long item", {0xFE, 0x05, 0x10, 0x00}, std::nullopt},
        {"long item header cut", {0xFE, 0x05}, std::nullopt},
        {"Pop without Push", {0xB4, 0x75, 0x08}, std::nullopt},
        {"report ID 0 is reserved", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00}, std::nullopt},
        {"absurd size",
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00},
         std::nullopt},
        // 4 x 2^62 + 8 bits once summed to 8 in 64 bits: an input length of 2.
        {"bit total that wrapped",
         {0x77, 0x00, 0x00, 0x00, 0x80, 0x97, 0x00, 0x00, 0x00, 0x80, 0x81, 0x02,
          0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
         std::nullopt},
        {"Report Size 256 x 2047: 65504 bytes and the ID",
         {0x76, 0x00, 0x01, 0x96, 0xFF, 0x07, 0x91, 0x02},
         usb::ReportLengths{0, 65505}},
        {"256 x 2048 passes the 16-bit length",
         {0x76, 0x00, 0x01, 0x96, 0x00, 0x08, 0x91, 0x02},
         std::nullopt},
        {"Report Size 257", {0x76, 0x01, 0x01, 0x95, 0x01, 0x81, 0x02}, std::nullopt},
        {"Report Count 12289", {0x75, 0x01, 0x96, 0x01, 0x30, 0x81, 0x02}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = usb::parseReportDescriptor(c.descriptor);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->input, c.expected->input) << c.name;
            EXPECT_EQ(got->output, c.expected->output) << c.name;
        }
    }
}

TEST(ReportDescriptor, CutDescriptorsAreRefusedOrShorter) {
    // Every prefix either is refused (cut inside an item) or declares no longer reports than the
    // whole; the sanitizer build also checks that no prefix is read past its end.
    for (const Bytes* full : {&kVendor64, &kWithIds}) {
        const auto whole = usb::parseReportDescriptor(*full);
        ASSERT_TRUE(whole.has_value());
        int refused = 0;
        for (std::size_t n = 0; n < full->size(); ++n) {
            const Bytes cut(full->begin(), full->begin() + static_cast<std::ptrdiff_t>(n));
            const auto got = usb::parseReportDescriptor(cut);
            if (!got) {
                ++refused;
                continue;
            }
            EXPECT_LE(got->input, whole->input);
            EXPECT_LE(got->output, whole->output);
        }
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
