/*
 * Turns the operator's set-up choices and the model flags of the identified instrument into enable
 * rules, error texts and the static run's parameters. The functions keep no state, so the rules
 * can be asked for again after each change of a choice. MakeStaticParams replaces list positions
 * that are out of range but takes amperes and minutes as they come, so CheckTestCurrent has to
 * accept the choice first.
 */
#include "RunSetup.h"

#include "KORADevice.h"

const std::array<const char*, 6> kDrx403TapTexts = {"H/X1 - H/X0", "H/X2 - H/X0", "H/X3 - H/X0",
                                                    "H/X1 - H/X3", "H/X2 - H/X1", "H/X3 - H/X2"};
const std::array<const char*, 6> kDrx403ConnectionNames = {
    "Single Phase",       "Delta", "Y with Neutral", "Y without Neutral", "Single Phase Auto (HV to LV)",
    "Y - Auto (HV to LV)"};

TestSelectRules TestSelectEnables(const KORADevice& d, const TestSelectChoice& c,
                                  const RunKindsAvailable& kinds) {
    TestSelectRules r;
    const bool hpz = !d.m_isKORA && !d.m_isDRX;
    if (hpz) {
        r.v3Shown = false;
        r.dynamicShown = false;
        r.demagnetiseShown = false;
    } else if (!d.m_isDRX) {
        r.demagnetiseShown = false;
    } else {
        r.v3Shown = false;
    }
    const bool dynamic = c.testKind == kDynamicResistance;
    r.v1 = r.v1v2 = !dynamic;
    // The KORA flag alone does not decide: with the DRX flag set as well, the three-channel choice
    // stays disabled.
    r.v1v2v3 = !dynamic && d.m_isKORA && !d.m_isDRX;
    r.steps = r.neutral = r.customLower = c.testKind == kRegulatorResistance;
    r.lowerSteps = c.testKind == kRegulatorResistance && c.customLower;
    r.dynamic = (d.m_isKORA || d.m_isDRX) && kinds.dynamic;
    r.demagnetise = r.demagnetiseShown && kinds.demagnetise;
    r.degaussList = c.testKind == kDemagnetise && d.m_isDRX && r.demagnetiseShown;
    return r;
}

TestCurrentRules TestCurrentEnables(const KORADevice& d, const TestCurrentChoice& c, bool manualOnly) {
    TestCurrentRules r;
    r.manualTimed = !manualOnly;
    r.minutesInterval = c.timed;
    r.amps1 = r.amps5 = r.amps10 = d.m_isKORA != 0;
    r.amps40 = d.m_maxCurrent >= 40;
    r.custom = d.m_isDRX != 0;
    r.customEdit = d.m_isDRX && c.current == 4;
    return r;
}

// The first failing check is the one reported. 25 custom amperes on a DRX-20 pass the 1 to 40 test
// and fail on the limit of 20, but a wrong number of minutes is reported before that.
std::string CheckTestCurrent(const KORADevice& d, const TestCurrentChoice& c) {
    if (c.current == 4 && (c.customAmps < 1 || c.customAmps > 40))
        return "Please enter an integer between 1 and 40.";
    if (c.timed && (c.minutes < 1 || c.minutes > 90)) return "Please enter a range from 1 to 90 minutes";
    if ((d.m_isDRX20 || d.m_isDRX203) && c.current == 4 && c.customAmps > 20)
        return "DRX-20/DRX-203 is limited to 20 AMPs";
    return {};
}

Drx403Rules Drx403Enables(const Drx403Choice& c, bool singleOnly, bool allowAuto) {
    Drx403Rules r;
    // The entries follow connection numbers 0 to 5. Single phase (0) stays enabled, and the two
    // auto connections (4 and 5) need both conditions.
    r.connection = {
        true, !singleOnly, !singleOnly, !singleOnly, !singleOnly && allowAuto, !singleOnly && allowAuto};
    r.tapList = c.connection == 0;
    return r;
}

bool Drx403SingleOnly(const TestCurrentChoice& current) {
    return current.timed;
}

bool Drx403AllowAuto(const TestSelectChoice& select) {
    return select.testKind == kStaticResistance;
}

StaticRunParams MakeStaticParams(const KORADevice& d, const TestSelectChoice& s,
                                 const TestCurrentChoice& current, const Drx403Choice& drx403) {
    static const char* const kStatic[3] = {"V1 ONLY", "V1/V2", "V1/V2/V3"};
    static const char* const kLtc[3] = {"V1 STATIC LTC", "V1/V2 STATIC LTC", "V1/V2/V3 STATIC LTC"};
    const int channels = s.channels >= 0 && s.channels < 3 ? s.channels : 0;
    StaticRunParams p;
    p.ltcMode = s.testKind == kRegulatorResistance;
    // StaticTestRun::Open searches this text for "V2" and "V3" to switch those channels on, so its
    // wording matters.
    std::string type = p.ltcMode ? kLtc[channels] : kStatic[channels];
    const bool hpz = !d.m_isKORA;
    if (hpz && p.ltcMode) {
        p.currentChoice = -1;
    } else {
        p.currentChoice = current.current;
        p.durationMin = current.timed ? current.minutes : 0;
        p.customCurrent = current.customAmps;
        p.intervalChoice = current.interval;
    }
    if (d.m_isDRX403) {
        const int tap = drx403.tapPosition >= 0 && drx403.tapPosition < 6 ? drx403.tapPosition : 0;
        p.tapNumber = tap + 1;
        p.tapText = kDrx403TapTexts[std::size_t(tap)];
        p.connection = drx403.connection;
        // The tap text replaces the channel text, so Open finds neither "V2" nor "V3" in it.
        type = p.tapText;
    }
    p.typeText = type;
    p.raiseCount = s.steps;
    p.lowerCount = s.customLower ? s.lowerSteps : s.steps;
    // List positions 0, 1 and 2 become 1, 3 and 5 neutral positions. With 16 steps, 8 custom lower
    // steps and list position 1 the run has 16 + 8 + 3 = 27 tap positions.
    p.neutralCount = s.neutralChoice == 1 ? 3 : s.neutralChoice == 2 ? 5 : 1;
    return p;
}
