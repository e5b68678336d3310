// The demonstration's graph colours: the lines scripts/demo-colours.sh adds to the settings file,
// read back the way the desktop program reads its settings.
#include "Fixtures.h"
#include "QtSettingsStore.h"
#include "SettingsIO.h"

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {
enum { kR1, kR1S, kR2, kR2S, kR3, kR3S, kMotor, kCurrent };

std::string scriptOutput(int* exitCode) {
    const fixtures::CommandResult c =
        fixtures::RunCommand("bash '" KORA_SOURCE_DIR "/scripts/demo-colours.sh'");
    *exitCode = c.exitCode;
    return c.output;
}

int red(uint32_t c) {
    return int(c & 0xFF);
}
int green(uint32_t c) {
    return int((c >> 8) & 0xFF);
}
int blue(uint32_t c) {
    return int((c >> 16) & 0xFF);
}
} // namespace

TEST(DemoColours, SeededSettingsGiveEveryGraphSeriesALegibleColourOfItsOwn) {
    int code = -1;
    const std::string lines = scriptOutput(&code);
    ASSERT_EQ(code, 0);

    // Each value in the stored form: upper-case hexadecimal as "%X" writes it.
    std::istringstream in(lines);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        const auto value = ParseColor(line.substr(eq + 1));
        ASSERT_TRUE(value) << line;
        EXPECT_EQ(FormatColor(*value), line.substr(eq + 1)) << line;
        ++count;
    }
    EXPECT_EQ(count, 1 + kNumGraphSets * kNumGraphSeries);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("KORA.conf"));
    std::ofstream(path.toStdString()) << "[Settings]\nTestFolder=/tmp\n" << lines;
    QSettings ini(path, QSettings::IniFormat);
    QtSettingsStore store(ini, QStringLiteral("Settings"));
    KORASettings s;
    LoadGraphSettings(store, s);

    EXPECT_EQ(s.colorForeground, 0xC8C8C8u) << "light grey";
    EXPECT_EQ(s.colorBackground, 0u) << "the background stays black";
    for (int set = 0; set < kNumGraphSets; ++set)
        for (int k = 0; k < kNumGraphSeries; ++k) {
            const uint32_t c = s.graphSets[std::size_t(set)].color[std::size_t(k)];
            // Read under its name (not left at the default red), and bright enough on black.
            EXPECT_NE(c, 255u) << "set " << set << " series " << k;
            EXPECT_GE(std::max({red(c), green(c), blue(c)}), 150) << "set " << set << " series " << k;
        }

    auto colour = [&](int set, int k) { return s.graphSets[std::size_t(set)].color[std::size_t(k)]; };
    auto distinct = [](std::initializer_list<uint32_t> colours) {
        return std::set<uint32_t>(colours).size() == colours.size();
    };
    // The main test's quantities, the three tests' R1 and R2 and the main test's phases.
    EXPECT_TRUE(
        distinct({colour(0, kR1), colour(0, kR2), colour(0, kR3), colour(0, kMotor), colour(0, kCurrent)}));
    EXPECT_TRUE(distinct(
        {colour(0, kR1), colour(1, kR1), colour(2, kR1), colour(0, kR2), colour(1, kR2), colour(2, kR2)}));
    EXPECT_TRUE(distinct({colour(0, kCurrent), colour(1, kCurrent), colour(2, kCurrent), colour(0, kR1),
                          colour(1, kR1), colour(2, kR1)}));
    for (int test = 0; test < 3; ++test)
        for (int k : {kR1, kR2, kR3})
            EXPECT_TRUE(distinct({colour(test, k), colour(test + 3, k), colour(test + 6, k)}))
                << "test " << test << " series " << k;
    // A corrected series is its measured one made lighter: no component darker, one brighter.
    for (int set = 0; set < kNumGraphSets; ++set)
        for (int k : {kR1, kR2, kR3}) {
            const uint32_t base = colour(set, k), corrected = colour(set, k + 1);
            EXPECT_TRUE(red(corrected) >= red(base) && green(corrected) >= green(base) &&
                        blue(corrected) >= blue(base) && corrected != base)
                << "set " << set << " series " << k;
        }
}
