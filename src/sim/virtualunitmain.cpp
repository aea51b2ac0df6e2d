// quor-virtual-unit: synthesizer units that exist only in this process, created through the
// kernel's uhid driver so that the unchanged console finds them as USB HID devices.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/logsetup.h"
#include "core/printabletext.h"
#include "sim/commandlog.h"
#include "sim/unitmodel.h"
#include "sim/virtualunit.h"
#include "sim/virtualunitoptions.h"

namespace {

using Clock = std::chrono::steady_clock;

// A soft reset ("SR") takes a real unit off the bus while it restarts.
constexpr auto kSoftResetAbsence = std::chrono::milliseconds(1000);
constexpr const char* kForeignProduct = "Generic HID Bridge";

struct Slot {
    int number = 0;  // 1-based unit number; 0 for the foreign device
    std::unique_ptr<sim::VirtualUnit> device;
    std::unique_ptr<sim::UnitModel> model;                          // null for the foreign device
    std::deque<std::pair<Clock::time_point, std::string>> replies;  // due time, reply
    std::optional<Clock::time_point> returnsAt;                     // after a soft reset
};

class Server {
  public:
    explicit Server(const sim::VirtualUnitOptions& options) : m_options(options) {}

    int run();

  private:
    bool openLog();
    bool createAll();
    bool createNext();
    void handleDevice(Slot& slot);
    void handleSignal(int sig);
    void sendDueReplies();
    int pollTimeoutMs() const;
    void logCommand(const Slot& slot, const std::string& command);
    void reportReady();

    const sim::VirtualUnitOptions& m_options;
    std::vector<Slot> m_slots;
    std::unique_ptr<sim::CommandLog> m_log;
    int m_signalFd = -1;
    bool m_quit = false;
    bool m_readyReported = false;
    int m_status = 0;
    std::size_t m_created = 0;  // slots whose device has been asked for, in order
};

bool Server::openLog() {
    if (m_options.logPath.empty()) return true;
    std::string error;
    m_log = sim::CommandLog::open(m_options.logPath, &error);
    if (!m_log) {
        std::fprintf(stderr, "quor-virtual-unit: cannot write the log %s: %s\n",
                     core::printableText(m_options.logPath).c_str(), error.c_str());
        return false;
    }
    return true;
}

bool Server::createAll() {
    for (int k = 1; k <= m_options.units; ++k) {
        Slot slot;
        slot.number = k;
        sim::UnitConfig config;
        config.productString = m_options.productFor(k);
        config.serialNumber = m_options.serialFor(k);
        slot.device = std::make_unique<sim::VirtualUnit>(
            sim::VirtualUnit::Identity{config.productString, config.serialNumber});
        slot.model = std::make_unique<sim::UnitModel>(std::move(config));
        slot.model->keepCommandLog(false);  // runs for days: nothing may grow per command
        m_slots.push_back(std::move(slot));
    }
    if (m_options.foreign) {
        Slot slot;
        slot.device =
            std::make_unique<sim::VirtualUnit>(sim::VirtualUnit::Identity{kForeignProduct, "F1"});
        m_slots.push_back(std::move(slot));
    }
    return createNext();
}

// The kernel numbers HID devices as it adds them, from a worker of its own, and discovery lists
// them in that order: each device is asked for once the one before it has started, so unit 1
// always enumerates first, as on a hub with the units in port order.
bool Server::createNext() {
    if (m_created >= m_slots.size()) return true;
    std::string error;
    if (!m_slots[m_created].device->create(&error)) {
        std::fprintf(stderr, "quor-virtual-unit: %s\n", error.c_str());
        return false;
    }
    ++m_created;
    return true;
}

void Server::logCommand(const Slot& slot, const std::string& command) {
    if (m_log) m_log->write(slot.number, command);
}

void Server::reportReady() {
    if (m_readyReported) return;
    for (const auto& slot : m_slots) {
        if (!slot.device->started()) return;
    }
    m_readyReported = true;
    std::printf("quor-virtual-unit: %d unit(s)%s ready\n", m_options.units,
                m_options.foreign ? " and a foreign device" : "");
    std::fflush(stdout);
}

void Server::handleDevice(Slot& slot) {
    const auto event = slot.device->readEvent();
    using Kind = sim::VirtualUnit::Event::Kind;
    switch (event.kind) {
        case Kind::Started:
            if (!createNext()) {
                m_status = 1;
                m_quit = true;
            }
            reportReady();
            break;
        case Kind::Output: {
            logCommand(slot, event.command);
            if (!slot.model) break;  // the foreign device takes reports and never answers
            std::string reply = slot.model->handle(event.command);
            if (core::logEnabled(core::LogArea::sim, core::LogLevel::debug)) {
                core::logLine(core::LogArea::sim, core::LogLevel::debug,
                              "unit " + std::to_string(slot.number) + ": \"" +
                                  core::printableText(event.command) + "\" answered \"" +
                                  core::printableText(reply) + "\"");
            }
            slot.replies.emplace_back(Clock::now() + m_options.latency, std::move(reply));
            break;
        }
        case Kind::BadOutput:
            core::logLine(
                core::LogArea::sim, core::LogLevel::warning,
                "unit " + std::to_string(slot.number) + ": " + event.command + ", not answered");
            break;
        case Kind::Failed:
            core::logLine(
                core::LogArea::sim, core::LogLevel::error,
                "unit " + std::to_string(slot.number) + ": the device failed, removing it");
            slot.device->destroy();
            break;
        default:
            break;
    }
}

void Server::sendDueReplies() {
    const auto now = Clock::now();
    for (auto& slot : m_slots) {
        while (!slot.replies.empty() && slot.replies.front().first <= now) {
            slot.device->sendReply(slot.replies.front().second);
            slot.replies.pop_front();
            if (slot.model && slot.model->takeSoftReset()) {
                slot.replies.clear();
                slot.device->destroy();
                slot.returnsAt = now + kSoftResetAbsence;
            }
        }
        if (slot.returnsAt && *slot.returnsAt <= now) {
            slot.returnsAt.reset();
            std::string error;
            if (!slot.device->create(&error)) {
                std::fprintf(stderr, "quor-virtual-unit: unit %d: %s\n", slot.number,
                             error.c_str());
            }
        }
    }
}

int Server::pollTimeoutMs() const {
    std::optional<Clock::time_point> next;
    for (const auto& slot : m_slots) {
        if (!slot.replies.empty() && (!next || slot.replies.front().first < *next)) {
            next = slot.replies.front().first;
        }
        if (slot.returnsAt && (!next || *slot.returnsAt < *next)) next = slot.returnsAt;
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<long long>(0, wait.count()));
}

void Server::handleSignal(int sig) {
    if (sig == SIGUSR1 || sig == SIGUSR2) {
        if (m_slots.empty() || m_slots.front().number != 1) return;
        Slot& unit1 = m_slots.front();
        if (sig == SIGUSR1) {
            unit1.replies.clear();
            unit1.device->destroy();
            std::printf("quor-virtual-unit: unit 1 unplugged\n");
        } else {
            std::string error;
            if (unit1.device->create(&error)) {
                std::printf("quor-virtual-unit: unit 1 plugged back\n");
            } else {
                std::fprintf(stderr, "quor-virtual-unit: unit 1: %s\n", error.c_str());
            }
        }
        std::fflush(stdout);
        return;
    }
    m_quit = true;
}

int Server::run() {
    if (!openLog()) return 1;

    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&mask, sig);
    // Blocked before anything else exists, so a signal can only arrive through the descriptor.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    m_signalFd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (m_signalFd < 0) {
        std::perror("quor-virtual-unit: signalfd");
        return 1;
    }

    if (!createAll()) {
        m_status = 1;
        m_quit = true;
    }
    while (!m_quit) {
        std::vector<pollfd> fds{{m_signalFd, POLLIN, 0}};
        std::vector<Slot*> owners{nullptr};
        for (auto& slot : m_slots) {
            if (!slot.device->present()) continue;
            fds.push_back({slot.device->fd(), POLLIN, 0});
            owners.push_back(&slot);
        }
        const int n = ::poll(fds.data(), fds.size(), pollTimeoutMs());
        if (n < 0 && errno != EINTR) {
            std::perror("quor-virtual-unit: poll");
            m_status = 1;
            break;
        }
        for (std::size_t i = 1; n > 0 && i < fds.size(); ++i) {
            if (fds[i].revents != 0 && owners[i]->device->present()) handleDevice(*owners[i]);
        }
        sendDueReplies();
        if (n > 0 && (fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (::read(m_signalFd, &info, sizeof info) == sizeof info) {
                handleSignal(static_cast<int>(info.ssi_signo));
            }
        }
    }

    m_slots.clear();  // each device's destruction removes it from the system
    m_log.reset();
    ::close(m_signalFd);
    if (m_status == 0) std::printf("quor-virtual-unit: units removed\n");
    return m_status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    const auto options = sim::parseVirtualUnitOptions(args, &error);
    if (!options) {
        std::fprintf(stderr, "quor-virtual-unit: %s\n%s", error.c_str(), sim::kVirtualUnitUsage);
        return 2;
    }
    core::startLogging("quor-virtual-unit", options->logLevel);
    if (options->help) {
        std::fputs(sim::kVirtualUnitUsage, stdout);
        return 0;
    }
    return Server(*options).run();
}
