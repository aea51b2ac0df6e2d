// A unit reached through its service's typed face: what each change and reading publishes to
// the faces that follow the unit, and how each refusal is told in each face's terms.
#include "instrument/unitservice.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/blockingunit.h"
#include "instrument/changestream.h"
#include "instrument/errorqueue.h"
#include "instrument/linkthread.h"
#include "sim/simhidplatform.h"

namespace {

using instrument::Change;
using instrument::SettingOutcome;
using Heard = std::vector<std::pair<Change, double>>;

// Two simulated units as the server's tests have them: unit 1 with the level control option and
// 2000 to 20000 MHz, unit 2 without it, 500 to 6000 MHz. The services' network thread runs; the
// test drives them through their blocking form, as quor would.
class UnitServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int k = 1; k <= 2; ++k) {
            sim::UnitConfig config;
            config.serialNumber = std::to_string(4710 + k);
            config.levelOption = k == 1;
            config.productString = k == 1 ? "QUOR-2-20" : "VELD-0.5-6";
            config.fmin = k == 1 ? 2000.0 : 500.0;
            config.fmax = k == 1 ? 20000.0 : 6000.0;
            platform.addUnit(config);
        }
        platform.setDefaultLatency(std::chrono::microseconds(0));
        for (int k = 1; k <= 2; ++k) platform.setLatency(k, std::chrono::microseconds(0));
        link = std::make_unique<instrument::LinkThread>(platform);
        const auto units = link->units();
        for (const auto& identity : units) {
            services.push_back(std::make_unique<instrument::UnitService>(io.get_executor(), *link,
                                                                         identity, &changes));
        }
        ioThread = std::thread([this] { io.run(); });
        subscription = changes.subscribe({});
    }

    template <typename Job>
    auto onNetwork(Job job) {
        std::packaged_task<decltype(job())()> task(job);
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    template <typename Job>
    void onUnits(Job job) {
        std::promise<void> done;
        link->post([&](usb::UsbLink&) {
            job(platform);
            done.set_value();
        });
        done.get_future().wait();
    }

    void TearDown() override {
        onNetwork([this] {
            for (auto& service : services) service->sweep().stop();
            return 0;
        });
        work.reset();
        io.stop();
        ioThread.join();
        services.clear();
        link.reset();
    }

    // What the subscriber heard since the last call, sweep events left out.
    Heard heard() {
        std::vector<instrument::ChangeEvent> events;
        subscription->take(events);
        Heard changes;
        for (const auto& event : events) {
            if (event.what != Change::SweepStep && event.what != Change::SweepState)
                changes.emplace_back(event.what, event.value);
        }
        return changes;
    }

    instrument::BlockingUnit unit(int k) { return instrument::BlockingUnit(*services[k - 1]); }

    // One of unit k's service calls, made and run on the network thread, waited for here.
    template <typename Call>
    auto awaited(int k, Call call) {
        instrument::UnitService& service = *services[k - 1];
        return asio::co_spawn(
                   io, [&service, call] { return call(service); }, asio::use_future)
            .get();
    }

    std::vector<std::string> commandsOf(int k) {
        std::vector<std::string> sent;
        onUnits([&](sim::SimHidPlatform& p) {
            for (const auto& entry : p.commandLog()) {
                if (entry.unit == k) sent.push_back(entry.command);
            }
        });
        return sent;
    }

    sim::SimHidPlatform platform;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::unique_ptr<instrument::LinkThread> link;
    instrument::ChangeStream changes;
    std::vector<std::unique_ptr<instrument::UnitService>> services;
    std::shared_ptr<instrument::ChangeStream::Subscription> subscription;
    std::thread ioThread;
};

TEST_F(UnitServiceTest, EachRealChangeIsHeardOnceAndPollingIsHeardNot) {
    struct Case {
        const char* what;
        std::function<void()> act;
        Heard heard;
    };
    auto readStatus = [this] { unit(1).snapshot(); };
    auto gone = [this](bool present) {
        return [this, present] {
            onNetwork([this, present] {
                auto identity = services[0]->identity();
                identity.present = present;
                services[0]->rediscovered(identity);
                return 0;
            });
        };
    };
    const Case cases[] = {
        {"the first reading", readStatus, {{Change::Lock, 1.0}, {Change::Temperature, 35.2}}},
        {"the same reading again", readStatus, {}},
        {"a new frequency",
         [this] { unit(1).setFrequency(3000.0); },
         {{Change::Frequency, 3000.0}}},
        {"the same frequency", [this] { unit(1).setFrequency(3000.0); }, {}},
        {"a frequency refused", [this] { unit(1).setFrequency(25000.0); }, {}},
        {"a level", [this] { unit(1).setLevel(-2.5); }, {{Change::Level, -2.5}}},
        {"the output off", [this] { unit(1).setOutput(false); }, {{Change::Output, 0.0}}},
        {"the output off again", [this] { unit(1).setOutput(false); }, {}},
        {"the YIG loop unlocking",
         [&] {
             onUnits([](sim::SimHidPlatform& p) { p.unit(1).setStatus("01000001"); });
             readStatus();
         },
         {{Change::Lock, 0.0}}},
        {"the unit warming",
         [&] {
             onUnits([](sim::SimHidPlatform& p) { p.unit(1).setTemperature("36.5"); });
             readStatus();
         },
         {{Change::Temperature, 36.5}}},
        {"the unit gone", gone(false), {{Change::Presence, 0.0}}},
        {"still gone", gone(false), {}},
        {"the unit back", gone(true), {{Change::Presence, 1.0}}},
        // What was known before it went is not: its first readings are news again.
        {"the first reading once back",
         readStatus,
         {{Change::Lock, 0.0}, {Change::Temperature, 36.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(heard(), c.heard);
    }
}

TEST_F(UnitServiceTest, TheReadingIsTypedAndSharesTheUnitsFacts) {
    const instrument::UnitSnapshot first = unit(1).snapshot();
    EXPECT_TRUE(first.present);
    EXPECT_TRUE(first.faults.empty());
    ASSERT_TRUE(first.frequencyMhz && first.levelDbm && first.output && first.lock);
    EXPECT_TRUE(first.lock->locked());
    EXPECT_EQ(*first.levelDbm, 9.5);
    ASSERT_TRUE(first.facts);
    EXPECT_EQ(first.facts->fmaxMhz, 20000.0);
    EXPECT_EQ(first.facts->lmaxDb, 10.0);
    // No level control option: no level, and no fault either.
    const instrument::UnitSnapshot second = unit(2).snapshot();
    EXPECT_FALSE(second.levelDbm);
    ASSERT_TRUE(second.facts);
    EXPECT_FALSE(second.facts->levelOption);
    EXPECT_TRUE(second.faults.empty());

    ASSERT_TRUE(unit(1)
                    .startLinearSweep({2000.0, 2400.0, 100.0, std::chrono::milliseconds(20), true})
                    .done());
    const instrument::UnitSnapshot sweeping = unit(1).snapshot();
    EXPECT_TRUE(sweeping.sweep.running);
    EXPECT_EQ(sweeping.sweep.mode, instrument::FrequencyMode::Sweep);
    EXPECT_EQ(sweeping.sweep.stepsPerPass, 5u);
    EXPECT_GE(sweeping.sweep.step, 1u);
    EXPECT_TRUE(unit(1).stopSweep().done());
    const instrument::UnitSnapshot stopped = unit(1).snapshot();
    EXPECT_FALSE(stopped.sweep.running);
    EXPECT_EQ(stopped.sweep.mode, instrument::FrequencyMode::Cw);

    onUnits([](sim::SimHidPlatform& p) { p.unplug(1); });
    const instrument::UnitSnapshot gone = unit(1).snapshot();
    EXPECT_FALSE(gone.frequencyMhz);
    ASSERT_FALSE(gone.faults.empty());
    EXPECT_EQ(gone.faults.front().code, instrument::error::kHardware);
}

// Each refusal carries the rule's reason, the operator's words and the SCPI error that matches.
TEST_F(UnitServiceTest, RefusalsAreToldInEveryFacesTerms) {
    struct Case {
        const char* what;
        std::function<SettingOutcome()> act;
        SettingOutcome::Result result;
        std::string words;
        int code;
    };
    using Result = SettingOutcome::Result;
    const Case cases[] = {
        {"a frequency above Fmax", [this] { return unit(1).setFrequency(25000.0); },
         Result::Refused, "25000 MHz is above this unit's 20000 MHz", -222},
        {"a frequency below Fmin", [this] { return unit(2).setFrequency(100.0); }, Result::Refused,
         "100 MHz is below this unit's 500 MHz", -222},
        {"a level above Lmax", [this] { return unit(1).setLevel(99.0); }, Result::Refused,
         "99 dBm is above", -222},
        {"a level without the option", [this] { return unit(2).setLevel(0.0); }, Result::Refused,
         "level control", -241},
        {"a sweep beyond Fmax",
         [this] {
             return unit(1).startLinearSweep(
                 {2000.0, 30000.0, 10.0, std::chrono::milliseconds(50), false});
         },
         Result::Refused, "30000 MHz is above this unit's 20000 MHz", -222},
        {"a sweep of step 0",
         [this] {
             return unit(1).startLinearSweep(
                 {2000.0, 3000.0, 0.0, std::chrono::milliseconds(50), false});
         },
         Result::Refused, "", -222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingOutcome outcome = c.act();
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_NE(outcome.words.find(c.words), std::string::npos) << outcome.words;
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_TRUE(outcome.scpiError().starts_with(std::to_string(c.code) + ",\""))
            << outcome.scpiError();
    }
    EXPECT_FALSE(unit(1).snapshot().sweep.running) << "a refused sweep never starts";

    // A running sweep refuses what it would overwrite, and takes the level and output between
    // its steps.
    ASSERT_TRUE(unit(1)
                    .startLinearSweep({2000.0, 3000.0, 1.0, std::chrono::milliseconds(50), true})
                    .done());
    const SettingOutcome frequency = unit(1).setFrequency(5000.0);
    EXPECT_EQ(frequency.result, Result::SweepRunning);
    EXPECT_EQ(frequency.words, "Stop the sweep first");
    EXPECT_EQ(frequency.code, -221);
    EXPECT_EQ(
        unit(1).startLinearSweep({2000.0, 3000.0, 1.0, std::chrono::milliseconds(50), true}).result,
        Result::SweepRunning);
    EXPECT_TRUE(unit(1).setLevel(-1.0).done());
    EXPECT_TRUE(unit(1).setOutput(true).done());
    EXPECT_TRUE(unit(1).stopSweep().done());
    EXPECT_TRUE(unit(1).setFrequency(5000.0).done());
    // The typed face queues no error: the SCPI clients' queue stays theirs.
    EXPECT_TRUE(onNetwork([this] { return services[0]->status().errors().empty(); }));
}

// Each reading is asked of the unit and gives its value, or the fault SCPI's queue takes: -230
// naming the reading and the reply, -241 for the level of a unit without the option, -240 for a
// unit gone.
TEST_F(UnitServiceTest, EachReadingGivesItsValueOrItsFault) {
    struct Seen {
        std::optional<double> value;
        int code = 0;
        std::string detail;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [](const auto& reading) {
        Seen s;
        if (reading.value) s.value = static_cast<double>(*reading.value);
        if (reading.fault) {
            s.code = reading.fault->code;
            s.detail = reading.fault->detail;
        }
        return s;
    };
    using Service = instrument::UnitService;
    const auto frequency = [&](int k) {
        return seen(awaited(k, [](Service& s) { return s.readFrequency(); }));
    };
    const auto level = [&](int k) {
        return seen(awaited(k, [](Service& s) { return s.readLevel(); }));
    };
    const auto output = [&](int k) {
        return seen(awaited(k, [](Service& s) { return s.readOutput(); }));
    };
    const auto reference = [&](int k) {
        return seen(awaited(k, [](Service& s) { return s.readReference(); }));
    };
    const auto external = static_cast<double>(unit::ReferenceMode::ExtXtal);
    struct Case {
        const char* what;
        int location;  // set on unit 1 before the reading; 0: none
        const char* text;
        std::function<Seen()> read;
        Seen expected;
    };
    const Case cases[] = {
        {"the frequency", 0, "", [&] { return frequency(1); }, {2000.0, 0, ""}},
        {"a frequency not a number",
         16,
         "12x",
         [&] { return frequency(1); },
         {std::nullopt, -230, "frequency 12x"}},
        {"the level", 0, "", [&] { return level(1); }, {9.5, 0, ""}},
        {"a level not a number",
         48,
         "loud",
         [&] { return level(1); },
         {std::nullopt, -230, "level loud"}},
        {"the level of a unit without the option",
         0,
         "",
         [&] { return level(2); },
         {std::nullopt, -241, "unit 2 has no level control option"}},
        {"the output in any case", 60, "on", [&] { return output(1); }, {1.0, 0, ""}},
        {"an output neither on nor off",
         60,
         "MAYBE",
         [&] { return output(1); },
         {std::nullopt, -230, "power state MAYBE"}},
        {"the reference", 17, "ExtXtal", [&] { return reference(1); }, {external, 0, ""}},
        {"a reference of no known mode",
         17,
         "Sideways",
         [&] { return reference(1); },
         {std::nullopt, -230, "reference mode Sideways"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.location) {
            onUnits([&c](sim::SimHidPlatform& p) { p.unit(1).setLocation(c.location, c.text); });
        }
        EXPECT_EQ(c.read(), c.expected);
    }

    // A unit that answers is not asked whether it is back.
    onUnits([](sim::SimHidPlatform& p) { p.clearCommandLog(); });
    EXPECT_FALSE(awaited(1, [](Service& s) { return s.askIfAway(); }));
    EXPECT_EQ(commandsOf(1), std::vector<std::string>{});

    // Its firmware not given when it was found, and the unit gone before it is asked for it.
    onNetwork([this] {
        auto identity = services[0]->identity();
        identity.firmware.clear();
        services[0]->rediscovered(identity);
        return 0;
    });
    onUnits([](sim::SimHidPlatform& p) { p.unplug(1); });
    const Seen gone{std::nullopt, -240, "unit 1 is gone"};
    EXPECT_EQ(frequency(1), gone);
    const auto away = awaited(1, [](Service& s) { return s.askIfAway(); });
    ASSERT_TRUE(away);
    EXPECT_EQ(away->detail, gone.detail);
    const instrument::Identification shown =
        awaited(1, [](Service& s) { return s.identification(); });
    EXPECT_EQ(shown.model, "QUOR-2-20");
    EXPECT_EQ(shown.firmware, "");
    ASSERT_TRUE(shown.fault);
    EXPECT_EQ(shown.fault->code, -240);
    EXPECT_EQ(shown.fault->detail, gone.detail);
}

}  // namespace
