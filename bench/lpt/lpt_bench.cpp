// Bit rate of the parallel-port link in software alone: what a transfer costs beside the port's
// own access time (around 1 us per access on real ISA-style ports).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lpt/conversion.h"
#include "lpt/lpt.h"
#include "lpt/sleepingpump.h"
#include "sim/simlptport.h"
#include "sim/simlptunit.h"

namespace {

constexpr std::uint16_t kData = 0x378;
constexpr std::uint16_t kStatus = 0x379;

// Always ready, never busy: measures the link's own work with a port that costs nothing.
class ReadyPort : public lpt::Port {
  public:
    std::uint8_t readByte(std::uint16_t) override {
        ++m_accesses;
        return 0x90;
    }
    void writeByte(std::uint16_t, std::uint8_t) override { ++m_accesses; }
    std::uint64_t m_accesses = 0;
};

void report(benchmark::State& state, std::uint64_t accesses, std::int64_t bitsPerTransfer) {
    const auto bits = static_cast<double>(state.iterations() * bitsPerTransfer);
    state.counters["bits/s"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
    state.counters["accesses/bit"] = static_cast<double>(accesses) / bits;
}

void transactStatus(benchmark::State& state, lpt::Port& port, lpt::SleepingPump& pump,
                    int replyBits) {
    const lpt::Link link{port, pump};
    std::string digits;
    lpt::Conversion::TextToBin("?", digits);
    for (auto _ : state) {
        lpt::SerialUnit unit(link, {kData, kStatus});
        const std::string reply = unit.transact(digits, replyBits);
        benchmark::DoNotOptimize(reply.data());
    }
}

// "?" out, its zero byte, and the eight-character status text back: 80 bits.
void BM_SerialTransactSimulatedUnit(benchmark::State& state) {
    lpt::SleepingPump pump;
    sim::SimLptUnit unit;
    sim::SimLptPort port(unit, kData, kStatus);
    transactStatus(state, port, pump, 64);
    report(state, port.reads() + port.writes(), 8 + 8 + 64);
}
BENCHMARK(BM_SerialTransactSimulatedUnit);

void BM_SerialTransactReadyPort(benchmark::State& state) {
    lpt::SleepingPump pump;
    ReadyPort port;
    const auto count = static_cast<int>(state.range(0));
    transactStatus(state, port, pump, count);
    report(state, port.m_accesses, 8 + 8 + count);
}
BENCHMARK(BM_SerialTransactReadyPort)->Arg(64)->Arg(128);

void BM_SerialSendBits(benchmark::State& state) {
    lpt::SleepingPump pump;
    ReadyPort port;
    const lpt::Link link{port, pump};
    std::string digits;
    lpt::Conversion::TextToBin("F12345.678901", digits);
    for (auto _ : state) {
        lpt::SerialUnit(link, {kData, kStatus}).sendBits(digits);
    }
    report(state, port.m_accesses, static_cast<std::int64_t>(digits.size()));
}
BENCHMARK(BM_SerialSendBits);

}  // namespace

BENCHMARK_MAIN();
