#include "RunClock.h"

#include <chrono>
#include <thread>

int64_t SteadyRunClock::nowMs() const {
    using namespace std::chrono;
    // One second added so that a machine that just booted never gives the tick 0.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1000;
}

std::time_t SteadyRunClock::wallTime() const {
    return std::time(nullptr);
}

void SteadyRunClock::sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
