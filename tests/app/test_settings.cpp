/*
 * Checks the path helpers, the colour text conversion, the loading and saving of settings and the
 * renewal of a file's time. The settings tests fill a MemorySettingsStore, pass it to LoadSettings
 * with a program folder and a user data folder, and compare the resulting KORASettings. Whether
 * the install folder can be written to decides where the default work folders go, so a TempFolder
 * serves as a writable one and a path that does not exist as the opposite. The saving tests write
 * with SaveSettings, look at the raw entries and load them into a second object. The tests share
 * no state, and each builds its own store and folders.
 */
#include "Paths.h"
#include "SettingsIO.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
// Owns a fresh folder under /tmp and deletes it with its content at the end of the scope. It must
// not be copied, because each copy would delete the same folder.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kora-app-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    // The trailing separator lets the tests append a name directly, as in program.str() + "Tests".
    std::string str() const { return path.string() + "/"; }
};

// Gives "<absent>" for a missing name and also for a value that is not text, so a failed
// comparison shows readable output instead of throwing.
std::string Text(const MemorySettingsStore& store, const std::string& name) {
    const auto it = store.values.find(name);
    return it != store.values.end() && std::holds_alternative<std::string>(it->second)
               ? std::get<std::string>(it->second)
               : "<absent>";
}
} // namespace

// A separator is added only where the folder lacks one, so "/opt/kora" and "/opt/kora/" give the
// same result, and an empty part leaves the folder as it was.
TEST(PathHelpers, JoinAndSplitFollowTheSeparatorRules) {
    struct Case {
        const char* path;
        const char* part;
        const char* joined;
    } cases[] = {
        {"/opt/kora", "Tests", "/opt/kora/Tests"},
        {"/opt/kora/", "Tests", "/opt/kora/Tests"},
        {"/opt/kora/", "", "/opt/kora/"},
        {"/opt/kora/", "/data/tests", "/data/tests"}, // an absolute part replaces the folder
        {"/opt/kora", "Temp/", "/opt/kora/Temp/"},
        {"", "Tests", "Tests"}, // no folder: the part stays relative
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppendPath(c.path, c.part), c.joined) << c.path << " + " << c.part;

    // Even an empty text gets the separator and so becomes the root folder; a caller that means
    // "no folder" has to test for that first.
    EXPECT_EQ(EnsureTrailingBackslash(""), "/");
    EXPECT_EQ(EnsureTrailingBackslash("/a"), "/a/");
    EXPECT_EQ(EnsureTrailingBackslash("/a/"), "/a/");
    // The result runs up to and including the last separator. Text without a separator comes back
    // whole, as "kora-gui" does below.
    EXPECT_EQ(FolderOf("/opt/kora/kora-gui"), "/opt/kora/");
    EXPECT_EQ(FolderOf("/opt/kora/"), "/opt/kora/");
    EXPECT_EQ(FolderOf("kora-gui"), "kora-gui");
}

TEST(PathHelpers, ProgramFolderIsTheFolderOfThisProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // This ties the test to the name of its executable: if the target is renamed, test_app has to
    // change here too.
    EXPECT_TRUE(fs::exists(folder + "test_app"));
}

// Blanks around the digits are accepted, but a sign or one wrong digit rejects the whole text.
// "1000000" is 0x1000000, one more than the largest accepted value 0xFFFFFF.
TEST(ColorText, ReadsHexadecimalInEitherCaseAndRejectsTheRest) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"FF", 0xFF},          {"ff8000", 0xFF8000}, {"FF8000", 0xFF8000},
        {" 0 ", 0u},           {"", std::nullopt},   {"xyz", std::nullopt},
        {"12G", std::nullopt}, {"-1", std::nullopt}, {"1000000", std::nullopt}, // beyond a colour value
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseColor(c.text), c.value) << '"' << c.text << '"';
    // Output is upper case without leading zeros, so 255 gives "FF" and not "0000FF".
    EXPECT_EQ(FormatColor(255), "FF");
    EXPECT_EQ(FormatColor(0xff8000), "FF8000");
    EXPECT_EQ(FormatColor(0), "0");
}

// The program folder exists and is writable, so the work folders are placed beside the program and
// the user data path passed in does not appear in the results.
TEST(Settings, EmptyStoreGivesTheDefaultsBesideTheProgram) {
    TempFolder program;
    MemorySettingsStore store;
    KORASettings s;
    LoadSettings(store, s, program.str(), "/home/op/.local/share/Talvoric-inc/KORA/");

    EXPECT_EQ(s.InstallDir, program.str());
    EXPECT_EQ(s.TestFolder, program.str() + "Tests");
    EXPECT_EQ(s.TestPlanFolder, program.str() + "TestPlans");
    EXPECT_EQ(s.TestPlanDefault, program.str() + "TestPlans/default.set");
    EXPECT_EQ(s.AutoExportFolder, program.str() + "Export");
    EXPECT_EQ(s.AppLogo, program.str() + "report_logo.bmp");
    EXPECT_EQ(s.ReportToolPath, program.str() + "tqReportExport");
    // Unlike the other folders, the temporary folder carries a trailing separator.
    EXPECT_EQ(s.TempFolder, program.str() + "Temp/");
    EXPECT_EQ(s.USBEnabled, 1);
    EXPECT_EQ(s.ComPort, 0);
    EXPECT_EQ(s.DeviceAutoDetect, 1);
    EXPECT_EQ(s.CyclesPerSecond, 60);
    EXPECT_EQ(s.ApplicationLook, 215);
    EXPECT_EQ(s.colorForeground, 255u);
    EXPECT_EQ(s.colorBackground, 0u);
    EXPECT_EQ(s.PlotDataPoints, 1);
    EXPECT_EQ(s.CodePage, "WINDOWS-1252");
    // With nothing stored, each series of each graph set starts out shown and in colour 255.
    for (const GraphSet& g : s.graphSets) {
        for (int i = 0; i < kNumGraphSeries; ++i) {
            EXPECT_EQ(g.color[i], 255u);
            EXPECT_EQ(g.shown[i], 1);
        }
    }
}

TEST(Settings, AnInstalledCopyKeepsWritableFoldersInTheUserDataFolder) {
    MemorySettingsStore store;
    KORASettings s;
    const std::string data = "/home/op/.local/share/Talvoric-inc/KORA/";
    // This program folder does not exist and so cannot be written to, which moves the work folders
    // to the data folder.
    LoadSettings(store, s, "/nonexistent/kora/bin/", data);

    EXPECT_EQ(s.InstallDir, "/nonexistent/kora/bin/");
    EXPECT_EQ(s.TestFolder, data + "Tests");
    EXPECT_EQ(s.TestPlanDefault, data + "TestPlans/default.set");
    EXPECT_EQ(s.AutoExportFolder, data + "Export");
    EXPECT_EQ(s.TempFolder, data + "Temp/");
    // What the installation ships stays where it is installed.
    EXPECT_EQ(s.AppLogo, "/nonexistent/kora/bin/report_logo.bmp");
    EXPECT_EQ(s.ReportToolPath, "/nonexistent/kora/bin/tqReportExport");
}

TEST(Settings, StoredValuesAreUsedAndEmptyOrUnusableOnesGiveDefaults) {
    TempFolder program;
    MemorySettingsStore store;
    // The entries mix usable values with an empty text, a wrong type, numbers out of range and
    // unknown names. One bad entry must not keep the others from loading.
    store.values = {
        {"InstallDir", std::string("/srv/kora")}, // an installer's value, used with a trailing separator
        {"TestFolder", std::string("/data/tests")},
        {"TestPlanFolder", std::string("")},
        {"USBEnabled", 0},
        {"ComPort", 3},
        {"CyclesPerSecond", 50},
        {"DeviceAutoDetect", std::string("1")}, // wrong type
        {"AutoExportExcel", 7},                 // out of range
        {"ApplicationLook", 9999},
        {"colorForeground", std::string("ff8000")},
        {"colorBackground", std::string("not a colour")},
        {"ColorR2S-4", std::string("00FF00")},
        {"GraphR3-8", 0},
        {"GraphR1-0", 5},
        {"ColorR1-9", std::string("123")}, // no graph set 9: ignored
        {"SomethingElse", 42},
    };
    KORASettings s;
    LoadSettings(store, s, program.str(), "/unused/");

    EXPECT_EQ(s.InstallDir, "/srv/kora/");
    EXPECT_EQ(s.TestFolder, "/data/tests");
    EXPECT_EQ(s.TestPlanFolder, "/unused/TestPlans"); // the stored install folder is not writable here
    EXPECT_EQ(s.USBEnabled, 0);
    EXPECT_EQ(s.ComPort, 3);
    EXPECT_EQ(s.CyclesPerSecond, 50);
    EXPECT_EQ(s.DeviceAutoDetect, 1);
    // The stored 7 is neither 0 nor 1, so it is dropped for the default and not taken as "on".
    EXPECT_EQ(s.AutoExportExcel, 0);
    EXPECT_EQ(s.ApplicationLook, 215);
    EXPECT_EQ(s.colorForeground, 0xFF8000u);
    EXPECT_EQ(s.colorBackground, 0u);
    // The number after the hyphen is the index of the graph set, counted from 0, and the name
    // before it picks the series: "ColorR2S-4" lands in graphSets[4].color[3].
    EXPECT_EQ(s.graphSets[4].color[3], 0x00FF00u); // R2S is the fourth series
    EXPECT_EQ(s.graphSets[8].shown[4], 0);         // R3
    EXPECT_EQ(s.graphSets[0].shown[0], 1);

    // The code page of test texts: any single-byte one iconv knows; anything else the default.
    const std::pair<std::string, std::string> codePages[] = {
        {"KOI8-R", "KOI8-R"},       {"WINDOWS-1250", "WINDOWS-1250"},
        {"UTF-8", "WINDOWS-1252"},  {"NO-SUCH-PAGE", "WINDOWS-1252"},
        {"IBM037", "WINDOWS-1252"}, {"", "WINDOWS-1252"},
    };
    // The same object is loaded again and again, so a rejected page has to be replaced by the
    // default: UTF-8 follows WINDOWS-1250 and must not leave that page in place. UTF-8 uses
    // several bytes for one character, and IBM037 is an EBCDIC page whose letters do not have
    // their ASCII codes.
    for (const auto& [stored, used] : codePages) {
        store.values["CodePage"] = stored;
        LoadSettings(store, s, program.str(), "/unused/");
        EXPECT_EQ(s.CodePage, used) << stored;
    }
}

// The expected total comes to 177 entries. The 16 for each graph set are a colour and a shown flag
// for each of its eight series.
TEST(Settings, SaveWritesEveryValueUnderItsNameButNeverInstallDir) {
    TempFolder program;
    MemorySettingsStore store;
    store.values["InstallDir"] = std::string("/opt/kora/");
    KORASettings s;
    LoadSettings(store, s, program.str(), "/unused/");
    // The changed folder exists in memory only. The stored entry has to survive the save, and the
    // later load has to bring the old value back.
    s.InstallDir = "/somewhere/else/";
    s.colorForeground = 0xff8000;
    s.graphSets[4].color[3] = 0xabcdef;
    s.graphSets[8].color[7] = 0x123456;
    s.graphSets[8].shown[6] = 0;
    s.ComPort = 5;
    s.ExtraSerialPorts = "/dev/pts/3;/dev/ttyACM0";
    s.UsbVendorId = 0x04D8;
    s.WebAddress = "www.example.test";
    s.CodePage = "WINDOWS-1251";
    SaveSettings(store, s);

    EXPECT_EQ(Text(store, "InstallDir"), "/opt/kora/");
    EXPECT_EQ(Text(store, "colorForeground"), "FF8000");
    EXPECT_EQ(Text(store, "colorBackground"), "0");
    EXPECT_EQ(Text(store, "ColorR2S-4"), "ABCDEF");
    EXPECT_EQ(Text(store, "ColorTestCurrent-8"), "123456");
    // Shown flags are stored as numbers while colours are stored as text, so std::get<int> would
    // throw if the type changed.
    EXPECT_EQ(std::get<int>(store.values.at("GraphMotorCurrent-8")), 0);
    EXPECT_FALSE(store.values.count("ApplicationLook")); // stored when the style changes, not here
    EXPECT_EQ(Text(store, "CodePage"), "WINDOWS-1251");
    EXPECT_EQ(Text(store, "WebAddress"), "www.example.test");
    // 5 folders + the web address + 10 switches + 4 graph values + 9 sets x 16 + 3 link values +
    // 8 analysis values + the code page, and InstallDir
    EXPECT_EQ(store.values.size(), 5u + 1u + 10u + 4u + 9u * 16u + 3u + 8u + 1u + 1u);

    // A fresh object makes sure that the values checked come from the store and are not left over
    // from s.
    KORASettings back;
    LoadSettings(store, back, program.str(), "/unused/");
    EXPECT_EQ(back.InstallDir, "/opt/kora/");
    EXPECT_EQ(back.colorForeground, 0xFF8000u);
    EXPECT_EQ(back.graphSets[4].color[3], 0xABCDEFu);
    EXPECT_EQ(back.graphSets[8].color[7], 0x123456u);
    EXPECT_EQ(back.graphSets[8].shown[6], 0);
    EXPECT_EQ(back.ComPort, 5);
    EXPECT_EQ(back.ExtraSerialPorts, "/dev/pts/3;/dev/ttyACM0");
    EXPECT_EQ(back.UsbVendorId, 0x04D8);
    // This value was not changed before saving, so it must return as the default of a newly made
    // KORASettings.
    EXPECT_EQ(back.UsbProductBase, KORASettings{}.UsbProductBase);
    EXPECT_EQ(back.WebAddress, "www.example.test");
    EXPECT_EQ(back.CodePage, "WINDOWS-1251");
}

TEST(Settings, AnalysisLimitsReadBackAndFallBackToTheirDefaults) {
    TempFolder program;
    MemorySettingsStore store;
    // Limits are kept as text with a decimal point, but a plain number is accepted as well, so 40
    // reads as 40.
    store.values = {
        {"AnalysisTransitionMaxMs", std::string("150.5")},
        {"AnalysisRippleMaxPct", 40},                       // a number stored by another program
        {"AnalysisImbalanceMaxPct", std::string("1,5")},    // not a number with a point
        {"AnalysisStepDeviationMaxPct", std::string("-3")}, // out of range
        {"AnalysisOpenCircuitFails", 2},
        {"AnalysisPdfPage", 0},
    };
    KORASettings s;
    LoadSettings(store, s, program.str(), "/unused/");
    const AnalysisLimits defaults;
    EXPECT_EQ(s.analysisLimits.transitionMaxMs, 150.5);
    EXPECT_EQ(s.analysisLimits.rippleMaxPct, 40);
    EXPECT_EQ(s.analysisLimits.imbalanceMaxPct, defaults.imbalanceMaxPct);
    EXPECT_EQ(s.analysisLimits.stepDeviationMaxPct, defaults.stepDeviationMaxPct);
    // The stored 2 is outside the 0 and 1 of a switch, so the result is 1.
    EXPECT_EQ(s.analysisLimits.openCircuitFails, 1);
    EXPECT_EQ(s.AnalysisPdfPage, 0);

    s.analysisLimits.dropPct = 2.5;
    s.analysisLimits.transitionMinMs = 12;
    SaveSettings(store, s);
    // The number is written in its short form, "2.5", without filling zeros.
    EXPECT_EQ(Text(store, "AnalysisDropPct"), "2.5");
    EXPECT_EQ(Text(store, "AnalysisTransitionMaxMs"), "150.5");
    KORASettings back;
    LoadSettings(store, back, program.str(), "/unused/");
    EXPECT_EQ(back.analysisLimits.dropPct, 2.5);
    EXPECT_EQ(back.analysisLimits.transitionMinMs, 12);
    EXPECT_EQ(back.AnalysisPdfPage, 0);

    // A window whose lower limit lies above its upper one gives the default window.
    store.values["AnalysisTransitionMinMs"] = std::string("200");
    // The stored window is now 200 to 150.5. Both limits return to their defaults, although 150.5
    // alone was accepted before, because mixing one stored limit with one default could give
    // another impossible window.
    LoadSettings(store, back, program.str(), "/unused/");
    EXPECT_EQ(back.analysisLimits.transitionMinMs, defaults.transitionMinMs);
    EXPECT_EQ(back.analysisLimits.transitionMaxMs, defaults.transitionMaxMs);
}

TEST(TouchFile, RenewsTheModificationTimeAndKeepsTheContent) {
    TempFolder folder;
    const std::string path = folder.str() + "korareport.mrt";
    // The temporary stream closes at the end of this statement, so the content is written before
    // the time is set back; a later write would renew the time again.
    std::ofstream(path) << "<report/>";
    // Going back a whole day keeps the comparison independent of how finely the file system stores
    // times.
    const auto old = fs::last_write_time(path) - std::chrono::hours(24);
    fs::last_write_time(path, old);

    EXPECT_TRUE(TouchFile(path));
    EXPECT_GT(fs::last_write_time(path), old);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<report/>");

    // An empty file is checked separately because it has no byte that could be rewritten to renew
    // its time.
    const std::string empty = folder.str() + "empty";
    std::ofstream(empty).close();
    fs::last_write_time(empty, old);
    EXPECT_TRUE(TouchFile(empty));
    EXPECT_GT(fs::last_write_time(empty), old);

    // A missing file gives false and must not be created as a side effect.
    EXPECT_FALSE(TouchFile(folder.str() + "missing.mrt"));
    EXPECT_FALSE(fs::exists(folder.str() + "missing.mrt"));
}
