// Writes the seed corpus of the fuzz harnesses, one folder per harness, from the fixture builders:
//   fuzz_seeds OUTDIR   ->  OUTDIR/load_file, OUTDIR/load_image, OUTDIR/report_text, OUTDIR/key_text
#include "Fixtures.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// The prefix bytes are the control bytes a harness strips from the front of its input before using
// the rest. With {0, 1} and a 400-byte image the result is 402 bytes, and the load_image harness
// reads family 0 and a limit of 1 second.
Bytes prefixed(std::initializer_list<uint8_t> prefix, const Bytes& body) {
    Bytes out(prefix);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Returns what follows the 256-byte header, so the image must be at least 256 bytes long; a
// shorter one would put the start iterator past the end.
Bytes samplesOf(const Bytes& image) {
    return Bytes(image.begin() + 256, image.end());
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    int count = 0;
    // The folder is created on each call because create_directories accepts one that already
    // exists. Names must differ within a harness folder, since the name alone makes the file path
    // there. The count is of calls.
    auto seed = [&](const char* harness, const std::string& name, const Bytes& bytes) {
        fs::create_directories(root / harness);
        fixtures::WriteFile((root / harness / name).string(), bytes);
        ++count;
    };
    using namespace fixtures;

    // Each fixture is built once and reused below, so the test-file, raw-file and bare-image seeds
    // carry the same records and differ only in their wrapping.
    const Bytes staticImage = SampleStaticImage(3);
    const Bytes dynamicImage = SampleDynamicImage(300);
    const Bytes drxImage = SampleDrxDynamicImage(100);
    const Bytes drx403Image = SampleDrx403Image(2);
    const Bytes hpzImage = SampleHpzImage(3);
    const Bytes logImage = SampleDryingLogImage(4);
    const std::string report = SampleReportText();
    const std::string keyText = SampleKeyText();

    // load_file: first byte 0 ".test", 1 ".tst-kora", 2 ".tst-hpz"; then the file.
    for (uint32_t version = 1; version <= 7; ++version)
        seed("load_file", "static-v" + std::to_string(version),
             prefixed({0}, TestFileBuilder(version).image(staticImage).comment("a\tb\t").bytes()));
    // The recording goes in twice: inside the whole image, and again without its header as the
    // separate samples of the test file.
    seed("load_file", "dynamic-v7",
         prefixed({0}, TestFileBuilder(7)
                           .image(dynamicImage)
                           .samples(samplesOf(dynamicImage))
                           .dataPoint({0.1, 5000, "dp", 10, 1})
                           .bytes()));
    // Same recording as the version 7 seed, but in version 5 and with zeros in the last two data
    // point fields.
    seed("load_file", "dynamic-v5",
         prefixed({0}, TestFileBuilder(5)
                           .image(dynamicImage)
                           .samples(samplesOf(dynamicImage))
                           .dataPoint({0.1, 5000, "dp", 0, 0})
                           .bytes()));
    seed("load_file", "drx-v7",
         prefixed({0}, TestFileBuilder(7).family(1).image(drxImage).samples(samplesOf(drxImage)).bytes()));
    seed("load_file", "drx403-v7", prefixed({0}, TestFileBuilder(7).family(2).image(drx403Image).bytes()));
    seed("load_file", "hpz-v7", prefixed({0}, TestFileBuilder(7).family(3).image(hpzImage).bytes()));
    seed("load_file", "log-v7", prefixed({0}, TestFileBuilder(7).image(logImage).bytes()));
    seed("load_file", "keytext-v7", prefixed({0}, TestFileBuilder(7).text(keyText).comment("c").bytes()));
    seed("load_file", "report-v7", prefixed({0}, TestFileBuilder(7).text(report).bytes()));
    seed("load_file", "fullform-text-v7",
         prefixed({0},
                  TestFileBuilder(7).instrumentText(report, "COMPANY=X\nSN=1\n").image(staticImage).bytes()));
    // A raw image behind the ".tst-kora" name; the next three raw seeds use prefix 0, so the
    // loader also meets raw images under the ".test" name.
    seed("load_file", "raw-kora", prefixed({1}, RawImageFile("KORA", staticImage)));
    seed("load_file", "raw-kora-dynamic", prefixed({0}, RawImageFile("KORA", dynamicImage)));
    seed("load_file", "raw-drx", prefixed({0}, RawImageFile("DRX ", drxImage)));
    seed("load_file", "raw-drx403", prefixed({0}, RawImageFile("DRX-", drx403Image)));
    seed("load_file", "raw-hpz", prefixed({2}, RawImageFile("HPZ-10P S2", hpzImage)));
    // Prefix 1 matters here: the harness names the input "fuzz.tst-kora", and the extension
    // decides whether plain text is considered.
    seed("load_file", "text-tst-kora", prefixed({1}, bytesOf(report)));

    // load_image: first byte the family (0 KORA, 1 DRX, 2 DRX-403, 3 HPZ S2, 4 series-1 HPZ
    // text), second the recording limit; then the image.
    seed("load_image", "kora-static", prefixed({0, 0}, staticImage));
    // The second byte gives a recording limit of 1 second (1 % 8); the other load_image seeds
    // leave it at 0.
    seed("load_image", "kora-dynamic", prefixed({0, 1}, dynamicImage));
    seed("load_image", "kora-log", prefixed({0, 0}, logImage));
    seed("load_image", "drx-dynamic", prefixed({1, 0}, drxImage));
    // Built in place because the shared DRX image is a dynamic one; this gives family 1 a static
    // record with a single reading.
    seed("load_image", "drx-static",
         prefixed({1, 0}, ImageBuilder(Family::Drx).type(2).reading({1, 100, 200, 0}).bytes()));
    seed("load_image", "drx403", prefixed({2, 0}, drx403Image));
    seed("load_image", "hpz", prefixed({3, 0}, hpzImage));
    seed("load_image", "hpz1-text", prefixed({4, 0}, bytesOf(keyText)));

    seed("report_text", "static", bytesOf(report));
    // The std::string of 80 dashes makes the joins string additions; the pieces on either side of
    // it are joined as literals. Three reading lines follow, one for each of the three phases
    // named by NUM_PHASE.
    seed("report_text", "drx403",
         bytesOf("HPZ TEST RESULTS FOR SERIES(2) DEVICE\r\n    ISDRX403: 1\r\n    NUM_PHASE: 3\r\n"
                 "    DRX403_FILETESTTYPE: 41\r\n" +
                 std::string(80, '-') +
                 "\r\n\r\n"
                 "1 A R1 =3 u-Ohm\r\n2 B R1 =4 u-Ohm\r\n3 C R1 =5 u-Ohm\r\n"));
    // No prefix here: the key_text harness hands its whole input to ParseKeyText, so a control
    // byte would become part of the text.
    seed("key_text", "hpz1", bytesOf(keyText));

    std::printf("%d seeds written to %s\n", count, root.c_str());
    return 0;
}
