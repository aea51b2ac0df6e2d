// The Windows side of InterruptPump: a console control handler in place of the signal handlers
// and an event in place of the self-pipe.

#include <windows.h>
// windows.h first: timeapi.h builds on its types.
#include <timeapi.h>

#include <algorithm>
#include <atomic>

#include "cli/interruptpump.h"

namespace cli {

namespace {

// CreateWaitableTimerExW's flag for a timer that fires on time instead of on the next system
// tick (Windows 10 1803 and later); older MinGW-w64 headers lack its name.
constexpr DWORD kHighResolutionTimer = 0x00000002;
// The system tick is 15.6 ms unless a program asks for less; a dwell wants the finest there is.
constexpr UINT kTimerPeriodMs = 1;

std::atomic<bool> g_interrupted{false};
HANDLE g_wake = nullptr;   // set by Ctrl+C, and stays set
HANDLE g_timer = nullptr;  // the deadline of the current wait

// Runs on a thread of its own that Windows starts for each Ctrl+C or Ctrl+Break.
BOOL WINAPI onConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // The second one: the default handler ends the program, whatever hangs.
    if (g_interrupted.exchange(true)) return FALSE;
    if (g_wake != nullptr) SetEvent(g_wake);
    return TRUE;
}

HANDLE makeTimer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    return timer;
}

}  // namespace

InterruptPump::InterruptPump() {
    g_interrupted = false;
    g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_timer = makeTimer();
    timeBeginPeriod(kTimerPeriodMs);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptPump::~InterruptPump() {
    handOver();
    timeEndPeriod(kTimerPeriodMs);
    for (HANDLE* handle : {&g_timer, &g_wake}) {
        if (*handle != nullptr) CloseHandle(*handle);
        *handle = nullptr;
    }
}

core::EventPump::Clock::time_point InterruptPump::now() const {
    return Clock::now();
}

void InterruptPump::drain() {}

void InterruptPump::processPendingEvents() {}

void InterruptPump::waitForEventsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero() || interrupted()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // The millisecond wait is rounded up, so that it never ends before the deadline; the timer,
    // counted in 100 ns steps (negative: relative), ends it on time.
    const auto ms = static_cast<DWORD>(std::min<long long>((ns + 999999) / 1000000, INFINITE - 1));
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<long long>(ns / 100, 1);
    if (g_timer != nullptr && SetWaitableTimer(g_timer, &due, 0, nullptr, nullptr, FALSE)) {
        const HANDLE handles[] = {g_wake, g_timer};
        WaitForMultipleObjects(2, handles, FALSE, ms);
    } else if (g_wake != nullptr) {
        WaitForSingleObject(g_wake, ms);
    } else {
        Sleep(ms);
    }
}

bool InterruptPump::interrupted() const {
    return g_interrupted;
}

void InterruptPump::handOver() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

}  // namespace cli
