/*
 * Counts shared holders and tracks one exclusive holder under a mutex. enterAlone announces itself
 * before it waits, which stops new shared entries while those inside drain.
 */
#include "instrument/exchangegate.h"

namespace instrument {

void ExchangeGate::enterShared() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_alone && m_aloneWaiting == 0; });
    ++m_shared;
}

bool ExchangeGate::tryEnterShared() {
    const std::lock_guard lock(m_mutex);
    if (m_alone || m_aloneWaiting > 0) return false;
    ++m_shared;
    return true;
}

void ExchangeGate::leaveShared() {
    bool last = false;
    {
        const std::lock_guard lock(m_mutex);
        last = --m_shared == 0;
    }
    // Both kinds of waiter sleep on one condition variable; waking a single one could pick a
    // shared waiter that must keep waiting.
    if (last) m_changed.notify_all();
}

void ExchangeGate::enterAlone() {
    std::unique_lock lock(m_mutex);
    ++m_aloneWaiting;
    m_changed.wait(lock, [this] { return !m_alone && m_shared == 0; });
    --m_aloneWaiting;
    m_alone = true;
}

void ExchangeGate::leaveAlone() {
    {
        const std::lock_guard lock(m_mutex);
        m_alone = false;
    }
    m_changed.notify_all();
}

}  // namespace instrument
