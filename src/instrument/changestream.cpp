#include "instrument/changestream.h"

#include <algorithm>
#include <utility>

namespace instrument {

ChangeStream::Subscription::Subscription(std::size_t limit, std::function<void()> wake)
    : m_limit(std::max<std::size_t>(limit, 1)), m_wake(std::move(wake)) {}

std::uint64_t ChangeStream::Subscription::take(std::vector<ChangeEvent>& events) {
    std::lock_guard lock(m_mutex);
    if (m_folded) {
        std::vector<ChangeEvent> latest;
        latest.reserve(m_latest.size());
        for (auto& [key, event] : m_latest) latest.push_back(std::move(event));
        std::sort(latest.begin(), latest.end(),
                  [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
        events.insert(events.end(), latest.begin(), latest.end());
        m_latest.clear();
        m_folded = false;
    } else {
        events.insert(events.end(), m_events.begin(), m_events.end());
        m_events.clear();
    }
    return std::exchange(m_lost, 0);
}

std::size_t ChangeStream::Subscription::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_folded ? m_latest.size() : m_events.size();
}

void ChangeStream::Subscription::push(const ChangeEvent& event) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        const std::pair key{event.unit, event.what};
        if (m_folded) {
            auto [place, added] = m_latest.insert_or_assign(key, event);
            if (!added) ++m_lost;
            dropOldestBeyondLimit();
        } else {
            wasEmpty = m_events.empty();
            m_events.push_back(event);
            if (m_events.size() > m_limit) {
                // The subscriber does not keep up: from now until it takes, the latest of each
                // unit and kind.
                for (auto& queued : m_events) {
                    if (!m_latest.insert_or_assign({queued.unit, queued.what}, queued).second) {
                        ++m_lost;
                    }
                }
                m_events.clear();
                m_folded = true;
                dropOldestBeyondLimit();
            }
        }
    }
    if (wasEmpty && m_wake) m_wake();
}

// More units and kinds than the limit holds: the oldest go.
void ChangeStream::Subscription::dropOldestBeyondLimit() {
    while (m_latest.size() > m_limit) {
        m_latest.erase(std::min_element(
            m_latest.begin(), m_latest.end(),
            [](const auto& a, const auto& b) { return a.second.sequence < b.second.sequence; }));
        ++m_lost;
    }
}

std::shared_ptr<ChangeStream::Subscription> ChangeStream::subscribe(std::function<void()> wake,
                                                                    std::size_t limit) {
    std::shared_ptr<Subscription> subscription(new Subscription(limit, std::move(wake)));
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscribers, [](const auto& weak) { return weak.expired(); });
    m_subscribers.push_back(subscription);
    return subscription;
}

// Under the stream's lock, so every subscriber hears the events of all publishing threads in
// the order of their sequence numbers.
void ChangeStream::publish(ChangeEvent event) {
    std::lock_guard lock(m_mutex);
    event.sequence = ++m_sequence;
    for (const auto& weak : m_subscribers) {
        if (auto subscriber = weak.lock()) subscriber->push(event);
    }
}

std::size_t ChangeStream::subscribers() const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_subscribers.begin(), m_subscribers.end(),
                      [](const auto& weak) { return !weak.expired(); }));
}

}  // namespace instrument
