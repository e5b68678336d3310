#pragma once
// Time as a run sees it: a millisecond tick for the elapsed display, the blinking, timed capture and
// the tap-command repetition; the clock time written into the readings; and the plain waits of the
// run (without servicing window messages). Tests give a clock they move forward themselves.
#include <cstdint>
#include <ctime>

class RunClock {
public:
    virtual ~RunClock() = default;
    // Milliseconds of a monotonic clock; never 0 (0 marks "no tick" in the run state).
    virtual int64_t nowMs() const = 0;
    // The time of day written into readings and saved tests.
    virtual std::time_t wallTime() const = 0;
    // Waits ms milliseconds on the calling thread.
    virtual void sleepMs(int ms) = 0;
};

// The machine's clocks.
class SteadyRunClock final : public RunClock {
public:
    int64_t nowMs() const override;
    std::time_t wallTime() const override;
    void sleepMs(int ms) override;
};
