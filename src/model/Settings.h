#pragma once
// The program's settings as plain data, read by every layer. The desktop program fills and
// stores them through QSettings ("Talvoric-inc"/"KORA", group "Settings"); the command line
// reads the same store. Colours are Windows colour values (red in the low byte).
#include "AnalysisLimits.h"

#include <array>
#include <cstdint>
#include <string>

constexpr int kNumGraphSets = 9;
constexpr int kNumGraphSeries = 8; // R1, R1S, R2, R2S, R3, R3S, MotorCurrent, TestCurrent

struct GraphSet {
    std::array<uint32_t, kNumGraphSeries> color{255, 255, 255, 255, 255, 255, 255, 255};
    std::array<int, kNumGraphSeries> shown{1, 1, 1, 1, 1, 1, 1, 1};
};

struct KORASettings {
    // general
    std::string InstallDir; // never written back
    std::string TestFolder;
    std::string TestPlanFolder;
    std::string TestPlanDefault;
    int USBEnabled = 1;
    int PrintPortrait = 1;
    int AutoExportExcel = 0;
    int AutoExportXml = 0;
    int AutoExportPdf = 0;
    std::string AutoExportFolder;
    std::string AppLogo;
    std::string WebAddress = "www.talvoric.com"; // the maker's address in the graph page's footer
    int ComPort = 0;
    int PrintInColor = 0;
    int CyclesPerSecond = 60;
    int DeviceAutoDetect = 1;
    int DeviceSlowSerial = 0;
    int ApplicationLook = 215;
    // instrument link on this platform
    std::string ExtraSerialPorts; // device paths listed after the machine's serial ports, ';'-separated
    int UsbVendorId = 0x1209;     // USB vendor number of the instruments
    int UsbProductBase = 0xB710;  // first of the 15 product numbers of the instruments
    // single-byte code page of the texts of tests (iconv name), converted to UTF-8 for exports
    std::string CodePage = "WINDOWS-1252";

    // made at start-up, not stored
    std::string ReportToolPath;
    std::string TempFolder;
    std::string AppVersion = "2.21";

    // graph settings
    uint32_t colorForeground = 255;
    uint32_t colorBackground = 0;
    int PlotDataPoints = 1;
    int DontShowOverlayInfo = 0;
    std::array<GraphSet, kNumGraphSets> graphSets{};

    // automatic analysis of recordings and tap-changer tests
    AnalysisLimits analysisLimits;
    int AnalysisPdfPage = 1; // the exported PDF gets the analysis page after the graph page
};
