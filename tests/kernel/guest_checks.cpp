// Checks of the real HID path, run inside a guest whose kernel creates the virtual units: the
// hidapi platform and the link exactly as the console uses them, then the console itself, the
// quor tool beside it and quor serve.
// Prints one line per check and "N passed, N failed" last; the exit status is 0 only when all
// checks passed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/unitmodel.h"
#include "sim/virtualunit.h"
#include "support/refreshcommands.h"
#include "unit/commands.h"
#include "usb/hidapiplatform.h"
#include "usb/usblink.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Index 0 is unit 1 here and in kSerials. The names must stay in ascending order, since
// unplugAndReturn() compares a sorted list with this one.
const std::vector<std::string> kProducts = {"QUOR-2-20", "VELD-0.5-6"};
const std::vector<std::string> kSerials = {"20001", "20002"};
constexpr const char* kForeignProduct = "Generic HID Bridge";  // as quor-virtual-unit names it

using testsupport::kRefreshCommands;

// Counts and prints the outcomes; failed() later decides the exit status of the whole program.
class Results {
  public:
    void check(bool ok, const std::string& name, const std::string& detail = {}) {
        (ok ? m_passed : m_failed) += 1;
        // The detail is printed only for a failure, after a colon, so callers can pass it without
        // looking at the outcome first.
        std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(),
                    ok || detail.empty() ? "" : ": ", ok ? "" : detail.c_str());
        // Flushed at once so that the lines printed so far are not lost in a buffer if the guest
        // hangs or is stopped.
        std::fflush(stdout);
    }
    int failed() const { return m_failed; }
    void summary() const { std::printf("%d passed, %d failed\n", m_passed, m_failed); }

  private:
    int m_passed = 0;
    int m_failed = 0;
};

// A program started by the checks; killed when the checks end before it.
class Child {
  public:
    Child() = default;
    // With outputFile, standard output and error go to that file.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          const std::string& outputFile = {}) {
        // The pointers refer to the strings in argv, which live until posix_spawn has returned;
        // the null pointer ends the list as exec requires.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The extra entries go ahead of the inherited ones, so a lookup that takes the first match
        // finds the extra value when a name occurs twice.
        std::vector<std::string> envText(extraEnv);
        for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
        std::vector<char*> env;
        // The pointers are taken only after envText is complete, because growing the vector moves
        // its strings and would leave earlier pointers dangling.
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // File actions run in the order they were added: descriptor 1 is opened on the file
            // first, then 2 becomes a copy of it, so both share one write position.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        // posix_spawn returns an error number instead of setting errno and does not search PATH,
        // so argv[0] has to be a path. On failure the id is unspecified and is set back to -1,
        // which started() and running() read as no program.
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGKILL cannot be caught, so the wait after it ends, and it reaps the program so that no
    // zombie is left.
    ~Child() {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept { *this = std::move(other); }
    // Swapping hands the program held before to the other object, whose destructor then kills it
    // if it still runs. A move into a default Child leaves the source without a program.
    Child& operator=(Child&& other) noexcept {
        std::swap(m_pid, other.m_pid);
        std::swap(m_status, other.m_status);
        return *this;
    }

    bool started() const { return m_pid > 0; }
    // Asks without blocking and reaps the program on its first sight of the end. The stored status
    // stops later calls from waiting for an id that the system may have given to another process.
    bool running() {
        if (m_pid <= 0 || m_status) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
        return !m_status;
    }
    void signal(int sig) {
        // Going through running() also keeps an id of -1 away from kill, which would take it to
        // mean every process it may signal.
        if (running()) ::kill(m_pid, sig);
    }
    // The wait status once the program has ended within the limit.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (running() && Clock::now() < end) std::this_thread::sleep_for(20ms);
        // One more look after the loop picks up a program that ended during the last sleep. When
        // the limit has passed, the result is empty and the program keeps running.
        running();
        return m_status;
    }

  private:
    // -1 stands for no program.
    pid_t m_pid = -1;
    // The raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; empty until the
    // program has been reaped.
    std::optional<int> m_status;
};

// Empty when the file cannot be read. A sysfs file of a device removed while it is read fails
// with ENODEV, which the stream buffer reports by throwing even without an exception mask.
std::string readFile(const fs::path& path) {
    try {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The present /dev/hidrawN nodes by the HID device name the kernel keeps for each.
std::multimap<std::string, std::string> hidrawNodesByName() {
    // A multimap, because two devices may carry the same name and waitForNodes() counts them.
    std::multimap<std::string, std::string> nodes;
    // With an error code a missing hidraw class folder gives an empty listing instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
        std::istringstream uevent(readFile(entry.path() / "device" / "uevent"));
        std::string line;
        while (std::getline(uevent, line)) {
            if (line.rfind("HID_NAME=", 0) != 0) continue;
            // The prefix is nine characters long, which is why the name below starts at position
            // 9: "HID_NAME=QUOR-2-20" gives "QUOR-2-20".
            const std::string node = "/dev/" + entry.path().filename().string();
            // The sysfs entry can exist before its /dev node does, and a caller needs a node it
            // can open.
            if (fs::exists(node)) nodes.emplace(line.substr(9), node);
        }
    }
    return nodes;
}

// Waits until exactly `count` nodes carry each name; false when that does not happen in time.
bool waitForNodes(const std::map<std::string, std::size_t>& wanted, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        const auto nodes = hidrawNodesByName();
        const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
            // An exact match, so a count of 0 waits for a device to go, and a surplus device keeps
            // the wait going too.
            return nodes.count(w.first) == w.second;
        });
        // Success is tested before the limit, so the nodes are looked at at least once however
        // short the limit is.
        if (all) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The state after start-up or after a return, in the form waitForNodes() takes. Callers set a
// count to 0 for a device that should be gone.
std::map<std::string, std::size_t> allDevices(bool withForeign) {
    std::map<std::string, std::size_t> wanted;
    for (const auto& p : kProducts) wanted[p] += 1;
    if (withForeign) wanted[kForeignProduct] = 1;
    return wanted;
}

// A file that does not exist yet gives no lines, so the log can be polled before its writer has
// created it.
std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(path));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
}

// Builds lines in the virtual units' log format, unit number, tab, command: unit 2 and "R0001"
// give "2\tR0001".
std::vector<std::string> logged(int unit, const std::vector<std::string>& commands) {
    std::vector<std::string> lines;
    for (const auto& c : commands) lines.push_back(std::to_string(unit) + "\t" + c);
    return lines;
}

// Joins the lines for a failure's detail, as in "[1\tR0000 | 1\tR0001]".
std::string describeLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += (text.empty() ? "" : " | ") + l;
    return "[" + text + "]";
}

// The product names of the units a discovery listed, in its order.
std::vector<std::string> unitNames(const usb::Discovery& found) {
    std::vector<std::string> names;
    for (const usb::ExaminedInterface& unit : found.units()) names.push_back(unit.productName);
    return names;
}

// The index counts from 0 while the link counts units from 1. The values must agree with what
// startVirtualUnits() passes to the tool, or the model's replies would differ from the unit's.
sim::UnitConfig configOf(std::size_t index) {
    sim::UnitConfig config;
    config.productString = kProducts[index];
    config.serialNumber = kSerials[index];
    return config;
}

// Runs the checks in a fixed order on shared state: the link checks use the units in m_units, and
// the console checks then start a second set with a log of its own.
class GuestChecks {
  public:
    GuestChecks(fs::path binDir, Results& results) : m_bin(std::move(binDir)), m_results(results) {}
    // A device whose read never returned stays open: closing it under that read would be worse.
    ~GuestChecks() { (void)m_stuck.release(); }
    GuestChecks(const GuestChecks&) = delete;
    GuestChecks& operator=(const GuestChecks&) = delete;

    void run() {
        // Without the nodes the later checks could only fail or wait out their limits, so the run
        // ends with this one failure.
        if (!startUnits()) return;
        discovery();
        interfaces();
        refreshExchanges();
        silentDevice();
        unplugAndReturn();
        // The first set has to be gone before console() starts units with the same names, since
        // waitForNodes() counts nodes by name and would see too many.
        stopUnits();
        console();
    }

  private:
    // The tool takes the products and serial numbers as comma lists in unit order. The caller owns
    // the returned Child, and with it the life of the devices.
    Child startVirtualUnits(const fs::path& log, bool foreign) {
        std::vector<std::string> argv = {(m_bin / "quor-virtual-unit").string(),
                                         "--units",
                                         "2",
                                         "--product",
                                         kProducts[0] + "," + kProducts[1],
                                         "--serial",
                                         kSerials[0] + "," + kSerials[1],
                                         "--latency",
                                         "1",
                                         "--log",
                                         log.string()};
        if (foreign) argv.emplace_back("--foreign");
        return Child(argv, {});
    }

    bool startUnits() {
        // The temporary is moved into m_units, so the devices stay until stopUnits() or the
        // destructor.
        m_units = startVirtualUnits(m_linkLog, true);
        const bool up = m_units.started() && waitForNodes(allDevices(true), 30s);
        m_results.check(up, "virtual units appear as hidraw nodes",
                        "expected two units and one foreign device within 30 s");
        return up;
    }

    void discovery() {
        usb::UsbLink link(m_platform);
        const usb::Discovery found = link.findUnits();
        const std::vector<std::string> units = unitNames(found);
        m_results.check(units == kProducts && link.unitCount() == 2,
                        "discovery lists exactly the two units, in order",
                        describeLines(units) + ", " + std::to_string(link.unitCount()) +
                            " units in the link's table");

        // The foreign device must really be there with the units' IDs, or skipping it proves
        // nothing.
        int withUnitIds = 0;
        for (const auto& info : m_platform.enumerateInterfaces()) {
            if (info.ids && info.ids->vendorId == usb::UsbLink::kVendorId &&
                info.ids->productId == usb::UsbLink::kProductId) {
                ++withUnitIds;
            }
        }
        // The two units and the foreign device make three.
        m_results.check(withUnitIds == 3, "enumeration shows three interfaces with the units' IDs",
                        std::to_string(withUnitIds) + " found");
    }

    // Opens every present node, the foreign one included, and compares what the platform reports
    // with what the kernel was given.
    void interfaces() {
        const auto nodes = hidrawNodesByName();
        const auto expected = sim::virtualUnitDescriptor();
        for (const auto& [name, node] : nodes) {
            usb::OpenError error = usb::OpenError::Other;
            auto device = m_platform.open(node, &error);
            if (!device) {
                m_results.check(false, "open " + node, "the platform could not open it");
                continue;
            }
            const auto product = device->productString();
            // Widening character by character gives correct UTF-16 only for ASCII names, which the
            // names used here are.
            const std::u16string wanted(name.begin(), name.end());
            m_results.check(product && *product == wanted,
                            "product string of " + node + " is " + name,
                            product ? "got another text" : "no product string");

            const auto ids = device->ids();
            m_results.check(ids && ids->vendorId == 0x04D8 && ids->productId == 0x003F,
                            "IDs of " + node + " are 04D8:003F");

            // substr(5) cuts off "/dev/", so "/dev/hidraw0" leads to the sysfs folder hidraw0.
            const std::string sysfs =
                "/sys/class/hidraw/" + node.substr(5) + "/device/report_descriptor";
            const std::string descriptor = readFile(sysfs);
            // This form of std::equal also fails on different lengths. The cast matters where char
            // is signed: a byte of 0x80 or above would otherwise compare as a negative number.
            const bool same = std::equal(
                descriptor.begin(), descriptor.end(), expected.begin(), expected.end(),
                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
            const auto lengths = device->reportLengths();
            // 65 is the report number byte followed by 64 bytes of data.
            m_results.check(same && lengths && lengths->input == 65 && lengths->output == 65,
                            "report lengths of " + node + " from its sysfs descriptor are 65/65",
                            !same     ? "the sysfs descriptor differs from the one created"
                            : lengths ? "got " + std::to_string(lengths->input) + "/" +
                                            std::to_string(lengths->output)
                                      : "the descriptor could not be read");
        }
    }

    // One exchange per command on the current unit, each compared with the model's own reply.
    void exchangeAll(usb::UsbLink& link, std::size_t unitIndex,
                     const std::vector<std::string>& commands, const std::string& name) {
        // The model gets the same commands in the same order as the unit, so a reply that depended
        // on an earlier command would still match.
        sim::UnitModel model(configOf(unitIndex));
        std::string wrong;
        for (const auto& command : commands) {
            const usb::Reply reply = link.exchange(command);
            const std::string expected = model.handle(command);
            if (reply.result != usb::ExchangeResult::Performed || reply.bytes.size() != 64 ||
                reply.text != expected) {
                wrong +=
                    " " + command + " -> \"" + reply.text + "\" (expected \"" + expected + "\")";
            }
        }
        // One result stands for the whole list; the detail names every command that went wrong
        // with both replies.
        m_results.check(wrong.empty(), name, wrong);
    }

    void refreshExchanges() {
        usb::UsbLink link(m_platform);
        link.findUnits();
        // The log already has whatever earlier checks sent, so only lines beyond this count are
        // compared.
        const auto before = readLines(m_linkLog).size();

        exchangeAll(link, 0, kRefreshCommands,
                    "the refresh's 19 commands get the model's replies (64 characters each)");
        link.chooseUnit(2);
        exchangeAll(link, 1, {"R0000", "R0001"}, "unit 2 answers with its own identity");

        auto lines = readLines(m_linkLog);
        // What remains is this check's own traffic: 19 commands for unit 1, then two for unit 2.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        auto expected = logged(1, kRefreshCommands);
        const auto unit2 = logged(2, {"R0000", "R0001"});
        expected.insert(expected.end(), unit2.begin(), unit2.end());
        m_results.check(lines == expected, "the units received those commands, in order",
                        describeLines(lines));
    }

    // A device that takes reports and never answers: the read must give up at its limit. The
    // read runs on a thread of its own so that a read without a limit fails this check instead
    // of hanging the guest.
    void silentDevice() {
        const auto nodes = hidrawNodesByName();
        const auto found = nodes.find(kForeignProduct);
        auto device = found == nodes.end() ? nullptr : m_platform.open(found->second, nullptr);
        if (!device) {
            m_results.check(false, "a silent device's read ends at its limit", "cannot open it");
            return;
        }
        // The leading 0 is the report number. "R0000" follows, and the rest of the array is zero.
        const std::array<std::uint8_t, 65> report{0, 'R', '0', '0', '0', '0'};
        const bool written = device->write(report);

        constexpr auto limit = 500ms;
        // Shared with the thread, which may outlive this function; a promise on the stack would be
        // gone when a late read sets it.
        auto done = std::make_shared<std::promise<usb::ReadStatus>>();
        auto outcome = done->get_future();
        const auto start = Clock::now();
        // The thread gets a bare pointer, so the device must outlive the read. Moving the
        // unique_ptr into m_stuck keeps the object at the same address.
        std::thread([device = device.get(), done] {
            std::array<std::uint8_t, 64> buffer{};
            done->set_value(device->read(buffer, limit).status);
        }).detach();
        // Five seconds beyond the limit tell a late read from one that does not return.
        if (outcome.wait_for(limit + 5s) != std::future_status::ready) {
            m_results.check(false, "a silent device's read ends at its limit",
                            "the read did not return");
            m_stuck = std::move(device);  // the thread still uses it
            return;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The lower bound shows that the read really waited instead of failing at once, and sits a
        // little under the limit for timer tolerance. The upper bound leaves room for slow
        // scheduling.
        m_results.check(
            written && outcome.get() == usb::ReadStatus::Timeout && ms >= 400 && ms <= 2000,
            "a silent device's read ends at its limit",
            "after " + std::to_string(ms) + " ms, limit 500 ms");
    }

    void unplugAndReturn() {
        usb::UsbLink link(m_platform);
        link.findUnits();
        // An exchange while unit 1 is still present makes it the unit in use when it is unplugged.
        link.exchange("R0000");

        m_units.signal(SIGUSR1);  // unplugs unit 1, the current unit
        std::map<std::string, std::size_t> wanted = allDevices(true);
        // Zero for this product makes the wait end when its node is gone, while the other two must
        // stay.
        wanted[kProducts[0]] = 0;
        const bool gone = waitForNodes(wanted, 10s);
        m_results.check(gone, "unit 1 disappears when unplugged");

        // Each failed exchange must end within the reply time limit (plus scheduling slack
        // under emulation), with an empty-looking reply, and the session goes on.
        const auto limit = link.replyTimeLimit();
        bool allFailed = true;
        auto longest = Clock::duration::zero();
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const usb::Reply reply = link.exchange("R0001");
            // The slowest of the three is kept, so one overlong exchange is enough to fail the
            // check.
            longest = std::max(longest, Clock::now() - start);
            // A failed reply still has its 64 bytes, but no text.
            const bool empty = reply.bytes.size() == 64 && reply.text.empty();
            allFailed = allFailed &&
                        (reply.result == usb::ExchangeResult::Failed ||
                         reply.result == usb::ExchangeResult::NoAnswer) &&
                        empty;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest);
        m_results.check(
            allFailed && ms <= limit + 1000ms,
            "exchanges with the removed unit fail within the time limit",
            "longest " + std::to_string(ms.count()) + " ms, limit " +
                std::to_string(limit.count()) + " ms" +
                (allFailed ? "" : ", and not every exchange failed with an empty reply"));

        m_units.signal(SIGUSR2);
        const bool back = waitForNodes(allDevices(true), 10s);
        // The same link searches again, so this also covers replacing a unit table that names a
        // device no longer there.
        const std::vector<std::string> units = unitNames(link.findUnits());
        // A returning device gets a new node and may enumerate after the other unit.
        auto listed = units;
        // Sorted for the comparison only; units keeps the discovered order, which the unit number
        // below is taken from.
        std::sort(listed.begin(), listed.end());
        const auto position = std::find(units.begin(), units.end(), kProducts[0]);
        // Stays empty if unit 1 was not found, and the check below then fails on the serial
        // number.
        usb::Reply reply;
        if (position != units.end()) {
            // Unit numbers start at 1. Should the returned unit be listed second, its position is
            // 1 and unit 2 is chosen.
            link.chooseUnit(static_cast<int>(position - units.begin()) + 1);
            reply = link.exchange("R0001");
        }
        // The serial number shows that the unit reached is the one that was unplugged, not its
        // neighbour.
        m_results.check(back && listed == kProducts &&
                            reply.result == usb::ExchangeResult::Performed &&
                            reply.text == kSerials[0],
                        "after unit 1 returns a discovery finds it and it answers",
                        describeLines(units) + ", reply \"" + reply.text + "\"");
    }

    void stopUnits() {
        m_units.signal(SIGTERM);
        const auto status = m_units.waitFor(5s);
        const bool removed =
            waitForNodes({{kProducts[0], 0}, {kProducts[1], 0}, {kForeignProduct, 0}}, 5s);
        // Exit status 0 requires that the tool handles SIGTERM; ending by the signal itself would
        // fail WIFEXITED.
        m_results.check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && removed,
                        "SIGTERM removes the virtual units and ends the program cleanly");
    }

    void console() {
        // Held in a local, so the early return below also ends these units through the destructor.
        Child units = startVirtualUnits(m_consoleLog, true);
        if (!units.started() || !waitForNodes(allDevices(true), 30s)) {
            m_results.check(false, "console start-up", "the virtual units did not appear");
            return;
        }
        // The offscreen platform lets Qt run without a display in the guest.
        Child console({(m_bin / "quor-console").string(), "--trace", m_consoleTrace.string()},
                      {"QT_QPA_PLATFORM=offscreen"});

        // Start-up runs two refreshes of unit 1; Qt's start-up under emulation takes seconds.
        const std::size_t wanted = 2 * kRefreshCommands.size();
        const auto end = Clock::now() + 90s;
        // The loop also ends when the console dies, so a crash at start-up does not cost the full
        // 90 s.
        while (readLines(m_consoleLog).size() < wanted && console.running() && Clock::now() < end) {
            std::this_thread::sleep_for(100ms);
        }
        // Anything beyond the two refreshes would arrive right behind them.
        std::this_thread::sleep_for(1s);
        // Taken before the checks below, so that it describes the console at the end of its
        // start-up.
        const bool alive = console.running();
        const auto oneRefresh = logged(1, kRefreshCommands);
        auto expected = oneRefresh;
        expected.insert(expected.end(), oneRefresh.begin(), oneRefresh.end());
        const auto lines = readLines(m_consoleLog);
        // Equality rather than a minimum count, so a surplus, missing or misplaced command fails.
        m_results.check(lines == expected,
                        "the console's start-up sends the 38 commands of two refreshes to unit 1",
                        std::to_string(lines.size()) + " commands: " + describeLines(lines));
        m_results.check(alive, "the console is still running after its start-up");
        consoleTrace();

        // Has to come while the console runs and holds the units; quorOnItsOwn() needs them
        // released and so follows the console's exit.
        quorBesideTheConsole(console);
        console.signal(SIGTERM);
        const auto status = console.waitFor(10s);
        // Any ending within the limit passes, whatever the exit status.
        m_results.check(status.has_value(), "the console exits when told to");
        // Passes the log length at the end of start-up as the mark that quor's own commands must
        // exceed.
        quorOnItsOwn(lines.size());
        quorServe();
        units.signal(SIGTERM);
        units.waitFor(5s);
    }

    struct QuorRun {
        int exitCode = -1;  // -1: did not end in time or by a signal
        std::string output;
    };

    // Runs the quor tool to its end and collects what it printed. A run that exceeds the limit is
    // killed by the Child destructor on return and reported with exit code -1.
    QuorRun quor(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv = {(m_bin / "quor").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // One file serves all runs: they follow one another, and each open empties it.
        const fs::path output = fs::temp_directory_path() / "quor.out";
        Child run(argv, extraEnv, output.string());
        const auto status = run.waitFor(60s);
        QuorRun result;
        if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
        result.output = readFile(output);
        return result;
    }

    // The console's wire trace of its start-up: discovery's verdicts, then the two refreshes'
    // reports. An excerpt goes to the log, as a user would attach it to a bug report.
    void consoleTrace() {
        const auto lines = readLines(m_consoleTrace);
        // Counts the lines that contain the text, not its occurrences.
        auto count = [&lines](const std::string& part) {
            return std::count_if(lines.begin(), lines.end(), [&part](const std::string& l) {
                return l.find(part) != std::string::npos;
            });
        };
        const bool header = !lines.empty() && lines[0].rfind("quor-console ", 0) == 0 &&
                            lines[0].find(" wire trace, started ") != std::string::npos;
        // "R0000" must be written twice, once per refresh. Its report adds up to 65 bytes: the
        // report number, five characters and 59 zeros. Reads have a lower bound of 38, one for
        // each command of the two refreshes.
        m_results.check(header && count("\"" + kProducts[0] + "\" kept as unit 1") >= 1 &&
                            count("\"" + std::string(kForeignProduct) +
                                  "\" skipped: the product string names no unit model") >= 1 &&
                            count("  write 00 52 30 30 30 30 +59 zero bytes \"R0000\"") == 2 &&
                            static_cast<std::size_t>(count("  read 64 bytes after ")) >=
                                2 * kRefreshCommands.size(),
                        "--trace records the console's discovery and every report of its start-up",
                        describeLines(lines));
        printExcerpt("quor-console --trace", lines, 14);
    }

    static void printExcerpt(const std::string& title, const std::vector<std::string>& lines,
                             std::size_t most) {
        std::printf("---- %s: %zu lines, the first %zu:\n", title.c_str(), lines.size(),
                    std::min(most, lines.size()));
        // Stops at the shorter of the list and the limit, so a short or empty trace is fine.
        for (std::size_t i = 0; i < lines.size() && i < most; ++i)
            std::printf("  | %s\n", lines[i].c_str());
        std::fflush(stdout);
    }

    // The console holds both units: quor must say so and send nothing.
    void quorBesideTheConsole(Child& console) {
        // The mark for the last check here: the units' log must not grow through list or freq.
        const std::size_t before = readLines(m_consoleLog).size();
        const fs::path trace = fs::temp_directory_path() / "quor-list.trace";
        const QuorRun list = quor({"list"}, {"QUOR_TRACE=" + trace.string()});
        const bool named = list.output.find("in use by quor-console (pid ") != std::string::npos;
        // Listing busy units is no error, hence exit code 0, whereas the freq command below must
        // end with 1.
        m_results.check(list.exitCode == 0 && named && console.running(),
                        "quor list names the console as the holder of its units", list.output);
        const auto traced = readLines(trace);
        const auto busy = std::count_if(traced.begin(), traced.end(), [](const std::string& l) {
            return l.find("  in use by quor-console (pid ") != std::string::npos;
        });
        // One line for each of the two units; the foreign device must not add a third.
        m_results.check(busy == 2, "QUOR_TRACE traces quor list: both units in use by the console",
                        describeLines(traced));
        printExcerpt("quor list, QUOR_TRACE", traced, traced.size());
        const QuorRun freq = quor({"freq", "3000"});
        m_results.check(freq.exitCode == 1 &&
                            freq.output.find("is in use by quor-console") != std::string::npos,
                        "quor refuses a unit the console holds", freq.output);
        m_results.check(readLines(m_consoleLog).size() == before,
                        "quor sends nothing to units the console holds");
    }

    void quorOnItsOwn(std::size_t consoleCommands) {
        const QuorRun list = quor({"list"});
        // The text ends before the node's number, which depends on what the kernel assigned. The
        // rfind below with position 0 tests for a prefix.
        const std::string wanted = "1  " + kProducts[0] + "  " + kSerials[0] + "  /dev/hidraw";
        m_results.check(list.exitCode == 0 && list.output.rfind(wanted, 0) == 0,
                        "quor list shows the virtual units once the console has ended",
                        list.output);
        // Unit 2 is chosen by serial number, so getting unit 1's data would show up in the output.
        const QuorRun info = quor({"--unit", kSerials[1], "info", "--json"});
        m_results.check(info.exitCode == 0 && info.output.find("\"serial\":\"" + kSerials[1] +
                                                               "\"") != std::string::npos,
                        "quor info --json reads unit 2 chosen by its serial number", info.output);
        // From 2000 to 2100 in steps of 50 gives F2000, F2050 and F2100, the three steps reported.
        // A final F2000 puts the unit back at the start.
        const QuorRun sweep =
            quor({"sweep", "--start", "2000", "--stop", "2100", "--step", "50", "--dwell", "20"});
        const auto lines = readLines(m_consoleLog);
        // Takes one line more than the four expected and skips it in the comparison. With fewer
        // than five lines the size test fails first, so begin() + 1 is not used on a short list.
        const std::vector<std::string> tail(lines.size() >= 5 ? lines.end() - 5 : lines.begin(),
                                            lines.end());
        const auto expected = logged(1, {"F2000", "F2050", "F2100", "F2000"});
        const bool swept =
            tail.size() == 5 && std::equal(expected.begin(), expected.end(), tail.begin() + 1);
        m_results.check(sweep.exitCode == 0 && swept &&
                            sweep.output.find("sweep done: 3 steps") != std::string::npos,
                        "quor sweep steps unit 1 through the hidraw path",
                        sweep.output + " " + describeLines(tail));
        m_results.check(lines.size() > consoleCommands, "quor's commands reach the units");
    }

    // The SCPI server on the virtual units: a client's query and setting through the hidraw path,
    // and the server holding the units against a second program.
    void quorServe() {
        const fs::path output = fs::temp_directory_path() / "serve.out";
        Child server({(m_bin / "quor").string(), "serve", "--listen", "127.0.0.1:5025"}, {},
                     output.string());
        const auto end = Clock::now() + 30s;
        // The client connects once the server has announced itself; an early exit of the server
        // ends the wait as well.
        while (readFile(output).find("serving") == std::string::npos && server.running() &&
               Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        ScpiClient client(5025);
        const std::string idn = client.query("*IDN?");
        m_results.check(idn.find("," + kSerials[0] + ",") != std::string::npos,
                        "quor serve answers *IDN? with unit 1's identity", idn);
        // 3E9 must arrive at the unit as F3000, a factor of a million smaller, and read back as
        // 3E+09. The earlier "freq 3000" was to be refused, so that line in the log comes from
        // this setting.
        client.send("FREQ 3E9");
        const std::string freq = client.query("FREQ?");
        const auto lines = readLines(m_consoleLog);
        m_results.check(
            freq == "3E+09" && std::find(lines.begin(), lines.end(), "1\tF3000") != lines.end(),
            "a frequency set through quor serve reaches unit 1 and reads back", freq);
        // Runs while the server is up, since the holder is named only as long as it has the units.
        const QuorRun list = quor({"list"});
        m_results.check(list.output.find("in use by quor (pid ") != std::string::npos,
                        "quor list names the server as the holder of its units", list.output);
        server.signal(SIGTERM);
        const auto status = server.waitFor(10s);
        m_results.check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
                        "quor serve ends cleanly on SIGTERM", readFile(output));
    }

    // A line-based TCP client with a time limit on every answer.
    class ScpiClient {
      public:
        // A failed connect leaves m_fd at -1. Sending then does nothing and a query returns an
        // empty answer at once, so the checks fail instead of hanging.
        explicit ScpiClient(int port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(m_fd);
                m_fd = -1;
            }
        }
        ~ScpiClient() {
            if (m_fd >= 0) close(m_fd);
        }
        ScpiClient(const ScpiClient&) = delete;
        ScpiClient& operator=(const ScpiClient&) = delete;

        void send(const std::string& line) {
            const std::string text = line + "\n";
            // MSG_NOSIGNAL turns a connection closed by the server into an error return; SIGPIPE
            // would end the whole check program.
            if (m_fd >= 0) (void)::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL);
        }
        // The answer line without its line feed; empty after 10 s without one.
        std::string query(const std::string& line) {
            send(line);
            const auto end = Clock::now() + 10s;
            while (m_fd >= 0 && m_buffer.find('\n') == std::string::npos && Clock::now() < end) {
                pollfd ready{m_fd, POLLIN, 0};
                // The short poll brings the loop back to its deadline every 100 ms, even if the
                // server sends nothing.
                if (poll(&ready, 1, 100) <= 0) continue;
                char chunk[256];
                const auto got = recv(m_fd, chunk, sizeof chunk, 0);
                // Zero means the server closed the connection, a negative value an error; neither
                // can bring more text.
                if (got <= 0) break;
                m_buffer.append(chunk, static_cast<std::size_t>(got));
            }
            const auto newline = m_buffer.find('\n');
            if (newline == std::string::npos) return {};
            std::string answer = m_buffer.substr(0, newline);
            // Bytes after the line feed stay in the buffer for the next query, since one recv may
            // bring more than one line.
            m_buffer.erase(0, newline + 1);
            return answer;
        }

      private:
        int m_fd;
        std::string m_buffer;
    };

    fs::path m_bin;
    Results& m_results;
    // Declared before m_stuck, so that it is destroyed after any device held there.
    usb::HidapiPlatform m_platform;
    std::unique_ptr<usb::HidDevice> m_stuck;  // kept open for a read that never returned
    Child m_units;
    // The two logs are separate, so the console's command count starts without the link checks'
    // lines.
    fs::path m_linkLog = fs::temp_directory_path() / "link-commands.log";
    fs::path m_consoleLog = fs::temp_directory_path() / "console-commands.log";
    fs::path m_consoleTrace = fs::temp_directory_path() / "console.trace";
};

}  // namespace

int main() {
    Results results;
    // The folder of this program's own binary; the other programs are expected beside it, whatever
    // the current directory is.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    // The temporary is destroyed at the end of this statement, which kills any program still held
    // before _Exit skips the remaining destructors.
    GuestChecks(bin, results).run();
    results.summary();
    // _Exit does not flush the standard streams, so the summary could be lost without this.
    std::fflush(stdout);
    // No exit handlers: a read that never returned may still hold a thread inside hidapi.
    std::_Exit(results.failed() == 0 ? 0 : 1);
}
