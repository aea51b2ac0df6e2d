#pragma once

#include <cstdint>
#include <vector>

namespace scpi {

// The frequencies of one sweep pass, in MHz: a linear run computed point by point (a fine step
// over a wide range has more points than memory should hold) or a list.
class SweepPoints {
  public:
    static SweepPoints linear(double start, double stop, double step);
    static SweepPoints list(std::vector<double> frequencies);

    std::uint64_t size() const;
    // Point k, rounded to 15 significant digits so that the command text stays short.
    double at(std::uint64_t k) const;

  private:
    double m_start = 0.0;
    double m_step = 0.0;
    std::uint64_t m_count = 0;
    std::vector<double> m_list;
    bool m_isList = false;
};

}  // namespace scpi
