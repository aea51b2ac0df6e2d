#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace sweep {

// How late each dwell ended against its deadline, summarised as median, 99th percentile and
// maximum. A sweep that runs for days keeps a bounded, evenly drawn sample of its steps.
class StepTiming {
  public:
    static constexpr std::size_t kMaxSamples = 1 << 18;

    void record(std::chrono::nanoseconds lateness);

    std::uint64_t count() const { return m_count; }
    std::chrono::nanoseconds median() const { return quantile(0.5); }
    std::chrono::nanoseconds p99() const { return quantile(0.99); }
    std::chrono::nanoseconds max() const { return m_max; }

  private:
    std::chrono::nanoseconds quantile(double q) const;

    std::vector<std::chrono::nanoseconds> m_samples;
    std::uint64_t m_count = 0;
    std::chrono::nanoseconds m_max{0};
    std::minstd_rand m_random;
};

}  // namespace sweep
