/*
 * Carries settings between a KORASettings and a key/value store, putting a default in place of a
 * value it can't use on the way in. LoadSettings settles the install folder first, then a writable
 * base folder, and builds the later folder defaults from these, so its order matters. The graph
 * and analysis groups have load and save functions of their own, which LoadSettings and
 * SaveSettings call. Ranges are checked on reading and not on writing. A name must be spelled the
 * same in both directions, or a saved value is not found again.
 */
#include "SettingsIO.h"

#include "CodePage.h"
#include "Paths.h"

#include <cctype>
#include <cstdio>

const char* const kGraphSetNames[kNumGraphSets] = {
    "Main Graph (A)", "Overlay #1 (A)", "Overlay #2 (A)", "Main Graph (B)", "Overlay #1 (B)",
    "Overlay #2 (B)", "Main Graph (C)", "Overlay #1 (C)", "Overlay #2 (C)",
};
const char* const kGraphSeriesLabels[kNumGraphSeries] = {
    "R1", "R1S", "R2", "R2S", "R3", "R3S", "Motor Current", "Test Current",
};
// These become part of the stored names, so changing one cuts off the values already saved under
// it. The order must match kGraphSeriesLabels and the arrays of GraphSet, because the same series
// index serves them all.
const char* const kGraphSeriesKeys[kNumGraphSeries] = {
    "R1", "R1S", "R2", "R2S", "R3", "R3S", "MotorCurrent", "TestCurrent",
};

namespace {
// Describes one whole-number setting, so that a single loop can load them all. Both bounds are
// inclusive, and the pointer to member says which field of KORASettings takes the value.
struct IntSetting {
    const char* name;
    int KORASettings::*field;
    int defaultValue;
    int min;
    int max;
};

// In the order they are read; written in kIntWriteOrder.
constexpr IntSetting kIntSettings[] = {
    {"USBEnabled", &KORASettings::USBEnabled, 1, 0, 1},
    {"PrintPortrait", &KORASettings::PrintPortrait, 1, 0, 1},
    {"AutoExportExcel", &KORASettings::AutoExportExcel, 0, 0, 1},
    {"AutoExportXml", &KORASettings::AutoExportXml, 0, 0, 1},
    {"AutoExportPdf", &KORASettings::AutoExportPdf, 0, 0, 1},
    {"ComPort", &KORASettings::ComPort, 0, 0, 255},
    {"PrintInColor", &KORASettings::PrintInColor, 0, 0, 1},
    {"CyclesPerSecond", &KORASettings::CyclesPerSecond, 60, 1, 1000},
    {"DeviceAutoDetect", &KORASettings::DeviceAutoDetect, 1, 0, 1},
    {"DeviceSlowSerial", &KORASettings::DeviceSlowSerial, 0, 0, 1},
    {"ApplicationLook", &KORASettings::ApplicationLook, 215, 205, 219},
};
// Each name here must also stand in kIntSettings: SaveSettings uses the result of FindInt without
// testing it for null.
constexpr const char* kIntWriteOrder[] = {
    "AutoExportExcel", "AutoExportXml", "AutoExportPdf",   "USBEnabled",       "PrintPortrait",
    "ComPort",         "PrintInColor",  "CyclesPerSecond", "DeviceAutoDetect", "DeviceSlowSerial",
};

// Compares the text, not the pointers. The result points into the static table, so it stays valid
// for as long as the program runs.
const IntSetting* FindInt(const std::string& name) {
    for (const auto& s : kIntSettings)
        if (name == s.name) return &s;
    return nullptr;
}

// A value out of range gives the default and is not moved to the nearest bound: a stored
// CyclesPerSecond of 1001 loads as 60, not 1000. The default itself is not checked against the
// range.
int ReadInt(SettingsStore& store, const std::string& name, int defaultValue, int min, int max) {
    const auto value = store.readInt(name);
    if (!value || *value < min || *value > max) return defaultValue;
    return *value;
}

// An empty stored text counts as missing, so a setting saved empty comes back as its default at
// the next load.
std::string ReadString(SettingsStore& store, const std::string& name, const std::string& defaultValue) {
    const auto value = store.readString(name);
    return value && !value->empty() ? *value : defaultValue;
}
} // namespace

// Nothing is converted between types: a name holding an int reads as absent here, as the interface
// asks. Testing the alternative first keeps std::get from throwing.
std::optional<std::string> MemorySettingsStore::readString(const std::string& name) {
    const auto it = values.find(name);
    if (it == values.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

std::optional<int> MemorySettingsStore::readInt(const std::string& name) {
    const auto it = values.find(name);
    if (it == values.end() || !std::holds_alternative<int>(it->second)) return std::nullopt;
    return std::get<int>(it->second);
}

// Writes no leading zeros and no prefix, so 255 becomes "FF". Eight digits and the terminator are
// the most a 32-bit value needs, which fits the buffer.
std::string FormatColor(uint32_t color) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(color));
    return text;
}

// Ignores white space at both ends, but not between digits. The casts to unsigned char matter
// because the cctype functions are undefined for negative char values.
std::optional<uint32_t> ParseColor(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (begin == end) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        // Letters count from 10 in either case, so "1f" gives 1, then 1 * 16 + 15 = 31.
        const uint32_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value * 16 + digit;
        // Testing after each digit keeps the value within 24 bits before the next multiplication,
        // so it can't overflow 32 bits however long the text is. Leading zeros do no harm:
        // "00000000FF" still gives 255.
        if (value > 0xFFFFFF) return std::nullopt;
    }
    return value;
}

uint32_t GetColor(SettingsStore& store, const std::string& name, uint32_t defaultColor) {
    const auto text = store.readString(name);
    if (!text) return defaultColor;
    return ParseColor(*text).value_or(defaultColor);
}

void SetColor(SettingsStore& store, const std::string& name, uint32_t color) {
    store.writeString(name, FormatColor(color));
}

std::string IndexedName(const std::string& name, int index) {
    return name + "-" + std::to_string(index);
}

uint32_t GetIndexedColor(SettingsStore& store, const std::string& name, int index, uint32_t defaultColor) {
    return GetColor(store, IndexedName(name, index), defaultColor);
}

// Accepts only 0 and 1, as fits the shown switches of the graph series; any other stored number
// gives the default.
int GetIndexedInt(SettingsStore& store, const std::string& name, int index, int defaultValue) {
    return ReadInt(store, IndexedName(name, index), defaultValue, 0, 1);
}

void LoadSettings(SettingsStore& store, KORASettings& s, const std::string& programFolder,
                  const std::string& userDataFolder) {
    // Comes first because the writable base, the report tool's path and the logo's default are all
    // built on it.
    s.InstallDir = EnsureTrailingBackslash(ReadString(store, "InstallDir", programFolder));
    s.ReportToolPath = AppendPath(s.InstallDir, "tqReportExport");

    // Folders the program writes into belong beside the program only when the user may write
    // there (a copy run from its build or unpacked folder); an installed copy uses the data folder.
    const std::string writableBase = IsWritableFolder(s.InstallDir) ? s.InstallDir : userDataFolder;
    // Not read from the store: it is made anew at each load, so it follows the program when that
    // moves.
    s.TempFolder = AppendPath(writableBase, "Temp/");

    s.TestFolder = ReadString(store, "TestFolder", AppendPath(writableBase, "Tests"));
    s.TestPlanFolder = ReadString(store, "TestPlanFolder", AppendPath(writableBase, "TestPlans"));
    // Uses the plan folder just loaded, so a folder chosen by the user also moves the default
    // plan's path.
    s.TestPlanDefault = ReadString(store, "TestPlanDefault", AppendPath(s.TestPlanFolder, kDefaultPlanName));
    s.AutoExportFolder = ReadString(store, "AutoExportFolder", AppendPath(writableBase, "Export"));
    s.AppLogo = ReadString(store, "AppLogo", AppendPath(s.InstallDir, "report_logo.bmp"));
    s.WebAddress = ReadString(store, "WebAddress", KORASettings{}.WebAddress);

    for (const auto& setting : kIntSettings)
        s.*setting.field = ReadInt(store, setting.name, setting.defaultValue, setting.min, setting.max);

    LoadGraphSettings(store, s);
    LoadAnalysisSettings(store, s);

    // The instrument link's values on this platform, after everything else.
    s.ExtraSerialPorts = ReadString(store, "ExtraSerialPorts", "");
    s.UsbVendorId = ReadInt(store, "UsbVendorId", KORASettings{}.UsbVendorId, 0, 0xFFFF);
    // The upper bound leaves room for 14 more product numbers above the base within 16 bits: 65521
    // + 14 = 65535.
    s.UsbProductBase = ReadInt(store, "UsbProductBase", KORASettings{}.UsbProductBase, 0, 0xFFFF - 14);

    // A code page iconv no longer knows (or one that is not single-byte) gives the default.
    s.CodePage = ReadString(store, "CodePage", kDefaultCodePage);
    if (!CodePageProblem(s.CodePage).empty()) s.CodePage = kDefaultCodePage;
}

void LoadGraphSettings(SettingsStore& store, KORASettings& s) {
    // In a Windows colour value the low byte is red, so 255 is pure red and 0 is black.
    s.colorForeground = GetColor(store, "colorForeground", 255);
    s.colorBackground = GetColor(store, "colorBackground", 0);
    s.PlotDataPoints = ReadInt(store, "PlotDataPoints", 1, 0, 1);
    s.DontShowOverlayInfo = ReadInt(store, "DontShowOverlayInfo", 0, 0, 1);
    for (int set = 0; set < kNumGraphSets; ++set) {
        GraphSet& g = s.graphSets[set];
        for (int series = 0; series < kNumGraphSeries; ++series) {
            const std::string key = kGraphSeriesKeys[series];
            // For set 0 and the motor current this reads ColorMotorCurrent-0, and the next line
            // GraphMotorCurrent-0.
            g.color[series] = GetIndexedColor(store, "Color" + key, set, 255);
            g.shown[series] = GetIndexedInt(store, "Graph" + key, set, 1);
        }
    }
}

// Stores the folders as they stand, including those that came from defaults. From then on a load
// takes these paths from the store, even if the program folder or its write access has changed.
void SaveSettings(SettingsStore& store, const KORASettings& s) {
    store.writeString("TestFolder", s.TestFolder);
    store.writeString("TestPlanFolder", s.TestPlanFolder);
    store.writeString("TestPlanDefault", s.TestPlanDefault);
    store.writeString("AutoExportFolder", s.AutoExportFolder);
    store.writeString("AppLogo", s.AppLogo);
    store.writeString("WebAddress", s.WebAddress);
    for (const char* name : kIntWriteOrder)
        store.writeInt(name, s.*FindInt(name)->field);
    SaveGraphSettings(store, s);
    SaveAnalysisSettings(store, s);
    store.writeString("ExtraSerialPorts", s.ExtraSerialPorts);
    store.writeInt("UsbVendorId", s.UsbVendorId);
    store.writeInt("UsbProductBase", s.UsbProductBase);
    store.writeString("CodePage", s.CodePage);
}

void LoadAnalysisSettings(SettingsStore& store, KORASettings& s) {
    s.AnalysisPdfPage = ReadInt(store, "AnalysisPdfPage", 1, 0, 1);
    AnalysisLimits& limits = s.analysisLimits;
    // Starts from the defaults so that a value missing from the store doesn't keep what the
    // settings held before.
    limits = AnalysisLimits{};
    for (const AnalysisLimitSetting& setting : kAnalysisLimitSettings) {
        // Numbers are kept as text (a point whatever the locale), the switch as a number.
        std::optional<std::string> text = store.readString(setting.name);
        // The number is asked for only when there is no text; a stored 5 becomes "5" and takes the
        // same path through SetAnalysisLimit as the rest.
        if (const auto number = text ? std::nullopt : store.readInt(setting.name))
            text = std::to_string(*number);
        if (text) SetAnalysisLimit(limits, setting, *text); // unusable values keep the default
    }
    // Each limit may be usable alone and still clash with another. Both ends of the window are
    // reset together, as one default beside one stored value could clash again; the other limits
    // keep their loaded values.
    if (!AnalysisLimitsConsistent(limits)) {
        limits.transitionMinMs = AnalysisLimits{}.transitionMinMs;
        limits.transitionMaxMs = AnalysisLimits{}.transitionMaxMs;
    }
}

void SaveAnalysisSettings(SettingsStore& store, const KORASettings& s) {
    store.writeInt("AnalysisPdfPage", s.AnalysisPdfPage);
    for (const AnalysisLimitSetting& setting : kAnalysisLimitSettings) {
        // A setting with a flag member is a switch and is written as a number; the others go out
        // as text, which LoadAnalysisSettings tries first.
        if (setting.flag)
            store.writeInt(setting.name, s.analysisLimits.*setting.flag);
        else
            store.writeString(setting.name, AnalysisLimitText(s.analysisLimits, setting));
    }
}

// Builds the same names from the same tables as LoadGraphSettings. Colours go out as hexadecimal
// text and switches as numbers, matching the types read there.
void SaveGraphSettings(SettingsStore& store, const KORASettings& s) {
    SetColor(store, "colorForeground", s.colorForeground);
    SetColor(store, "colorBackground", s.colorBackground);
    store.writeInt("PlotDataPoints", s.PlotDataPoints);
    store.writeInt("DontShowOverlayInfo", s.DontShowOverlayInfo);
    for (int set = 0; set < kNumGraphSets; ++set) {
        const GraphSet& g = s.graphSets[set];
        for (int series = 0; series < kNumGraphSeries; ++series) {
            const std::string key = kGraphSeriesKeys[series];
            SetColor(store, IndexedName("Color" + key, set), g.color[series]);
            store.writeInt(IndexedName("Graph" + key, set), g.shown[series]);
        }
    }
}
