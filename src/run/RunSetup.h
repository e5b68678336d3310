#pragma once
// The set-up choices of a run (test type, current and capture, DRX-403 connection), the rules that
// enable their controls for the identified instrument, the checks of the current choice, and the
// mapping from the choices to the static run's parameters. The set-up dialogs and `kora run` use
// the same rules.
#include "StaticTestRun.h"

#include <array>
#include <string>

class KORADevice;

// Which runs exist beside the static ones; a run that is not there is never offered.
struct RunKindsAvailable {
    bool dynamic = false;
    bool demagnetise = false;
};

// ---- "Select Test Type to Run"
enum TestKindChoice {
    kStaticResistance = 0,
    kRegulatorResistance = 1,
    kDynamicResistance = 2,
    kDemagnetise = 3
};

struct TestSelectChoice {
    int testKind = kStaticResistance;
    int steps = 1;
    int neutralChoice = 0; // list position: "1", "3", "5"
    bool customLower = false;
    int lowerSteps = 1;
    int channels = 0; // 0 "V1 Only", 1 "V1 & V2", 2 "V1, V2, V3"
    int degaussCurrent = 0;
};

struct TestSelectRules {
    // shown at all for this instrument
    bool v3Shown = true, dynamicShown = true, demagnetiseShown = true;
    // enabled now
    bool v1 = true, v1v2 = true, v1v2v3 = true;
    bool steps = false, neutral = false, customLower = false, lowerSteps = false;
    bool dynamic = false, demagnetise = false, degaussList = false;
};
TestSelectRules TestSelectEnables(const KORADevice& device, const TestSelectChoice& choice,
                                  const RunKindsAvailable& kinds);

// ---- "Select Test Current"
struct TestCurrentChoice {
    int current = 0; // 0 "1 AMP", 1 "5 AMP", 2 "10 AMP", 3 "40 AMP", 4 "Custom Current"
    int customAmps = 1;
    bool timed = false;
    int minutes = 2;
    int interval = 0; // 0 "60 Seconds", 1 "30 Seconds", 2 "15 Seconds"
};

struct TestCurrentRules {
    bool manualTimed = true, minutesInterval = false;
    bool amps1 = false, amps5 = false, amps10 = false, amps40 = false, custom = false, customEdit = false;
};
TestCurrentRules TestCurrentEnables(const KORADevice& device, const TestCurrentChoice& choice,
                                    bool manualOnly);
// OK of the current dialog: empty when the choice stands, else the message to show (the dialog
// stays open).
std::string CheckTestCurrent(const KORADevice& device, const TestCurrentChoice& choice);

// ---- "DRX-403 Test Type"
extern const std::array<const char*, 6> kDrx403TapTexts;
extern const std::array<const char*, 6> kDrx403ConnectionNames;
struct Drx403Choice {
    int connection = 0;
    int tapPosition = 0; // 0 to 5 in kDrx403TapTexts
};
struct Drx403Rules {
    std::array<bool, 6> connection{};
    bool tapList = false;
};
Drx403Rules Drx403Enables(const Drx403Choice& choice, bool singleOnly, bool allowAuto);

// ---- the static run's parameters
// current is ignored (automatic) for an HPZ meter in a regulator test; drx403 is used on a
// DRX-403 class instrument only.
StaticRunParams MakeStaticParams(const KORADevice& device, const TestSelectChoice& select,
                                 const TestCurrentChoice& current, const Drx403Choice& drx403);
// The DRX-403 dialog's flags for a static run.
bool Drx403SingleOnly(const TestCurrentChoice& current);
bool Drx403AllowAuto(const TestSelectChoice& select);
