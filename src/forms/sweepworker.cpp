#include "forms/sweepworker.h"

#include <QMetaObject>

#include "core/timelywakeups.h"

namespace forms {

namespace {

sweep::ExchangeOutcome::Result resultOf(usb::ExchangeResult result) {
    switch (result) {
        case usb::ExchangeResult::Performed:
            return sweep::ExchangeOutcome::Result::Answered;
        case usb::ExchangeResult::Skipped:
            return sweep::ExchangeOutcome::Result::Skipped;
        case usb::ExchangeResult::NoAnswer:
        case usb::ExchangeResult::Failed:
            break;
    }
    return sweep::ExchangeOutcome::Result::Unanswered;
}

}  // namespace

SweepWorker::SweepWorker(sweep::SweepMachine& machine, usb::Exchanger& exchanger,
                         std::recursive_mutex& linkLock)
    : m_machine(machine), m_unit(exchanger), m_linkLock(linkLock), m_timer([this] { wake(); }) {
    m_thread = std::thread([this] { exchangeLoop(); });
}

SweepWorker::~SweepWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wakeWorker.notify_one();
    m_thread.join();
}

void SweepWorker::wake() {
    if (m_machine.awaitingReply()) return;  // its reply wakes the machine again
    const auto now = Clock::now();
    if (const auto command = m_machine.advance(now)) {
        m_timer.cancel();
        {
            const std::lock_guard lock(m_mutex);
            m_command = command->text;
        }
        m_wakeWorker.notify_one();
        return;
    }
    if (const auto when = m_machine.wakeAt(now)) {
        m_timer.setDeadline(*when);
    } else {
        m_timer.cancel();
    }
}

void SweepWorker::replied(const sweep::ExchangeOutcome& outcome) {
    m_machine.replied(outcome);
    wake();
}

void SweepWorker::exchangeLoop() {
    // The step's command should leave the moment the window hands it over.
    core::askForTimelyWakeUps();
    for (;;) {
        std::string command;
        {
            std::unique_lock lock(m_mutex);
            m_wakeWorker.wait(lock, [this] { return m_ending || m_command.has_value(); });
            if (m_ending) return;
            command = std::move(*m_command);
            m_command.reset();
        }
        sweep::ExchangeOutcome outcome;
        {
            const std::lock_guard link(m_linkLock);
            outcome.sent = Clock::now();
            outcome.result = resultOf(m_unit.exchange(command).result);
            outcome.received = Clock::now();
        }
        QMetaObject::invokeMethod(
            this, [this, outcome] { replied(outcome); }, Qt::QueuedConnection);
    }
}

}  // namespace forms
