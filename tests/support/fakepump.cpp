/*
 * Runs scripted actions from a time-ordered queue as a fake clock, moved by fixed costs and by
 * waits, reaches them.
 */
#include "support/fakepump.h"

#include <algorithm>
#include <stdexcept>

namespace testsupport {

core::EventPump::Clock::time_point FakePump::now() const {
    if (beforeEachCall) beforeEachCall();
    m_now += m_readCost;
    return m_now;
}

void FakePump::processPendingEvents() {
    if (beforeEachCall) beforeEachCall();
    if (++processed > callLimit && callLimit != 0)
        throw std::runtime_error("the code under test never waits");
    m_now += m_handlerCost;
    runDue();
    if (onPendingEvents) onPendingEvents();
}

void FakePump::waitForEventsUntil(Clock::time_point deadline) {
    if (beforeEachCall) beforeEachCall();
    if (++waits > callLimit && callLimit != 0)
        throw std::runtime_error("the code under test never ends");
    // With an action at 30 ms and a deadline of 40 ms, the clock stops at 30 and the caller must
    // wait again; max keeps an overdue action from turning the clock back.
    if (!m_actions.empty() && m_actions.begin()->first <= deadline) {
        m_now = std::max(m_now, m_actions.begin()->first);
        runDue();
    } else {
        m_now = std::max(m_now, deadline);
    }
}

void FakePump::at(std::chrono::milliseconds t, std::function<void()> action) {
    m_actions.emplace(kOrigin + t, std::move(action));
}

std::chrono::milliseconds FakePump::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - kOrigin);
}

void FakePump::runDue() {
    while (!m_actions.empty() && m_actions.begin()->first <= m_now) {
        // Taken off the queue before it runs, since an action may call at() or the pump itself and
        // would otherwise be found again.
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        action();
    }
}

}  // namespace testsupport
