#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <utility>

#include "instrument/unitservice.h"

namespace instrument {

// The unit service's typed face for a thread that is not the service's (quor, a Tango device
// server's own threads): each call runs on the service's executor and waits for its end there.
// Never from the service's own thread, which would wait for itself.
class BlockingUnit {
  public:
    explicit BlockingUnit(UnitService& service) : m_service(service) {}

  private:
    // The awaitable is made on the executor too: nothing of the service is touched here.
    template <typename Call>
    auto run(Call call) {
        return asio::co_spawn(
                   m_service.executor(),
                   [this, call = std::move(call)]() { return call(m_service); }, asio::use_future)
            .get();
    }

  public:
    UnitSnapshot snapshot() {
        return run([](UnitService& s) { return s.snapshot(); });
    }
    Identification identification() {
        return run([](UnitService& s) { return s.identification(); });
    }
    SettingOutcome setFrequency(double mhz) {
        return run([mhz](UnitService& s) { return s.setFrequency(mhz); });
    }
    SettingOutcome setLevel(double dbm) {
        return run([dbm](UnitService& s) { return s.setLevel(dbm); });
    }
    SettingOutcome setOutput(bool on) {
        return run([on](UnitService& s) { return s.setOutput(on); });
    }
    SettingOutcome startLinearSweep(LinearSweepRequest request) {
        return run([request](UnitService& s) { return s.startLinearSweep(request); });
    }
    SettingOutcome stopSweep() {
        return run([](UnitService& s) { return s.stopSweep(); });
    }

  private:
    UnitService& m_service;
};

}  // namespace instrument
