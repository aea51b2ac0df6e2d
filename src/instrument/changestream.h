#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace instrument {

// What changed on a unit, as every face that follows the units hears it.
enum class Change {
    Frequency,    // value: MHz
    Level,        // value: dBm
    Output,       // value: 1 on, 0 off
    Lock,         // value: 1 both loops locked (YIG and 100 MHz), 0 either not
    Temperature,  // value: degrees Celsius
    SweepStep,    // value: MHz sent; step says when
    SweepState,   // value: 1 running, 0 ended
    Presence,     // value: 1 present (back, or another unit under the number), 0 gone
};

// When a sweep step went out and its reply came, from the exchange itself.
struct StepTimes {
    std::uint64_t index = 0;  // 0-based over the whole run
    std::uint64_t pass = 0;   // 0-based
    std::chrono::steady_clock::time_point sent;
    std::chrono::steady_clock::time_point replied;
    std::chrono::system_clock::time_point sentWall;
};

struct ChangeEvent {
    std::uint64_t sequence = 0;  // the stream's count, from 1: a gap is what a subscriber missed
    int unit = 0;
    Change what = Change::Frequency;
    double value = 0.0;
    std::optional<StepTimes> step;
};

// The stream of changes of every unit. Publishing never waits for a subscriber: each
// subscriber has a bounded queue, and one that does not keep up has its queue folded to the
// latest event of each unit and kind (a stalled browser ends with the latest state, never with
// all that happened), and is told how many it lost.
class ChangeStream {
  public:
    class Subscription {
      public:
        // Moves the waiting events into `events`; returns how many were folded away since the
        // last take.
        std::uint64_t take(std::vector<ChangeEvent>& events);
        std::size_t waiting() const;

      private:
        friend class ChangeStream;
        Subscription(std::size_t limit, std::function<void()> wake);
        void push(const ChangeEvent& event);
        void dropOldestBeyondLimit();

        mutable std::mutex m_mutex;
        std::deque<ChangeEvent> m_events;
        // Once the queue has overflowed, until the next take: the latest event of each unit
        // and kind, which a push replaces in place.
        std::map<std::pair<int, Change>, ChangeEvent> m_latest;
        bool m_folded = false;
        std::size_t m_limit;
        std::uint64_t m_lost = 0;
        std::function<void()> m_wake;
    };

    static constexpr std::size_t kDefaultLimit = 1024;

    // `wake` runs on the publishing thread whenever the subscriber's queue was empty and is
    // not: a face posts to its own thread from there, and takes there (it must not publish or
    // subscribe from inside wake). Dropping the returned handle ends the subscription.
    std::shared_ptr<Subscription> subscribe(std::function<void()> wake,
                                            std::size_t limit = kDefaultLimit);
    // Gives the event its sequence number and hands it to every subscriber; safe from any
    // thread.
    void publish(ChangeEvent event);
    std::size_t subscribers() const;

  private:
    mutable std::mutex m_mutex;
    std::uint64_t m_sequence = 0;
    std::vector<std::weak_ptr<Subscription>> m_subscribers;
};

}  // namespace instrument
