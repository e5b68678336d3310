/*
 * Keeps one process-wide callback and runs it between short sleeps, so that a long wait still lets
 * the user interface handle its events.
 */
#include "Pump.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
PumpCallback g_pump;
}

PumpCallback SetPumpCallback(PumpCallback pump) {
    // The move leaves g_pump in an unspecified state, so the assignment after it must come before
    // any pumping.
    PumpCallback previous = std::move(g_pump);
    g_pump = std::move(pump);
    return previous;
}

void PumpMessages() {
    if (g_pump) g_pump();
}

void WaitMs(unsigned ms, bool pump) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(ms);
    for (;;) {
        const auto elapsed = Clock::now() - start;
        if (elapsed > limit) return;
        if (pump) PumpMessages();
        // With ms = 250 and a quick pump the slices are 100, 100 and about 51 ms.
        const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
        // One millisecond past the limit ends the wait: "more than ms" as the tick counter counts.
        const auto slice = std::min<std::chrono::milliseconds>(left + std::chrono::milliseconds(1),
                                                               std::chrono::milliseconds(kPumpSliceMs));
        std::this_thread::sleep_for(slice);
    }
}
