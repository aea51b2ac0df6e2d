// quor monitor and quor sweep: the two subcommands that run until done or Ctrl+C.

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "cli/stepdriver.h"
#include "cli/steptable.h"
#include "cli/sweptunits.h"
#include "cli/textout.h"
#include "cli/tool.h"
#include "cli/toolerror.h"
#include "instrument/settingrules.h"
#include "sweep/freqlist.h"
#include "sweep/listfile.h"
#include "sweep/listparser.h"
#include "sweep/plannedsweep.h"
#include "sweep/steprecord.h"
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

// A unit of the sweep as the checks see it: its range and level limits, and its offset.
struct Tool::SweepUnitFacts {
    int number = 0;
    std::string name;
    double offsetMhz = 0.0;
    std::optional<double> fmin, fmax;
    bool levelOption = false;
    std::optional<double> lmin, lmax;
};

// The points of a list sweep: from the console's per-unit list file, or from quor's own table
// with a dwell and a level per point.
struct Tool::SweepList {
    std::string what;  // "the frequency list FILE", "the list FILE"
    std::vector<double> frequencies;
    std::vector<std::uint64_t> lines;
    std::vector<double> dwellsMs;
    std::vector<double> levelsDbm;
};

// Every frequency of the plan must have its set-frequency command; a linear plan's frequencies
// lie between its start and stop, whose integer parts are the longest.
void Tool::checkCommandsFit(const sweep::SweepPlan& plan, double offsetMhz) const {
    std::vector<double> frequencies = plan.frequencies();
    if (!plan.isList()) frequencies = {plan.start(), plan.stop()};
    for (double mhz : frequencies) {
        if (unit::frequencyCommand(mhz + offsetMhz).empty()) {
            throw usageError(unit::plainForm(mhz + offsetMhz) +
                             " MHz does not fit the unit's 16-character set-frequency command");
        }
    }
}

namespace {

std::string withOffset(double mhz, double offsetMhz, const std::string& unitName) {
    std::string text = unit::plainForm(mhz) + " MHz";
    if (offsetMhz != 0.0)
        text += ", " + unit::plainForm(mhz + offsetMhz) + " MHz with " + unitName + "'s offset";
    return text;
}

}  // namespace

// Every list entry, with the unit's offset, within the unit's own Fmin..Fmax (no margin: a list
// names the frequencies themselves), else a refusal naming the first entry's line.
void Tool::checkListInRange(const SweepList& list, const SweepUnitFacts& unit) {
    if (!unit.fmin || !unit.fmax)
        throw unitError(unit.name + " gives no frequency range (Fmin and Fmax)");
    instrument::UnitFacts facts;
    facts.fminMhz = *unit.fmin;
    facts.fmaxMhz = *unit.fmax;
    std::vector<double> sent = list.frequencies;
    for (double& mhz : sent) mhz += unit.offsetMhz;
    const auto beyond = instrument::pointsOutside(sent, facts);
    if (beyond.empty()) return;
    const std::size_t outside = beyond.size();
    const std::size_t first = beyond.front();
    std::string message = list.what + ": line " + std::to_string(list.lines[first]) + " (" +
                          withOffset(list.frequencies[first], unit.offsetMhz, unit.name) +
                          ") is outside " + unit.name + "'s range " + unit::plainForm(*unit.fmin) +
                          " to " + unit::plainForm(*unit.fmax) + " MHz";
    if (outside == 2) message += ", as is 1 more entry";
    if (outside > 2) message += ", as are " + std::to_string(outside - 1) + " more entries";
    throw usageError(message);
}

// A linear sweep's Start and Stop, with the unit's offset, within its range widened by 100 MHz:
// the plan was limited to the first unit's range, and every unit steps the same plan.
void Tool::checkLinearInRange(const sweep::SweepPlan& plan, const SweepUnitFacts& unit) {
    instrument::UnitFacts facts;
    if (!unit.fmin || !unit.fmax) return;  // a missing limit tests nothing, as for one unit
    facts.fminMhz = *unit.fmin;
    facts.fmaxMhz = *unit.fmax;
    const std::vector<double> ends = {plan.start() + unit.offsetMhz, plan.stop() + unit.offsetMhz};
    const auto beyond = instrument::pointsOutside(ends, facts, sweep::kRangeMargin);
    if (beyond.empty()) return;
    const bool start = beyond.front() == 0;
    throw usageError(std::string("the sweep's ") + (start ? "start" : "stop") + " (" +
                     withOffset(start ? plan.start() : plan.stop(), unit.offsetMhz, unit.name) +
                     ") is outside " + unit.name + "'s range widened by 100 MHz, " +
                     unit::plainForm(*unit.fmin - sweep::kRangeMargin) + " to " +
                     unit::plainForm(*unit.fmax + sweep::kRangeMargin) + " MHz");
}

// A list's levels need the level control option and lie within its limits, on every unit.
void Tool::checkListLevels(const SweepList& list, const SweepUnitFacts& unit) {
    if (list.levelsDbm.empty()) return;
    if (!unit.levelOption) {
        throw usageError(list.what + " gives levels (level_dbm), and " + unit.name +
                         " has no level control option");
    }
    const instrument::UnitFacts facts{0.0, 0.0, true, unit.lmin, unit.lmax};
    for (std::size_t i = 0; i < list.levelsDbm.size(); ++i) {
        const auto checked =
            instrument::check(instrument::Setting::Level, list.levelsDbm[i], facts, {});
        if (checked.value) {
            // A level the unit's 16 characters cannot hold would be cut into another one.
            if (unit::levelCommand(*checked.value).size() <= unit::kMaxCommandLength) continue;
            throw usageError(list.what + ": line " + std::to_string(list.lines[i]) +
                             ": the level " + unit::plainForm(list.levelsDbm[i]) +
                             " has too many digits for the unit's 16-character command");
        }
        const std::string why = checked.refusal ? checked.refusal->words : "no level limits";
        throw usageError(list.what + ": line " + std::to_string(list.lines[i]) + ": " + why +
                         " on " + unit.name);
    }
}

namespace {

// A list file's bytes, read through the list file's own guards (a plain file, no link, no
// pipe, at most ListFile::kMaxBytes).
struct ListBytes {
    sweep::ListFile::Status status = sweep::ListFile::Status::Missing;
    std::uint64_t size = 0;
    std::string bytes;
};

ListBytes readListBytes(const std::string& path) {
    sweep::ListFile file(path);
    ListBytes out;
    std::string chunk(64 * 1024, '\0');
    while (file.status() == sweep::ListFile::Status::Open) {
        const std::size_t got = file.read(chunk);
        if (got == 0) break;
        out.bytes.append(chunk.data(), got);
    }
    out.status = file.status();
    out.size = file.size();
    if (out.status != sweep::ListFile::Status::Open) out.bytes.clear();
    return out;
}

}  // namespace

// The list of --list: quor's own table when its first line names the columns, else the
// console's list file, read by the console's parser with its reports.
std::optional<Tool::SweepList> Tool::readSweepList(bool dwellGiven) {
    const Options& o = m_options;
    if (!o.listFile) return std::nullopt;
    const ListBytes file = readListBytes(*o.listFile);
    SweepList list;
    if (file.status == sweep::ListFile::Status::Open && StepTable::isTable(file.bytes)) {
        list.what = "the list " + name(*o.listFile);
        const StepTable table = StepTable::read(file.bytes, list.what);
        if (table.hasDwell() && dwellGiven) {
            throw usageError(list.what +
                             " gives each point its dwell (dwell_ms); leave out --dwell");
        }
        if (!table.hasDwell() && !dwellGiven && !o.stepOnStdin) {
            throw usageError("sweep needs --dwell MS, or a dwell_ms column in " + list.what);
        }
        for (std::size_t i = 0; i < table.dwellsMs.size(); ++i) {
            const auto checked =
                instrument::check(instrument::Setting::Dwell, table.dwellsMs[i] / 1000.0, {}, {});
            if (!checked.value) {
                throw usageError(list.what + ": line " + std::to_string(table.lines[i]) + ": " +
                                 (checked.refusal ? checked.refusal->words : "no dwell"));
            }
        }
        list.frequencies = table.frequencies;
        list.lines = table.lines;
        list.dwellsMs = table.dwellsMs;
        list.levelsDbm = table.levelsDbm;
        return list;
    }
    if (!dwellGiven && !o.stepOnStdin) throw usageError("sweep needs --dwell MS");
    sweep::ListLoad load;
    if (file.status == sweep::ListFile::Status::Open) {
        sweep::ListParser parser;
        parser.feed(file.bytes);
        load = parser.finish();
    }
    load.file = file.status;
    load.fileSize = file.size;
    if (!load.opened()) {
        throw usageError("cannot read the frequency list " + name(*o.listFile) + listRefusal(load));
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
    list.what = "the frequency list " + name(*o.listFile);
    list.frequencies = load.frequencies;
    list.lines = load.frequencyLines;
    return list;
}

// The units the sweep steps, chosen and read: one unit as every subcommand chooses it (the
// others given back), several as --unit names them, each with its --offset.
std::vector<Tool::SweepUnitFacts> Tool::sweptUnitFacts(bool levels) {
    const Options& o = m_options;
    std::vector<int> numbers;
    if (o.units.size() <= 1) {
        numbers.push_back(chosenUnit().number());
    } else {
        numbers = session().chooseEach(o.units);
    }
    if (!o.offsets.empty() && o.offsets.size() != numbers.size()) {
        throw usageError("give one --offset per --unit, in their order (" +
                         std::to_string(numbers.size()) + " --unit, " +
                         std::to_string(o.offsets.size()) + " --offset)");
    }
    UnitSession& s = session();
    std::vector<SweepUnitFacts> facts;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers.size() > 1) s.chooseNumber(numbers[i]);
        SweepUnitFacts unit;
        unit.number = numbers[i];
        unit.name = s.name();
        unit.offsetMhz = o.offsets.empty() ? 0.0 : o.offsets[i];
        unit.fmin = unit::strictNumber(s.read(unit::Location::Fmin));
        unit.fmax = unit::strictNumber(s.read(unit::Location::Fmax));
        if (levels) {
            unit.levelOption = s.synthesizer().hasLevelOption();
            if (unit.levelOption) {
                const auto range = s.synthesizer().levelRange();
                unit.lmin = range.lmin;
                unit.lmax = range.lmax;
            }
        }
        facts.push_back(unit);
    }
    return facts;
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
    if (o.stepOnStdin && o.dwell) {
        throw usageError("--step-on-stdin steps at each line of standard input; leave out --dwell");
    }
    if (o.stepOnStdin && m_env.in == nullptr) throw usageError("quor has no standard input here");
    if (!o.dwell && !o.listFile && !o.stepOnStdin) throw usageError("sweep needs --dwell MS");
    // The server's shortest dwell: a shorter one cannot be kept by an exchange of about 1 ms.
    const double kMinDwellMs =
        std::chrono::duration<double, std::milli>(instrument::kMinDwell).count();
    if (o.dwell && !(*o.dwell >= kMinDwellMs)) {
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

    const std::optional<SweepList> list = readSweepList(o.dwell.has_value());
    std::vector<SweepUnitFacts> facts = sweptUnitFacts(list && !list->levelsDbm.empty());
    const SweepUnitFacts& first = facts.front();

    std::optional<sweep::SweepPlan> plan;
    if (list) {
        for (const SweepUnitFacts& unit : facts) checkListInRange(*list, unit);
        for (const SweepUnitFacts& unit : facts) checkListLevels(*list, unit);
        plan = sweep::SweepPlan::list(list->frequencies);
        std::vector<std::chrono::microseconds> dwells;
        for (double ms : list->dwellsMs) {
            dwells.push_back(std::chrono::round<std::chrono::microseconds>(
                std::chrono::duration<double, std::milli>(ms)));
        }
        plan->setPointDwells(std::move(dwells));
        plan->setPointLevels(list->levelsDbm);
    } else {
        // The first unit's range (with its offset) limits the plan every unit steps.
        const auto shifted = [&](const std::optional<double>& limit) {
            return limit ? std::optional<double>(*limit - first.offsetMhz) : std::nullopt;
        };
        const sweep::LimitedRange range =
            sweep::limitToUnitRange(*o.start, *o.stop, shifted(first.fmin), shifted(first.fmax));
        if (range.startLimited || range.stopLimited) {
            m_env.err << "quor: limited to " << first.name
                      << "'s range widened by 100 MHz: " << unit::plainForm(range.start) << " to "
                      << unit::plainForm(range.stop) << " MHz\n";
        }
        // The direction is Start to Stop's; the step gives only the size.
        const double step = *instrument::directedStep(range.start, range.stop, *o.step);
        plan = sweep::SweepPlan::linear(range.start, range.stop, step);
        for (const SweepUnitFacts& unit : facts) checkLinearInRange(*plan, unit);
    }
    for (const SweepUnitFacts& unit : facts) checkCommandsFit(*plan, unit.offsetMhz);

    std::vector<SweptUnit> swept;
    for (const SweepUnitFacts& unit : facts) swept.push_back({unit.number, unit.offsetMhz});
    // Back to the first unit: a single unit is exchanged as the session's current one.
    session().chooseNumber(first.number);
    SweptUnits units(session(), std::move(swept), m_env.pump, m_env.wallClock);
    if (o.stepOnStdin) return sweepOnLines(std::move(*plan), units);

    std::unique_ptr<std::ofstream> log = openStepLog(units.several());
    const int dwellMs = sweep::dwellMilliseconds(o.dwell.value_or(0.0));
    const std::optional<int> passes =
        o.continuous ? std::nullopt : std::optional<int>(o.repeat.value_or(1));
    sweep::PlannedSweep planned(*plan, std::chrono::milliseconds(dwellMs), passes, first.fmin);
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
    StepDriver driver(machine, planned, units, m_env.pump);
    driver.setStopRequest([this] { return m_env.interrupted(); });
    if (log) {
        driver.setRecorder([&log, several = units.several()](const sweep::StepRecord& step) {
            *log << sweep::stepLogRow(step, several) << '\n' << std::flush;
        });
    }
    driver.runUntilIdle();
    bar.clear();

    std::string summary = "sweep ";
    summary += failed                          ? "ended by a unit failure"
               : end == sweep::RunEnd::Stopped ? "stopped by Ctrl+C"
                                               : "done";
    const int passesBegun = planned.passesBegun();
    summary += ": " + std::to_string(planned.stepsSent()) + " steps in " +
               std::to_string(passesBegun) + (passesBegun == 1 ? " pass" : " passes");
    summary += leftAtText(machine.lastSent(), units);
    const sweep::StepTiming& timing = machine.timing();
    summary += "; dwell end error median " + milliseconds(timing.median()) + ", p99 " +
               milliseconds(timing.p99()) + ", max " + milliseconds(timing.max());
    line(summary);
    if (failed) {
        units.checkFailure();
        throw unitError(first.name + " failed on \"" + text(*failed) + "\"");
    }
    return kExitOk;
}

// The step log of --log, its header written; none without the option.
std::unique_ptr<std::ofstream> Tool::openStepLog(bool several) {
    if (!m_options.logFile) return nullptr;
    // The name as UTF-8, as the list file's is taken, also where the system's own code page
    // is another.
    const std::string& path = *m_options.logFile;
    auto log = std::make_unique<std::ofstream>(
        std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    if (!*log) throw usageError("cannot write the step log " + name(*m_options.logFile));
    *log << sweep::stepLogHeader(several) << '\n' << std::flush;
    return log;
}

// ", unit left at 2000 MHz", or each unit's frequency for several.
std::string Tool::leftAtText(const std::optional<double>& lastSent, const SweptUnits& units) {
    if (!lastSent) return "";
    if (!units.several()) {
        return ", unit left at " + unit::plainForm(*lastSent + units.units().front().offsetMhz) +
               " MHz";
    }
    std::string text;
    for (const SweptUnit& unit : units.units()) {
        text += (text.empty() ? ", unit " : ", unit ") + std::to_string(unit.number) +
                (text.empty() ? " left at " : " at ") +
                unit::plainForm(*lastSent + unit.offsetMhz) + " MHz";
    }
    return text;
}

// --step-on-stdin: one line in, one point out. Each point's line on standard output gives what
// was sent and when; the closing line goes to standard error, so standard output is the steps'.
int Tool::sweepOnLines(sweep::SweepPlan plan, SweptUnits& units) {
    const Options& o = m_options;
    std::unique_ptr<std::ofstream> log = openStepLog(units.several());
    const std::optional<int> passes =
        o.continuous ? std::nullopt : std::optional<int>(o.repeat.value_or(1));
    const double firstOffset = units.units().front().offsetMhz;
    sweep::PlannedSweep planned(std::move(plan), std::chrono::microseconds(0), passes,
                                std::nullopt);
    sweep::SweepMachine machine;
    StepDriver driver(machine, planned, units, m_env.pump);
    driver.setStopRequest([this] { return m_env.interrupted(); });
    if (log) {
        driver.setRecorder([&log, several = units.several()](const sweep::StepRecord& step) {
            *log << sweep::stepLogRow(step, several) << '\n' << std::flush;
        });
    }
    driver.runOnLines(*m_env.in, [this, firstOffset](const std::vector<sweep::StepRecord>& steps) {
        const sweep::StepRecord& head = steps.front();
        const sweep::StepRecord& tail = steps.back();
        m_env.out << head.index << ',' << head.pass << ','
                  << unit::plainForm(head.mhz - firstOffset) << ','
                  << (head.levelDbm ? unit::plainForm(*head.levelDbm) : std::string()) << ','
                  << sweep::monotonicMicroseconds(head.sent) << ','
                  << sweep::utcMicroseconds(head.sentWall) << ','
                  << sweep::monotonicMicroseconds(tail.received) << ','
                  << sweep::utcMicroseconds(tail.receivedWall) << '\n'
                  << std::flush;
    });
    std::string summary = "quor: sweep ";
    summary += units.failed()                ? "ended by a unit failure"
               : driver.stoppedByInterrupt() ? "stopped by Ctrl+C"
                                             : "done";
    const int passesBegun = driver.linePasses();
    summary += ": " + std::to_string(driver.linesStepped()) + " steps in " +
               std::to_string(passesBegun) + (passesBegun == 1 ? " pass" : " passes");
    summary += leftAtText(driver.lastPoint(), units);
    const sweep::StepTiming& timing = driver.lineTiming();
    summary += "; sent after its line median " + milliseconds(timing.median()) + ", p99 " +
               milliseconds(timing.p99()) + ", max " + milliseconds(timing.max());
    m_env.err << summary << '\n';
    units.checkFailure();
    return kExitOk;
}

}  // namespace cli
