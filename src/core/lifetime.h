#pragma once

#include <memory>

namespace core {

// Whether what a piece of work belongs to (a connection, a face, a sweep) still wants it: the owner
// holds the Lifetime, the coroutines doing its work hold a Lifetime::Watch and look at it after
// every wait, ending without touching their owner once it has ended (ended() was called, or the
// owner is gone). A weak reference, so a coroutine that outlives its owner never reads freed
// memory.
class Lifetime {
  public:
    class Watch {
      public:
        Watch() = default;
        bool ended() const {
            const auto state = m_state.lock();
            return !state || *state;
        }

      private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const bool> state) : m_state(std::move(state)) {}
        std::weak_ptr<const bool> m_state;
    };

    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Watch watch() const { return Watch(m_ended); }
    void end() { *m_ended = true; }
    bool ended() const { return *m_ended; }

  private:
    std::shared_ptr<bool> m_ended = std::make_shared<bool>(false);
};

}  // namespace core
