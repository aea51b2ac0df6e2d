#pragma once

namespace sweep {

// What moves a sweep machine along in a front-end: told after every operation on the machine,
// it sends what has become due and sets itself to wake when the next command is due.
class SweepDriver {
  public:
    virtual ~SweepDriver() = default;
    virtual void wake() = 0;
};

}  // namespace sweep
