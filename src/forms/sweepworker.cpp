#include "forms/sweepworker.h"

#include <QMetaObject>

#include "core/timelywakeups.h"
#include "sweep/exchangeresult.h"

namespace forms {

SweepWorker::SweepWorker(sweep::SweepMachine& machine, usb::Exchanger& exchanger,
                         std::recursive_mutex& linkLock)
    : m_machine(machine), m_unit(exchanger), m_linkLock(linkLock), m_timer([this] { wake(); }) {
    // Started in the body, once every member the loop uses has been constructed.
    m_thread = std::thread([this] { exchangeLoop(); });
}

SweepWorker::~SweepWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wakeWorker.notify_one();
    // Joined before the members and the QObject base are destroyed, since the loop uses both until
    // it returns.
    m_thread.join();
}

void SweepWorker::post(Job job) {
    {
        const std::lock_guard lock(m_mutex);
        job.order = ++m_handedOver;
        m_job = std::move(job);
    }
    m_wakeWorker.notify_one();
}

void SweepWorker::runJob(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        m_windowJobs.push_back({std::move(job), ++m_handedOver});
    }
    m_wakeWorker.notify_one();
}

// Call with m_mutex held. A plain command with order 3 goes before a window job with order 4, but
// if that command has a due time the window job goes first.
bool SweepWorker::windowJobFirst() const {
    if (m_windowJobs.empty()) return false;
    return !m_job || m_job->due || m_windowJobs.front().order < m_job->order;
}

bool SweepWorker::withdraw() {
    const std::lock_guard lock(m_mutex);
    if (m_aheadGone) return false;
    if (m_job && m_job->due) m_job.reset();
    return true;
}

void SweepWorker::wake() {
    // A step sent ahead that already went out is the machine's next command whatever happened
    // since; its events come, and wake again.
    if (!withdraw()) return;
    if (m_machine.awaitingReply()) return;  // its reply wakes the machine again
    const auto now = Clock::now();
    if (const auto command = m_machine.advance(now)) {
        m_timer.cancel();
        post({command->text, std::nullopt, 0, command->role == sweep::SweepMachine::Role::Step,
              command->mhz});
        return;
    }
    if (const auto ahead = m_machine.nextStepAhead()) {
        m_timer.cancel();
        post({ahead->command.text, ahead->due, 0, true, ahead->command.mhz});
        return;
    }
    if (const auto when = m_machine.wakeAt(now)) {
        m_timer.setDeadline(*when);
    } else {
        m_timer.cancel();
    }
}

void SweepWorker::sentAhead(const std::string& command, Clock::time_point at) {
    {
        const std::lock_guard lock(m_mutex);
        // Cleared before replied() calls wake(); otherwise withdraw() would still return false and
        // the sweep would stop there.
        m_aheadGone = false;
    }
    m_machine.sentAhead(command, at);
}

void SweepWorker::logStep(const sweep::ExchangeOutcome& outcome, const WallTimes& wall,
                          double mhz) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    // The machine counts its steps afresh for each sweep: a count that went back is a new one.
    if (m_machine.steps() <= m_machineSteps) {
        m_stepLog.begin();
        m_logIndex = 0;
        m_dwellStart.reset();
    }
    m_machineSteps = m_machine.steps();
    sweep::StepRecord step;
    step.index = m_logIndex++;
    step.pass = static_cast<std::uint64_t>(std::max(0, m_machine.passes() - 1));
    step.mhz = mhz;
    step.sent = outcome.sent;
    step.sentWall = wall.sent;
    step.received = outcome.received;
    step.receivedWall = wall.received;
    if (m_dwellStart) {
        step.dwellAsked = m_dwellAsked;
        step.dwellAchieved = duration_cast<microseconds>(outcome.sent - *m_dwellStart);
        step.late = outcome.sent - (*m_dwellStart + m_dwellAsked) > sweep::StepRecord::kLateBy;
    }
    const bool first = !m_stepLog.anySweep();
    m_stepLog.add(step);
    if (first && m_firstStep) m_firstStep();
}

void SweepWorker::exchangeLoop() {
    // The step's command should leave the moment it is due.
    core::askForTimelyWakeUps();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wakeWorker.wait(
            lock, [this] { return m_ending || m_job.has_value() || !m_windowJobs.empty(); });
        if (m_ending) return;
        if (windowJobFirst()) {
            const WindowJob job = std::move(m_windowJobs.front());
            m_windowJobs.pop_front();
            lock.unlock();
            {
                const std::lock_guard link(m_linkLock);
                job.run();
            }
            lock.lock();
            continue;
        }
        if (m_job->due) {
            // Sent ahead: wait for its moment unless it is withdrawn or replaced meanwhile, or a
            // window job comes, which goes first.
            const auto due = *m_job->due;
            if (m_wakeWorker.wait_until(lock, due, [this, due] {
                    return m_ending || !m_job || m_job->due != due || !m_windowJobs.empty();
                })) {
                continue;
            }
            m_aheadGone = true;
        }
        const Job job = std::move(*m_job);
        m_job.reset();
        lock.unlock();
        sweep::ExchangeOutcome outcome;
        WallTimes wall;
        {
            const std::lock_guard link(m_linkLock);
            outcome.sent = Clock::now();
            wall.sent = std::chrono::system_clock::now();
            outcome.result = sweep::resultOf(m_unit.exchange(job.command).result);
            outcome.received = Clock::now();
            wall.received = std::chrono::system_clock::now();
        }
        // One event for the window's thread per exchange: a step sent ahead is taken, then its
        // reply.
        QMetaObject::invokeMethod(
            this,
            [this, outcome, wall, job] {
                bool step = job.step;
                if (job.due) {
                    // The machine takes a step sent ahead as its step unless an operation
                    // changed the course meanwhile: then it counts no step.
                    const std::uint64_t before = m_machine.steps();
                    sentAhead(job.command, outcome.sent);
                    step = m_machine.steps() != before;
                }
                step = step && outcome.result == sweep::ExchangeOutcome::Result::Answered;
                if (step) logStep(outcome, wall, job.mhz);
                m_machine.replied(outcome);
                if (step) {
                    // The dwell the machine now counts from this reply, for the next step's row.
                    m_dwellStart = outcome.received;
                    std::optional<Clock::time_point> until;
                    if (const auto ahead = m_machine.nextStepAhead()) {
                        until = ahead->due;
                    } else {
                        until = m_machine.wakeAt(outcome.received);
                    }
                    m_dwellAsked = until && *until > outcome.received
                                       ? std::chrono::duration_cast<std::chrono::microseconds>(
                                             *until - outcome.received)
                                       : std::chrono::microseconds(0);
                }
                wake();
            },
            Qt::QueuedConnection);
        lock.lock();
    }
}

}  // namespace forms
