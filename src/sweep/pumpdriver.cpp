#include "sweep/pumpdriver.h"

#include "sweep/exchangeresult.h"

namespace sweep {

void PumpDriver::runUntilIdle() {
    if (m_driving) return;
    m_driving = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_driving};
    for (;;) {
        if (m_stopRequested && m_machine.running() && m_stopRequested()) m_machine.stop();
        const auto now = m_pump.now();
        if (const auto command = m_machine.advance(now)) {
            ExchangeOutcome outcome;
            outcome.sent = m_pump.now();
            outcome.result = resultOf(m_unit.exchange(command->text).result);
            outcome.received = m_pump.now();
            m_machine.replied(outcome);
            continue;
        }
        const auto wake = m_machine.wakeAt(now);
        if (!wake) return;
        if (*wake > now) m_pump.waitForEventsUntil(*wake);
    }
}

}  // namespace sweep
