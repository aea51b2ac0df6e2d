// The HID report-descriptor parser against any descriptor bytes.
//
// The property checked: a reported length never exceeds what the descriptor's own items can
// declare. Every Input (Output) main item adds Report Size x Report Count bits to one report, and
// Push/Pop only bring back values that some global item declared, so no report of a kind can be
// longer than (count of main items of that kind) x (largest Report Size declared) x (largest
// Report Count declared) bits; its length in bytes is that rounded up, plus the report-ID byte.
// A kind without a main item has length 0, and a descriptor whose last item is cut short is
// refused.
//
// And the other way round: the length must grow with the declared bits. The target sums each
// report's bits again in 128 bits, where no descriptor can make them wrap, following Report ID
// and Push/Pop; an accepted length must hold the longest report of its kind. A parser whose 64-bit
// sum wrapped (4 x 2^62 + 8 bits giving a length of 2) fails here.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "check.h"
#include "usb/reportdescriptor.h"

namespace {

using Wide = unsigned __int128;

struct Declared {
    std::uint64_t inputItems = 0;
    std::uint64_t outputItems = 0;
    std::uint64_t largestSize = 0;
    std::uint64_t largestCount = 0;
    Wide longestInputBits = 0;
    Wide longestOutputBits = 0;
    bool cutShort = false;
};

// Report Size, Report Count and Report ID as Push and Pop carry them.
struct Globals {
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t id = 0;
};

// The bits of every report, summed without any chance of wrapping.
class WideSums {
  public:
    void global(int tag, std::uint64_t value) {
        if (tag == 0x7) m_now.size = value;
        if (tag == 0x9) m_now.count = value;
        if (tag == 0x8) m_now.id = value;
        if (tag == 0xA) m_stack.push_back(m_now);
        if (tag == 0xB && !m_stack.empty()) {
            m_now = m_stack.back();
            m_stack.pop_back();
        }
    }
    void main(int tag, Declared& out) {
        if (tag != 0x8 && tag != 0x9) return;
        Wide& bits = (tag == 0x8 ? m_input : m_output)[m_now.id];
        bits += Wide{m_now.size} * m_now.count;
        Wide& longest = tag == 0x8 ? out.longestInputBits : out.longestOutputBits;
        longest = std::max(longest, bits);
    }

  private:
    Globals m_now;
    std::vector<Globals> m_stack;
    std::map<std::uint64_t, Wide> m_input;
    std::map<std::uint64_t, Wide> m_output;
};

// Walks the item framing only: 1-byte prefix (size code in bits 0-1, 3 meaning 4 bytes; type in
// bits 2-3; tag in bits 4-7), or the long-item prefix 0xFE followed by a size and a tag byte.
Declared declaredBy(std::span<const std::uint8_t> d) {
    Declared out;
    WideSums sums;
    std::size_t pos = 0;
    while (pos < d.size()) {
        const std::uint8_t prefix = d[pos];
        if (prefix == 0xFE) {
            if (pos + 2 >= d.size() || pos + 3 + d[pos + 1] > d.size()) {
                out.cutShort = true;
                return out;
            }
            pos += 3 + d[pos + 1];
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (pos + 1 + size > d.size()) {
            out.cutShort = true;
            return out;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{d[pos + 1 + i]} << (8 * i);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (type == 0 && tag == 0x8) ++out.inputItems;
        if (type == 0 && tag == 0x9) ++out.outputItems;
        if (type == 1 && tag == 0x7) out.largestSize = std::max(out.largestSize, value);
        if (type == 1 && tag == 0x9) out.largestCount = std::max(out.largestCount, value);
        if (type == 1) sums.global(tag, value);
        if (type == 0) sums.main(tag, out);
        pos += 1 + size;
    }
    return out;
}

void checkLength(int length, std::uint64_t items, Wide longestBits, const Declared& declared) {
    FUZZ_CHECK(length >= 0 && length <= 0xFFFF, "a report length outside 0 to 65535");
    FUZZ_CHECK(length != 1, "a report of only its ID byte");
    FUZZ_CHECK(Wide(length > 0 ? length - 1 : 0) * 8 >= longestBits,
               "a report length shorter than the bits its items declare (a wrapped sum)");
    if (length == 0) return;
    // The product can pass 2^64; a long double holds it exactly while it matters (a length
    // never passes 65535) and ranks it rightly beyond.
    const long double bits = static_cast<long double>(items) * declared.largestSize *
                             static_cast<long double>(declared.largestCount);
    const long double leastBits = (static_cast<long double>(length) - 2) * 8 + 1;
    FUZZ_CHECK(leastBits <= bits, "a report length beyond what the descriptor's items declare");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> descriptor(data, size);
    const auto lengths = usb::parseReportDescriptor(descriptor);
    const Declared declared = declaredBy(descriptor);
    if (declared.cutShort) {
        FUZZ_CHECK(!lengths.has_value(), "a descriptor cut short was accepted");
        return 0;
    }
    if (!lengths) return 0;
    checkLength(lengths->input, declared.inputItems, declared.longestInputBits, declared);
    checkLength(lengths->output, declared.outputItems, declared.longestOutputBits, declared);
    return 0;
}
