// LoadFromImage for every family. The first byte chooses the family (KORA, DRX, DRX-403,
// HPZ S2, series-1 HPZ text) and the second the recording limit in seconds; the rest is the image.
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallSilentSink();
    if (size < 2) return 0;
    KORATest* test = &FreshRecord();
    switch (data[0] % 5) {
    case 1:
        test->m_isDRX = 1;
        break;
    case 2:
        test->m_isDRX = 1;
        test->m_isDRX403 = true;
        break;
    case 3:
        test->m_isHPZS2 = true;
        break;
    case 4:
        test->m_isTextTest = true;
        break;
    default:
        break;
    }
    test->m_recordSeconds = data[1] % 8;
    if (test->LoadFromImage(data + 2, size - 2)) ExerciseRecord(*test);
    return 0;
}
