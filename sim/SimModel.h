#pragma once
// The physical side of the simulated instrument: the transformer it is connected to (windings with
// a resistance per tap position, temperature, inductance), the tap changer's transition during a
// dynamic recording, and the tests kept in memory, all encoded in the instrument's own formats.
#include "SimImage.h"
#include "SimInstrument.h"
#include "SimTransitions.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct SimTransformer {
    SimHeaderTexts texts;
    double hvMicroOhm[3] = {}; // per phase at the lowest tap, 20 deg C
    double lvMicroOhm[3] = {}; // the second winding, 20 deg C
    double stepMicroOhm = 0;   // added per tap step
    int numSteps = 16;         // positions on each side of neutral
    int numNeutral = 1;        // 1, 3 or 5
    double tempC = 23.5;       // winding temperature
    double tk = 234.5;         // copper
    double tauSec = 2.5;       // L/R of the test circuit: how readings settle
};

// One tap operation inside a dynamic recording.
struct SimTapOperation {
    double startSec = 0; // the motor starts
    int direction = 1;   // +1 raise, -1 lower
    SimTransition transition = kHealthyTransition;
};

struct SimRecording {
    int samplesPerSecond = 1000;
    double seconds = 10;
    double amps = 10;
    int phase = 0;
    int startPosition = 0; // tap position when the capture begins
    std::vector<SimTapOperation> operations;
    uint32_t seed = 1;
};

// Timing of one tap operation (seconds from the motor start).
constexpr double kMotorRunSec = 4.6;
constexpr double kDiverterSec = 3.9; // the diverter switch moves
// transition resistors in circuit (of a healthy transition)
constexpr double kTransitionSec = kHealthyTransition.seconds;

class SimModel {
public:
    explicit SimModel(const SimOptions& options);

    SimFamily family() const { return m_family; }
    const std::string& model() const { return m_model; }
    std::string versionText() const;
    int maxCurrent() const;
    bool isHpz() const { return m_family == SimFamily::HpzS2 || m_family == SimFamily::HpzText; }
    bool isDrx() const { return m_family == SimFamily::Drx || m_family == SimFamily::Drx403; }
    const SimTransformer& transformer() const { return m_xfmr; }

    // ---- the windings
    // Resistance of a phase's winding at a tap position (0 neutral), at the winding temperature.
    double hvMicroOhm(int phase, int position) const;
    double lvMicroOhm(int phase) const;
    // A reading taken `sec` after the current was switched on (excess 0.35) or after a tap change
    // (a small one): it settles from above as the winding's inductance lets the current reach its
    // final value.
    double settling(double finalMicroOhm, double sec, double excess = 0.35) const;

    // ---- stored tests
    std::vector<SimStoredTestInfo> storedTests() const;
    bool hasTest(int number) const;
    // What the bulk request ("r" or "R") sends for a stored test, without the end mark.
    std::string transferData(int number) const;
    // The image itself (before hexadecimal or key=value text).
    std::vector<uint8_t> testImage(int number) const;
    // What a static stored test holds before encoding (readings in micro-ohms and amperes);
    // a dynamic test gives its header alone.
    SimImagePlan storedPlan(int number) const;
    std::string dryingLogData() const; // hexadecimal text of the drying-run log; empty if none
    std::vector<uint8_t> dryingLogImage() const;
    // The directory reply, every line with CR LF, ending with "DONE".
    std::vector<std::string> directoryLines() const;

    // ---- recordings
    // A dynamic test's image: KORA 6-byte samples, DRX 3-byte samples (83 per second).
    std::vector<uint8_t> recordingImage(const SimImagePlan& header, const SimRecording& rec) const;
    // Image bytes as the bulk request sends them.
    std::string asTransferData(const std::vector<uint8_t>& image, const SimImagePlan& plan) const;
    SimImagePlan headerFor(int number, unsigned typeCode) const;
    // What a stored dynamic test plays: rate, length, current, start position and tap operations.
    SimRecording storedRecording(int number) const;

private:
    struct Kind {
        unsigned type;
        enum { Numbered, Ltc, ThreePhase, ThreePhaseLtc, Dynamic } shape;
        int param; // readings, seconds of a recording, or 0
    };
    Kind kindOf(int number) const;
    SimImagePlan staticPlan(int number, const Kind& kind) const;
    std::vector<uint8_t> dynamicImage(int number, const Kind& kind) const;
    std::string typeText(unsigned type) const;

    std::string m_model;
    SimFamily m_family;
    SimOptions m_options;
    SimTransformer m_xfmr;
    std::vector<Kind> m_kinds;
};
