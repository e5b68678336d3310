// The set-up rules: which choices each instrument offers, the checks of the current dialog, and
// the run parameters the choices give.
#include "KORADevice.h"
#include "RunSetup.h"

#include <gtest/gtest.h>

namespace {
// Builds a device in memory from a version text and passes its flags, together with a dialog's
// choices, to free rule functions that return plain structs. TestSelectEnables, TestCurrentEnables
// and Drx403Enables tell what is offered, CheckTestCurrent returns a message or an empty text, and
// MakeStaticParams turns accepted choices into run parameters. No test here opens the device, so
// each result rests on the flags and choices alone. The settings member must stay declared before
// the device, which is constructed from it.
struct Instrument {
    KORASettings settings;
    KORADevice device{settings};
    // Sets the model flags as identification does for this version text.
    explicit Instrument(const std::string& model) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test. A
        // DRX model sets the KORA flag as well, which means m_isKORA alone does not tell the two
        // apart.
        const bool drx = model.rfind("DRX-", 0) == 0;
        device.m_isHPZ = model.rfind("HPZ", 0) == 0;
        device.m_isKORA = model.rfind("KORA", 0) == 0 || drx;
        device.m_isDRX = drx;
        device.m_isDRX20 = model == "DRX-20";
        device.m_isDRX203 = model == "DRX-203";
        // DRX-203 sets this flag together with its own, so a rule for it has to hold with both
        // set; the dialog checks below expect 20 A for it and not the 40 A of DRX-403.
        device.m_isDRX403 = model == "DRX-403" || model == "DRX-203";
        device.m_is40A = model == "KORA-40";
        // The conditions are tried from the top and the last value is the fallback: KORA-10 gives
        // 10, DRX-203 gives 20, and HPZ40P, KORA-40 and DRX-403 match nothing and get 40.
        device.m_maxCurrent = model == "HPZ10P" || model == "KORA-10"   ? 10
                              : model == "DRX-20" || model == "DRX-203" ? 20
                                                                        : 40;
    }
};
} // namespace

TEST(RunSetup, TestSelectOffersByInstrument) {
    const RunKindsAvailable none;
    // The temporary Instrument lives until the end of this statement, long enough for the call;
    // the rules are kept by value.
    const TestSelectRules hpz = TestSelectEnables(Instrument("HPZ10P").device, {}, none);
    EXPECT_FALSE(hpz.v3Shown || hpz.dynamicShown || hpz.demagnetiseShown || hpz.v1v2v3);
    EXPECT_TRUE(hpz.v1 && hpz.v1v2);
    // Shown and enabled are separate flags: the dynamic choice is visible on this model but stays
    // disabled until the available run kinds include it.
    const TestSelectRules kora = TestSelectEnables(Instrument("KORA-10").device, {}, none);
    EXPECT_TRUE(kora.v3Shown && kora.v1v2v3 && kora.dynamicShown);
    EXPECT_FALSE(kora.demagnetiseShown);
    EXPECT_FALSE(kora.dynamic); // not offered while that run does not exist
    EXPECT_TRUE(TestSelectEnables(Instrument("KORA-10").device, {}, {true, true}).dynamic);
    const TestSelectRules drx = TestSelectEnables(Instrument("DRX-403").device, {}, none);
    EXPECT_FALSE(drx.v3Shown || drx.v1v2v3 || drx.demagnetise);
    EXPECT_TRUE(drx.demagnetiseShown);
    TestSelectChoice regulator;
    regulator.testKind = kRegulatorResistance;
    TestSelectRules r = TestSelectEnables(Instrument("KORA-10").device, regulator, none);
    EXPECT_TRUE(r.steps && r.neutral && r.customLower);
    // Lower steps depend on a second choice: the regulator test enables the customLower box, and
    // only ticking it enables the separate step count.
    EXPECT_FALSE(r.lowerSteps);
    regulator.customLower = true;
    EXPECT_TRUE(TestSelectEnables(Instrument("KORA-10").device, regulator, none).lowerSteps);
}

TEST(RunSetup, CurrentChoicesByInstrument) {
    struct Case {
        const char* model;
        bool a1, a40, custom;
    } cases[] = {{"HPZ10P", false, false, false}, {"HPZ40P", false, true, false},
                 {"KORA-10", true, false, false}, {"KORA-40", true, true, false},
                 {"DRX-20", true, false, true},   {"DRX-403", true, true, true}};
    for (const Case& c : cases) {
        const TestCurrentRules r = TestCurrentEnables(Instrument(c.model).device, {}, false);
        // Three low currents are folded into one flag: a1 true needs all of them offered, while a1
        // false is met as soon as one is not.
        EXPECT_EQ(r.amps1 && r.amps5 && r.amps10, c.a1) << c.model;
        EXPECT_EQ(r.amps40, c.a40) << c.model;
        EXPECT_EQ(r.custom, c.custom) << c.model;
        EXPECT_FALSE(r.customEdit);
        EXPECT_FALSE(r.minutesInterval);
    }
    // Choice 4 is the custom current, which opens the amps field; the timed flag opens minutes and
    // interval. The last argument, now true, takes manualTimed away without closing those two
    // fields.
    TestCurrentChoice timedCustom;
    timedCustom.current = 4;
    timedCustom.timed = true;
    const TestCurrentRules r = TestCurrentEnables(Instrument("DRX-403").device, timedCustom, true);
    EXPECT_TRUE(r.customEdit && r.minutesInterval);
    EXPECT_FALSE(r.manualTimed);
}

TEST(RunSetup, CurrentDialogChecks) {
    struct Case {
        const char* model;
        int current, amps;
        bool timed;
        int minutes;
        const char* message;
    } cases[] = {
        {"DRX-20", 4, 25, false, 2, "DRX-20/DRX-203 is limited to 20 AMPs"},
        {"DRX-203", 4, 21, false, 2, "DRX-20/DRX-203 is limited to 20 AMPs"},
        {"DRX-20", 4, 20, false, 2, ""},
        {"DRX-403", 4, 40, false, 2, ""},
        {"DRX-403", 4, 41, false, 2, "Please enter an integer between 1 and 40."},
        {"KORA-10", 0, 1, true, 0, "Please enter a range from 1 to 90 minutes"},
        {"KORA-10", 0, 1, true, 91, "Please enter a range from 1 to 90 minutes"},
        {"KORA-10", 0, 1, true, 90, ""},
        {"KORA-10", 0, 1, false, 0, ""}, // manual: the minutes are not looked at
    };
    // The rows sit on both sides of each limit: 20 passes and 21 fails on a 20 A model, 40 passes
    // and 41 fails on DRX-403, 90 minutes pass and 91 fail. An empty message means the choices are
    // accepted.
    for (const Case& c : cases) {
        TestCurrentChoice choice;
        choice.current = c.current;
        choice.customAmps = c.amps;
        choice.timed = c.timed;
        choice.minutes = c.minutes;
        EXPECT_EQ(CheckTestCurrent(Instrument(c.model).device, choice), c.message)
            << c.model << " " << c.amps;
    }
}

TEST(RunSetup, Drx403ConnectionsOffered) {
    // A timed test makes Drx403SingleOnly return true, and that leaves just connection 0
    // selectable.
    const Drx403Rules timed = Drx403Enables({}, Drx403SingleOnly({.timed = true}), true);
    EXPECT_EQ(timed.connection, (std::array<bool, 6>{true, false, false, false, false, false}));
    const Drx403Rules manual = Drx403Enables({}, false, Drx403AllowAuto({}));
    EXPECT_EQ(manual.connection, (std::array<bool, 6>{true, true, true, true, true, true}));
    // Here the second argument stays false, so the loss of connections 4 and 5 comes from
    // Drx403AllowAuto alone, which turns them down for the regulator test.
    const Drx403Rules regulator =
        Drx403Enables({}, false, Drx403AllowAuto({.testKind = kRegulatorResistance}));
    EXPECT_EQ(regulator.connection, (std::array<bool, 6>{true, true, true, true, false, false}));
    EXPECT_TRUE(manual.tapList);
    EXPECT_FALSE(Drx403Enables({.connection = 1}, false, true).tapList);
}

TEST(RunSetup, ChoicesGiveTheRunParameters) {
    TestSelectChoice select;
    select.testKind = kRegulatorResistance;
    select.steps = 16;
    select.customLower = true;
    select.lowerSteps = 10;
    // This is an index into the offered neutral counts and not a count itself: choice 1 comes out
    // as 3 neutral positions below.
    select.neutralChoice = 1;
    TestCurrentChoice current;
    current.current = 2;
    StaticRunParams p = MakeStaticParams(Instrument("KORA-40").device, select, current, {});
    EXPECT_TRUE(p.ltcMode);
    EXPECT_EQ(p.raiseCount, 16);
    EXPECT_EQ(p.lowerCount, 10);
    EXPECT_EQ(p.neutralCount, 3);
    EXPECT_EQ(p.typeText, "V1 STATIC LTC");
    EXPECT_EQ(p.currentChoice, 2);

    // The choices are the same as before and only the model differs, so the -1 has to come from
    // the instrument.
    p = MakeStaticParams(Instrument("HPZ10P").device, select, current, {});
    EXPECT_EQ(p.currentChoice, -1); // automatic current: no current dialog

    // Clears the regulator choices, so that lowerCount must fall from 10 to 1 at the end; the
    // current choices are kept and extended.
    select = {};
    select.channels = 1;
    current.timed = true;
    current.minutes = 5;
    current.interval = 2;
    // tapPosition counts from 0 and tapNumber from 1, so position 4 becomes tap 5 with the text of
    // the fifth winding pair.
    p = MakeStaticParams(Instrument("DRX-403").device, select, current, {.connection = 0, .tapPosition = 4});
    EXPECT_EQ(p.tapNumber, 5);
    EXPECT_EQ(p.tapText, "H/X2 - H/X1");
    EXPECT_EQ(p.typeText, "H/X2 - H/X1"); // the tap text replaces "V1/V2"
    EXPECT_EQ(p.durationMin, 5);
    EXPECT_EQ(p.intervalChoice, 2);
    EXPECT_EQ(p.lowerCount, 1);
}
