// ParseKeyText on any bytes, then what saving and showing the test does with it.
#include "FuzzCommon.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallSilentSink();
    KORATest* test = &FreshRecord();
    test->ParseKeyText(std::string(reinterpret_cast<const char*>(data), size));
    ExerciseRecord(*test);
    test->m_serialNumber = "S";
    test->PatchHeaderText();
    return 0;
}
