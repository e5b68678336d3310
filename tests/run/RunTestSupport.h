#pragma once
// A run against kora-sim on the in-memory USB link, with the instrument's virtual clock as the
// run's clock: a read that waits lets the instrument's time pass, nothing sleeps. The test plays
// the dialog: it calls the worker's passes itself and handles what the worker posted (captures,
// stops, the next phase) after each pass, as the UI thread would.
#include "KORADevice.h"
#include "RecordingSink.h"
#include "SimHid.h"
#include "SimInstrument.h"
#include "StaticTestRun.h"

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SimRunClock final : public RunClock {
public:
    explicit SimRunClock(std::shared_ptr<SimClock> clock) : m_clock(std::move(clock)) {}
    int64_t nowMs() const override { return m_clock->nowMs() + 1000; }
    // 2023-11-14 22:13:20 UTC plus the instrument's time.
    std::time_t wallTime() const override { return 1700000000 + std::time_t(m_clock->nowMs() / 1000); }
    void sleepMs(int ms) override { m_clock->advance(ms); }

private:
    std::shared_ptr<SimClock> m_clock;
};

// Records what the run tells its owner; questions are answered from queues (OK / Next Test by
// default).
class TestListener final : public RunListener {
public:
    void runRefresh() override { ++refreshes; }
    void runStopDue() override { stopDue = true; }
    void runCaptureDue() override { captureDue = true; }
    void runValue(int channel, double microOhms) override { values.push_back({channel, microOhms}); }
    void runSound() override { ++sounds; }
    void runNextPhaseDue() override { nextDue = true; }
    void runLogLine(const std::string& line) override { logLines.push_back(line); }
    void runPrompt(const std::string& text) override { prompts.push_back(text); }
    bool runAskOkCancel(const std::string& question) override {
        questions.push_back(question);
        if (okAnswers.empty()) return true;
        const bool a = okAnswers.front();
        okAnswers.pop_front();
        return a;
    }
    NextPhaseChoice runAskNextPhase(bool nextTest, bool nextPhase) override {
        nextPhaseOffers.push_back({nextTest, nextPhase});
        NextPhaseChoice c = NextPhaseChoice::NextTest;
        if (nextPhaseAnswers.empty()) {
            c = nextTest ? NextPhaseChoice::NextTest : NextPhaseChoice::NextPhase;
        } else {
            c = nextPhaseAnswers.front();
            nextPhaseAnswers.pop_front();
        }
        return c;
    }

    int refreshes = 0, sounds = 0;
    bool stopDue = false, captureDue = false, nextDue = false;
    std::vector<std::string> logLines;
    struct Value {
        int channel;
        double microOhms;
    };
    std::vector<Value> values;
    std::vector<std::string> prompts, questions;
    std::deque<bool> okAnswers;
    std::deque<NextPhaseChoice> nextPhaseAnswers;
    std::vector<std::pair<bool, bool>> nextPhaseOffers;
};

template <typename Run, typename Params> class SimRunOf {
public:
    explicit SimRunOf(const std::string& model, Params params = {}, SimFaults faults = {}) {
        SimOptions options;
        options.model = model;
        options.numTests = 2;
        options.faults = faults;
        simClock = std::make_shared<ManualSimClock>();
        sim = std::make_shared<SimInstrument>(options, simClock);
        auto backend = std::make_unique<SimHidBackend>();
        backend->addDevice(sim);
        settings.USBEnabled = 1;
        settings.DeviceAutoDetect = 0;
        device = std::make_unique<KORADevice>(settings, std::move(backend));
        clock = std::make_unique<SimRunClock>(simClock);
        run = std::make_unique<Run>(*device, *clock, listener, std::move(params));
    }

    // One worker pass, then what it posted, handled as the dialog would.
    void pass() {
        run->WorkerPass();
        handlePosted();
    }
    void handlePosted() {
        if constexpr (requires(Run & r) { r.AcceptReading(); }) {
            if (listener.captureDue) {
                listener.captureDue = false;
                run->AcceptReading();
            }
        }
        if (listener.stopDue) {
            listener.stopDue = false;
            run->StopRun();
        }
        if constexpr (requires(Run & r) { r.NextPhase(); }) {
            if (listener.nextDue) {
                listener.nextDue = false;
                run->NextPhase();
            }
        }
    }
    // Passes until the condition holds; false when it did not within the instrument time limit.
    bool passUntil(const std::function<bool()>& done, int64_t limitMs = 120000) {
        const int64_t until = simClock->nowMs() + limitMs;
        while (!done()) {
            if (simClock->nowMs() > until) return false;
            pass();
        }
        return true;
    }
    // Passes until every channel in use has sent a value that differs from the one before by
    // less than 0.1 % (the winding has settled), counting values from now on.
    bool passUntilSettled(int channels = 1) {
        const std::size_t from = listener.values.size();
        return passUntil([&] {
            for (int ch = 1; ch <= channels; ++ch) {
                double last = -1, before = -1;
                for (std::size_t i = from; i < listener.values.size(); ++i) {
                    if (listener.values[i].channel != ch) continue;
                    before = last;
                    last = listener.values[i].microOhms;
                }
                if (before <= 0 || std::abs(last - before) / before >= 0.001) return false;
            }
            return true;
        });
    }
    std::string cell(int row, int column) const { return run->Table().cell(row, column); }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (int i = 0; i < run->Table().rowCount(); ++i)
            out.push_back(run->Table().cell(i, kColLabel));
        return out;
    }
    // Passes until the run is no longer running (or the instrument time limit passed).
    bool passUntilIdle(int64_t limitMs = 600000) {
        return passUntil([&] { return !run->Running(); }, limitMs);
    }
    // The commands the instrument received from index `from` on, without the wake-up and
    // version requests of each connection.
    std::vector<std::string> commandsFrom(std::size_t from) const {
        std::vector<std::string> out;
        const std::vector<std::string> all = sim->commands();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i] != "B" && all[i] != "W") out.push_back(all[i]);
        return out;
    }

    RecordingSink sink;
    KORASettings settings;
    std::shared_ptr<ManualSimClock> simClock;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<KORADevice> device;
    std::unique_ptr<SimRunClock> clock;
    TestListener listener;
    std::unique_ptr<Run> run;
};

using SimRun = SimRunOf<StaticTestRun, StaticRunParams>;
