// quor monitor and quor sweep: the two subcommands that run until done or Ctrl+C.

#include <charconv>
#include <chrono>
#include <cmath>
#include <ostream>
#include <vector>

#include "cli/textout.h"
#include "cli/tool.h"
#include "cli/toolerror.h"
#include "instrument/settingrules.h"
#include "sweep/freqlist.h"
#include "sweep/plannedsweep.h"
#include "sweep/pumpdriver.h"
#include "sweep/sweepmachine.h"
#include "sweep/sweepplan.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace cli {

namespace {

// Why a list file was not read, after the file's name.
std::string listRefusal(const sweep::ListLoad& load) {
    switch (load.file) {
        case sweep::ListFile::Status::Missing:
            return ": no such file";
        case sweep::ListFile::Status::NotRegular:
            return ": not a plain file (a link, pipe, device or folder)";
        case sweep::ListFile::Status::TooLarge:
            return ": " + std::to_string(load.fileSize) + " bytes, more than the " +
                   std::to_string(sweep::ListFile::kMaxBytes) + " a list may have";
        default:
            return "";
    }
}

using Clock = core::EventPump::Clock;

constexpr double kMinInterval = 0.05;
constexpr double kMaxInterval = 86400.0;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(buffer, end) : unit::plainForm(value);
}

// The time of day in UTC as ISO 8601 with milliseconds: "2027-01-03T09:01:02.345Z".
std::string utcTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when);
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss time(ms - day);
    auto two = [](long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    const long millis = static_cast<long>(time.subseconds().count());
    return std::to_string(static_cast<int>(date.year())) + "-" +
           two(static_cast<long>(static_cast<unsigned>(date.month()))) + "-" +
           two(static_cast<long>(static_cast<unsigned>(date.day()))) + "T" +
           two(time.hours().count()) + ":" + two(time.minutes().count()) + ":" +
           two(static_cast<long>(time.seconds().count())) + "." +
           (millis < 100 ? (millis < 10 ? "00" : "0") : "") + std::to_string(millis) + "Z";
}

std::string milliseconds(std::chrono::nanoseconds duration) {
    return fixed(static_cast<double>(duration.count()) / 1e6, 3) + " ms";
}

// The sweep's progress on a terminal, redrawn at most every 100 ms on one line.
class ProgressBar {
  public:
    ProgressBar(std::ostream& err, core::EventPump& pump, std::optional<std::uint64_t> perPass,
                std::optional<int> passes)
        : m_err(err), m_pump(pump), m_perPass(perPass), m_passes(passes) {}

    void step(std::uint64_t, int pass, double mhz) {
        if (pass != m_pass) {
            m_pass = pass;
            m_inPass = 0;
        }
        ++m_inPass;
        const auto now = m_pump.now();
        if (m_drawn && now - m_lastDraw < kProgressEvery) return;
        m_lastDraw = now;
        m_drawn = true;
        std::string text = "\r";
        if (m_perPass && *m_perPass > 0) {
            const double part =
                std::min(1.0, static_cast<double>(m_inPass) / static_cast<double>(*m_perPass));
            const int filled = static_cast<int>(part * kBarWidth);
            text += "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                    fixed(part * 100.0, 0) + "%  step " + std::to_string(m_inPass) + "/" +
                    std::to_string(*m_perPass);
        } else {
            text += "step " + std::to_string(m_inPass);
        }
        text += "  pass " + std::to_string(pass);
        if (m_passes) text += "/" + std::to_string(*m_passes);
        m_err << text << "  " << unit::plainForm(mhz) << " MHz\033[K" << std::flush;
    }

    void clear() {
        if (m_drawn) m_err << "\r\033[K" << std::flush;
    }

  private:
    std::ostream& m_err;
    core::EventPump& m_pump;
    std::optional<std::uint64_t> m_perPass;
    std::optional<int> m_passes;
    int m_pass = 0;
    std::uint64_t m_inPass = 0;
    bool m_drawn = false;
    Clock::time_point m_lastDraw;
};

}  // namespace

// Every frequency of the plan must have its set-frequency command; a linear plan's frequencies
// lie between its start and stop, whose integer parts are the longest.
void Tool::checkCommandsFit(const sweep::SweepPlan& plan) const {
    std::vector<double> frequencies = plan.frequencies();
    if (!plan.isList()) frequencies = {plan.start(), plan.stop()};
    for (double mhz : frequencies) {
        if (unit::frequencyCommand(mhz).empty()) {
            throw usageError(unit::plainForm(mhz) +
                             " MHz does not fit the unit's 16-character set-frequency command");
        }
    }
}

// Every list entry within the unit's own Fmin..Fmax (no margin: a list names the frequencies
// themselves), else a refusal naming the first entry's line.
void Tool::checkListInRange(const sweep::ListLoad& load, const std::optional<double>& fmin,
                            const std::optional<double>& fmax) {
    const UnitSession& s = session();
    if (!fmin || !fmax) throw unitError(s.name() + " gives no frequency range (Fmin and Fmax)");
    instrument::UnitFacts facts;
    facts.fminMhz = *fmin;
    facts.fmaxMhz = *fmax;
    const auto beyond = instrument::pointsOutside(load.frequencies, facts);
    if (beyond.empty()) return;
    const std::size_t outside = beyond.size();
    const std::optional<std::size_t> first = beyond.front();
    std::string message = "the frequency list " + name(*m_options.listFile) + ": line " +
                          std::to_string(load.frequencyLines[*first]) + " (" +
                          unit::plainForm(load.frequencies[*first]) + " MHz) is outside " +
                          s.name() + "'s range " + unit::plainForm(*fmin) + " to " +
                          unit::plainForm(*fmax) + " MHz";
    if (outside == 2) message += ", as is 1 more entry";
    if (outside > 2) message += ", as are " + std::to_string(outside - 1) + " more entries";
    throw usageError(message);
}

int Tool::monitor() {
    checkArgumentCount(0);
    const double interval = m_options.interval.value_or(1.0);
    if (!(interval >= kMinInterval && interval <= kMaxInterval)) {
        throw usageError("--interval wants " + unit::plainForm(kMinInterval) + " to " +
                         unit::plainForm(kMaxInterval) + " seconds");
    }
    UnitSession& s = chosenUnit();
    line(m_options.csv
             ? "time_s,utc,temperature_c,status,pll_100mhz_locked,yig_locked,current_mhz"
             : "time_s    utc                       temperature_c  lock             current_mhz");
    const auto start = m_env.pump.now();
    const auto every =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    for (std::int64_t k = 0;; ++k) {
        const auto due = start + every * k;
        while (!m_env.interrupted() && m_env.pump.now() < due) m_env.pump.waitForEventsUntil(due);
        if (m_env.interrupted()) break;
        const double t = std::chrono::duration<double>(m_env.pump.now() - start).count();
        const std::string utc = utcTimestamp(m_env.wallClock());
        const std::string temperature = s.query("T");
        const std::string status = s.query("?");
        const std::string frequency = s.read(unit::Location::Frequency);
        const auto bits = unit::statusByteFromText(status);
        if (m_options.csv) {
            auto flag = [&bits](bool unit::StatusByte::*member) {
                return bits ? std::string((*bits).*member ? "1" : "0") : std::string();
            };
            line(fixed(t, 3) + "," + utc + "," + csvField(temperature, m_env.outIsTerminal) + "," +
                 csvField(status, m_env.outIsTerminal) + "," +
                 flag(&unit::StatusByte::pll100Locked) + "," + flag(&unit::StatusByte::yigLocked) +
                 "," + csvField(frequency, m_env.outIsTerminal));
        } else {
            std::string lock = unit::lockStateText(unit::statusBits(status));
            if (lock.empty()) lock = "? " + status;
            auto pad = [](std::string text, std::size_t width) {
                return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
            };
            line(pad(fixed(t, 3), 10) + pad(utc, 26) + pad(text(temperature), 15) +
                 pad(text(lock), 17) + text(frequency));
        }
        m_env.out.flush();
    }
    return kExitOk;
}

int Tool::sweep() {
    checkArgumentCount(0);
    const Options& o = m_options;
    if (!o.dwell) throw usageError("sweep needs --dwell MS");
    // The server's shortest dwell: a shorter one cannot be kept by an exchange of about 1 ms.
    const double kMinDwellMs =
        std::chrono::duration<double, std::milli>(instrument::kMinDwell).count();
    if (!(*o.dwell >= kMinDwellMs)) {
        throw usageError("--dwell wants at least " + unit::plainForm(kMinDwellMs) + " ms, not " +
                         unit::plainForm(*o.dwell));
    }
    if (o.repeat && o.continuous) throw usageError("give --repeat or --continuous, not both");
    const bool linear = o.start || o.stop || o.step;
    if (o.listFile && linear) throw usageError("give --list or --start/--stop/--step, not both");
    if (!o.listFile && !(o.start && o.stop && o.step)) {
        throw usageError("sweep needs --start, --stop and --step, or --list FILE");
    }
    // A step of 0 never reaches Stop: it would send Start until Ctrl+C.
    if (o.step && !instrument::directedStep(0.0, 1.0, *o.step)) {
        throw usageError("--step must not be 0");
    }

    std::optional<sweep::SweepPlan> plan;
    std::optional<sweep::ListLoad> listLoad;
    if (o.listFile) {
        const sweep::ListLoad load = sweep::readFrequencyList(*o.listFile);
        if (!load.opened()) {
            throw usageError("cannot read the frequency list " + name(*o.listFile) +
                             listRefusal(load));
        }
        if (!load.readableEncoding()) {
            throw usageError("the frequency list " + name(*o.listFile) + " is " +
                             sweep::encodingRefusal(load.encoding));
        }
        if (const std::string notes = sweep::listLoadNotes(load); !notes.empty()) {
            m_env.err << "quor: frequency list " << name(*o.listFile) << ": " << notes << '\n';
        }
        if (load.frequencies.empty()) {
            throw usageError("the frequency list " + name(*o.listFile) + " holds no frequency");
        }
        plan = sweep::SweepPlan::list(load.frequencies);
        listLoad = load;
    }

    UnitSession& s = chosenUnit();
    const auto fmin = unit::strictNumber(s.read(unit::Location::Fmin));
    const auto fmax = unit::strictNumber(s.read(unit::Location::Fmax));
    if (listLoad) checkListInRange(*listLoad, fmin, fmax);
    if (!plan) {
        const sweep::LimitedRange range = sweep::limitToUnitRange(*o.start, *o.stop, fmin, fmax);
        if (range.startLimited || range.stopLimited) {
            m_env.err << "quor: limited to " << s.name()
                      << "'s range widened by 100 MHz: " << unit::plainForm(range.start) << " to "
                      << unit::plainForm(range.stop) << " MHz\n";
        }
        // The direction is Start to Stop's; the step gives only the size.
        const double step = *instrument::directedStep(range.start, range.stop, *o.step);
        plan = sweep::SweepPlan::linear(range.start, range.stop, step);
    }

    checkCommandsFit(*plan);

    const int dwellMs = sweep::dwellMilliseconds(*o.dwell);
    const std::optional<int> passes =
        o.continuous ? std::nullopt : std::optional<int>(o.repeat.value_or(1));
    sweep::PlannedSweep planned(*plan, std::chrono::milliseconds(dwellMs), passes, fmin);
    sweep::SweepMachine machine;
    std::optional<std::string> failed;
    machine.setUnansweredHandler([&failed](const std::string& command, bool) { failed = command; });
    sweep::RunEnd end = sweep::RunEnd::Done;
    planned.setEndObserver([&end](sweep::RunEnd how, const std::string&) { end = how; });
    ProgressBar bar(m_env.err, m_env.pump, plan->stepsPerPass(), passes);
    if (m_env.errIsTerminal) {
        planned.setStepObserver(
            [&bar](std::uint64_t n, int pass, double mhz) { bar.step(n, pass, mhz); });
    }
    machine.run(planned);
    sweep::PumpDriver driver(machine, s, m_env.pump);
    driver.setStopRequest([this] { return m_env.interrupted(); });
    driver.runUntilIdle();
    bar.clear();

    std::string summary = "sweep ";
    summary += failed                          ? "ended by a unit failure"
               : end == sweep::RunEnd::Stopped ? "stopped by Ctrl+C"
                                               : "done";
    const int passesBegun = planned.passesBegun();
    summary += ": " + std::to_string(planned.stepsSent()) + " steps in " +
               std::to_string(passesBegun) + (passesBegun == 1 ? " pass" : " passes");
    if (const auto leftAt = machine.lastSent())
        summary += ", unit left at " + unit::plainForm(*leftAt) + " MHz";
    const sweep::StepTiming& timing = machine.timing();
    summary += "; dwell end error median " + milliseconds(timing.median()) + ", p99 " +
               milliseconds(timing.p99()) + ", max " + milliseconds(timing.max());
    line(summary);
    if (failed) {
        s.checkLastExchange(*failed);
        throw unitError(s.name() + " failed on \"" + text(*failed) + "\"");
    }
    return kExitOk;
}

}  // namespace cli
