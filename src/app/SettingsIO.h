#pragma once
// Reading and writing KORASettings through a key/value store, without Qt. The desktop program
// gives a store over QSettings (group "Settings"); tests use MemorySettingsStore.
#include "Settings.h"

#include <map>
#include <optional>
#include <string>
#include <variant>

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // std::nullopt when the value is absent or can't be read as the asked type.
    virtual std::optional<std::string> readString(const std::string& name) = 0;
    virtual std::optional<int> readInt(const std::string& name) = 0;
    virtual void writeString(const std::string& name, const std::string& value) = 0;
    virtual void writeInt(const std::string& name, int value) = 0;
};

class MemorySettingsStore final : public SettingsStore {
public:
    using Value = std::variant<int, std::string>;
    std::map<std::string, Value> values;

    std::optional<std::string> readString(const std::string& name) override;
    std::optional<int> readInt(const std::string& name) override;
    void writeString(const std::string& name, const std::string& value) override { values[name] = value; }
    void writeInt(const std::string& name, int value) override { values[name] = value; }
};

// Names of the graph sets 0 to 8 as the setup dialog lists them ("Main Graph (A)" ...).
extern const char* const kGraphSetNames[kNumGraphSets];
// Series labels in GraphSet order: R1, R1S, R2, R2S, R3, R3S, Motor Current, Test Current.
extern const char* const kGraphSeriesLabels[kNumGraphSeries];
// Base names of the stored values in GraphSet order ("R1" gives ColorR1-%d and GraphR1-%d).
extern const char* const kGraphSeriesKeys[kNumGraphSeries];

constexpr const char* kDefaultPlanName = "default.set";
constexpr const char* kReportTemplateName = "korareport.mrt";

// Colours: Windows colour values stored as upper-case hexadecimal text ("%X"). Reading accepts
// either letter case; text that is not wholly hexadecimal or exceeds 24 bits gives std::nullopt.
std::string FormatColor(uint32_t color);
std::optional<uint32_t> ParseColor(const std::string& text);

uint32_t GetColor(SettingsStore& store, const std::string& name, uint32_t defaultColor);
void SetColor(SettingsStore& store, const std::string& name, uint32_t color);
// "%s-%d" names: GetIndexedColor(store, "ColorR2S", 4) reads ColorR2S-4.
std::string IndexedName(const std::string& name, int index);
uint32_t GetIndexedColor(SettingsStore& store, const std::string& name, int index,
                         uint32_t defaultColor = 255);
int GetIndexedInt(SettingsStore& store, const std::string& name, int index, int defaultValue = 1);

// Fills every stored setting (missing, empty or unusable values give the defaults) and the
// values made at start-up. programFolder is the folder of the program's own file; defaults that
// would lie in a folder the user can't write go under userDataFolder instead.
void LoadSettings(SettingsStore& store, KORASettings& settings, const std::string& programFolder,
                  const std::string& userDataFolder);
void LoadGraphSettings(SettingsStore& store, KORASettings& settings);
// Writes every stored setting except InstallDir, then the graph settings.
void SaveSettings(SettingsStore& store, const KORASettings& settings);
void SaveGraphSettings(SettingsStore& store, const KORASettings& settings);
// AnalysisPdfPage and the analysis limits (kAnalysisLimitSettings); a missing or unusable value
// gives its default, and a transition window whose minimum exceeds its maximum the default window.
void LoadAnalysisSettings(SettingsStore& store, KORASettings& settings);
void SaveAnalysisSettings(SettingsStore& store, const KORASettings& settings);
