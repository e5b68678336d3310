// The test file loader on any bytes, in memory (the file reader feeds the same loader; one test
// goes through a real file). The first byte chooses the file name's extension, which decides
// whether a text file is considered; the rest is the file. A record that loads is also saved and
// its bytes loaded again.
#include "FuzzCommon.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"fuzz.test", "fuzz.tst-kora", "fuzz.tst-hpz"};
    InstallSilentSink();
    if (size < 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    KORATest* test = &FreshRecord(0);
    if (test->LoadFromBytes(bytes, kNames[data[0] % 3])) {
        ExerciseRecord(*test);
        static std::vector<uint8_t> saved;
        if (test->SaveToBytes(saved)) {
            KORATest* back = &FreshRecord(1);
            if (back->LoadFromBytes(
                    std::string_view(reinterpret_cast<const char*>(saved.data()), saved.size()), "copy.test"))
                ExerciseRecord(*back);
        }
    }
    return 0;
}
