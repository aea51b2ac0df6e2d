#ifdef QUOR_HAVE_LINUX_PORT

#include "lpt/linuxport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lpt/portaccesserror.h"

namespace lpt {
namespace {

struct Call {
    unsigned long from;
    unsigned long count;
    int turnOn;
    bool operator==(const Call&) const = default;
};

// What the fake ioperm was asked, and from which grant on it refuses with which error.
std::vector<Call> g_calls;
int g_refuseFrom = -1;
int g_error = 0;

int fakeIoperm(unsigned long from, unsigned long count, int turnOn) {
    g_calls.push_back({from, count, turnOn});
    int grants = 0;
    for (const Call& call : g_calls) {
        grants += call.turnOn;
    }
    if (turnOn != 0 && g_refuseFrom >= 0 && grants > g_refuseFrom) {
        errno = g_error;
        return -1;
    }
    return 0;
}

TEST(LinuxPortTest, RefusalNamesThePortAndWhatIsNeeded) {
    struct Case {
        const char* name;
        int refuseFrom;
        int error;
        std::vector<std::string> mentions;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"no permission for the data register",
         0,
         EPERM,
         {"0x378", "root", "CAP_SYS_RAWIO"},
         {{0x378, 1, 1}}},
        {"status register refused after the data register was granted",
         1,
         EPERM,
         {"0x379", "CAP_SYS_RAWIO"},
         {{0x378, 1, 1}, {0x379, 1, 1}, {0x378, 1, 0}}},
        {"kernel without ioperm", 0, ENOSYS, {"0x378", "CAP_SYS_RAWIO", "kernel"}, {{0x378, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        g_refuseFrom = c.refuseFrom;
        g_error = c.error;
        try {
            LinuxPort port({0x378, 0x379}, &fakeIoperm);
            ADD_FAILURE() << "no refusal";
        } catch (const PortAccessError& error) {
            const std::string text = error.what();
            for (const std::string& mention : c.mentions) {
                EXPECT_NE(text.find(mention), std::string::npos) << text;
            }
        }
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST(LinuxPortTest, GrantsAreGivenBackOnDestruction) {
    g_calls.clear();
    g_refuseFrom = -1;
    { LinuxPort port({0x278, 0x279}, &fakeIoperm); }
    const std::vector<Call> expected = {{0x278, 1, 1}, {0x279, 1, 1}, {0x278, 1, 0}, {0x279, 1, 0}};
    EXPECT_EQ(g_calls, expected);
}

}  // namespace
}  // namespace lpt

#endif
