/*
 * Checks that a unit's node can be held by one UnitLock at a time and that a refused attempt
 * learns the holder's pid and program name. Two acquisitions inside this one process play the two
 * programs, so the expected holder is the test program itself. The last test carries this into
 * UsbLink, whose discovery takes locks, lists the units it finds held, and gives locks back on
 * request. Locks follow ownership: moving one keeps the unit held, and assigning an empty lock
 * over it releases the unit.
 */
#include "usb/unitlock.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filebackedplatform.h"
#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace usb {
namespace {

using test::FileBackedPlatform;
using test::NodeFile;

#if defined(_WIN32)
long ownPid() {
    return _getpid();
}

std::string ownProgramName() {
    return "quor_usb_tests.exe";
}
#else
long ownPid() {
    return getpid();
}

// Reads the name the kernel keeps for this process rather than a fixed one. Linux cuts that name
// to 15 characters, so a literal program name could fail to match.
std::string ownProgramName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}
#endif

TEST(UnitLock, SecondHandleIsToldWhoHoldsTheUnitUntilItIsReleased) {
    NodeFile node;
    auto first = UnitLock::acquire(node.path());
    ASSERT_FALSE(first.busy);
    EXPECT_TRUE(first.lock.holds());

    const auto second = UnitLock::acquire(node.path());
    ASSERT_TRUE(second.busy);
    EXPECT_EQ(second.busy->pid, ownPid());
    EXPECT_EQ(second.busy->program, ownProgramName());
    EXPECT_EQ(describeHolder(*second.busy),
              ownProgramName() + " (pid " + std::to_string(ownPid()) + ")");
    EXPECT_FALSE(second.lock.holds());

    // The move hands the hold over without a gap, so the unit is still busy afterwards.
    // Overwriting the new owner with an empty lock is what frees it.
    UnitLock moved = std::move(first.lock);
    EXPECT_TRUE(UnitLock::acquire(node.path()).busy);
    moved = UnitLock();
    EXPECT_FALSE(UnitLock::acquire(node.path()).busy);
}

TEST(UnitLock, PathsThatAreNoNodesNeedNoLock) {
    for (const std::string path : {"sim:hidraw1", "", "/nonexistent/hidraw9"}) {
        const auto attempt = UnitLock::acquire(path);
        EXPECT_FALSE(attempt.busy) << path;
        EXPECT_FALSE(attempt.lock.holds()) << path;
    }
    EXPECT_EQ(describeHolder({}), "another program");
    EXPECT_EQ(describeHolder({12, "x\x1b[2Jy"}), "x\x1b[2Jy (pid 12)");
}

#if defined(_WIN32)
TEST(UnitLock, DevicePathsAreOneUnitWhateverTheirLetterCase) {
    const std::string path = NodeFile().path() + "#{4D1E55B2-F16F-11CF-88CB-001111000030}";
    std::string upper = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto held = UnitLock::acquire(path);
    ASSERT_TRUE(held.lock.holds());
    EXPECT_TRUE(UnitLock::acquire(upper).busy);
    held.lock = UnitLock();
    EXPECT_TRUE(UnitLock::acquire(upper).lock.holds());
}
#endif

TEST(UnitLock, DiscoverySkipsAUnitAnotherHandleHoldsAndReleasesWhatItDoesNotUse) {
    sim::SimHidPlatform units;
    units.addUnit();
    units.addUnit();
    NodeFile one, two;
    // Simulated paths such as "sim:hidraw1" take no lock, so the wrapper presents each simulated
    // unit under the path of a real file that can be locked.
    FileBackedPlatform platform(units,
                                {{units.unitPath(1), one.path()}, {units.unitPath(2), two.path()}});
    UsbLink link(platform);

    auto other = UnitLock::acquire(one.path());
    const Discovery found = link.findUnits();
    EXPECT_EQ(link.unitCount(), 1);
    EXPECT_EQ(link.unitPath(1), two.path());
    ASSERT_EQ(found.held().size(), 1u);
    EXPECT_EQ(found.held()[0].path, one.path());
    EXPECT_NE(found.held()[0].why.find("(pid " + std::to_string(ownPid()) + ")"),
              std::string::npos);
    // Unit 1 of the link is the second node here, and the link itself holds it from discovery on.
    EXPECT_TRUE(UnitLock::acquire(two.path()).busy);

    other.lock = UnitLock();
    link.findUnits();  // the next discovery releases its locks before it takes them again
    EXPECT_EQ(link.unitCount(), 2);

    // A program working with unit 2 gives unit 1 back; choosing unit 1 then fails, harmlessly.
    link.releaseUnitsExcept(2);
    EXPECT_FALSE(UnitLock::acquire(one.path()).busy);
    EXPECT_TRUE(UnitLock::acquire(two.path()).busy);
    link.chooseUnit(1);
    // The link gave up unit 1, so a command to it fails instead of reaching a unit that another
    // program may now hold. Choosing unit 2 again restores normal exchanges.
    EXPECT_EQ(link.exchange("R0000").result, ExchangeResult::Failed);
    link.chooseUnit(2);
    const usb::Reply reply = link.exchange("R0000");
    EXPECT_EQ(reply.result, ExchangeResult::Performed);
    EXPECT_EQ(reply.text, "QUOR-2-20");
}

}  // namespace
}  // namespace usb
