// Draws the wait dialogs' animation (progress.gif) at build time: a ring of twelve dots whose
// bright head runs round, as an animated GIF that loops for ever. Qt reads GIFs but does not write
// them, so the file is encoded here (GIF89a, LZW), then read back to check it.
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kSize = 48;
// One frame per dot: the head moves on by one dot each frame, so after 12 frames of 80 ms, 0.96 s,
// it is back where it began and the loop shows no jump.
constexpr int kFrames = 12;
constexpr int kDelayCs = 8;     // hundredths of a second per frame
// Bits of a colour index. The LZW codes follow from it: 0 to 15 are single pixels, 16 is clear, 17
// is end and 18 is the first free code. Palette() has its size of 16 written out, so the two must
// change together.
constexpr int kMinCodeSize = 4; // 16 palette entries

// Collects the file in memory. Its methods only append to out, so the calls in main() must come in
// the order of the format.
class GifWriter {
public:
    std::vector<uint8_t> out;

    void bytes(const char* text) {
        while (*text)
            out.push_back(uint8_t(*text++));
    }
    void u8(int v) { out.push_back(uint8_t(v)); }
    // Low byte first, as GIF wants it: 48 becomes the bytes 48, 0.
    void u16(int v) {
        u8(v & 0xff);
        u8((v >> 8) & 0xff);
    }

    // LZW with variable code width, split into sub-blocks of at most 255 bytes.
    void image(const std::vector<uint8_t>& pixels) {
        const int clearCode = 1 << kMinCodeSize, endCode = clearCode + 1;
        std::vector<uint8_t> data;
        uint32_t bitBuffer = 0;
        int bitCount = 0, codeSize = kMinCodeSize + 1, next = endCode + 1;
        // Codes enter above the bits still waiting, and whole bytes leave at once. At most 7 bits
        // wait, so a 12-bit code makes 19, which fits the buffer.
        auto putCode = [&](int code) {
            bitBuffer |= uint32_t(code) << bitCount;
            bitCount += codeSize;
            while (bitCount >= 8) {
                data.push_back(uint8_t(bitBuffer & 0xff));
                bitBuffer >>= 8;
                bitCount -= 8;
            }
        };
        // Maps a known run plus one more pixel to the code of the longer run. Single pixels need
        // no entry, being their own codes.
        std::unordered_map<uint32_t, int> table;
        putCode(clearCode);
        // Needs at least one pixel, and values below 16, since 16 and 17 are control codes.
        int prefix = pixels[0];
        for (std::size_t i = 1; i < pixels.size(); ++i) {
            // Three pixels of 0 show the steps: the pair 0, 0 is new, so code 0 goes out and the
            // pair becomes 18; the third pixel then completes that pair, and 18 goes out at the
            // end.
            const uint32_t key = uint32_t(prefix) << 8 | pixels[i];
            if (auto it = table.find(key); it != table.end()) {
                prefix = it->second;
                continue;
            }
            putCode(prefix);
            if (next < 4096) {
                // A decoder adds its entries one code later than this loop, so the width grows
                // when code 32 is given out, not after 31. The next code written is the first with
                // 6 bits.
                if (next == (1 << codeSize)) ++codeSize;
                table.emplace(key, next++);
            } else {
                // GIF codes end at 12 bits. The clear code still goes out in the old width; only
                // after it do both sides restart with 5 bits and an empty table.
                putCode(clearCode);
                table.clear();
                codeSize = kMinCodeSize + 1;
                next = endCode + 1;
            }
            prefix = pixels[i];
        }
        putCode(prefix);
        putCode(endCode);
        // The last bits are padded with zeros to a full byte.
        if (bitCount > 0) data.push_back(uint8_t(bitBuffer & 0xff));

        u8(kMinCodeSize);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            u8(int(n));
            out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        // An empty sub-block ends the image data.
        u8(0);
    }
};

// Palette: 0 transparent, 1..12 the dots from faint to bright, the rest unused.
std::vector<QRgb> Palette() {
    std::vector<QRgb> colours(16, qRgb(0, 0, 0));
    const QColor faint(0xc8, 0xd0, 0xda), bright(0x1f, 0x3a, 0x5f);
    for (int i = 1; i <= kFrames; ++i) {
        // Runs from 0 at entry 1 to 1 at entry 12, so red goes from 200 down to 31.
        const double t = (i - 1) / double(kFrames - 1);
        colours[std::size_t(i)] = qRgb(int(faint.red() + (bright.red() - faint.red()) * t),
                                       int(faint.green() + (bright.green() - faint.green()) * t),
                                       int(faint.blue() + (bright.blue() - faint.blue()) * t));
    }
    colours[13] = qRgb(0xe0, 0x8a, 0x1e); // amber head
    return colours;
}

std::vector<uint8_t> Frame(int frame, const std::vector<QRgb>& palette) {
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    for (int dot = 0; dot < kFrames; ++dot) {
        // The head is at the frame's place; the dots behind it fade.
        const int age = (frame - dot + kFrames) % kFrames;
        // In frame 0, dot 0 is the head (13), dot 11 has age 1 and gets 11, and dot 1 has age 11
        // and gets 1, the faintest.
        const int index = age == 0 ? 13 : kFrames - age;
        // The quarter turn back puts dot 0 at the top; y grows downwards, so the ring runs
        // clockwise.
        const double angle = dot * 2 * M_PI / kFrames - M_PI / 2;
        const double radius = age == 0 ? 5.0 : 4.0;
        p.setBrush(QColor(palette[std::size_t(index)]));
        p.drawEllipse(QPointF(kSize / 2 + 17 * std::cos(angle), kSize / 2 + 17 * std::sin(angle)), radius,
                      radius);
    }
    p.end();
    std::vector<uint8_t> pixels(std::size_t(kSize * kSize), 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) < 128) continue;
            int best = 1;
            long bestDistance = -1;
            // Takes the nearest dot colour by squared RGB distance. Entry 0 is left out because it
            // would make a hole in the dot.
            for (int i = 1; i < 14; ++i) {
                const QRgb q = palette[std::size_t(i)];
                const long d = long(qRed(c) - qRed(q)) * (qRed(c) - qRed(q)) +
                               long(qGreen(c) - qGreen(q)) * (qGreen(c) - qGreen(q)) +
                               long(qBlue(c) - qBlue(q)) * (qBlue(c) - qBlue(q));
                if (bestDistance < 0 || d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            pixels[std::size_t(y * kSize + x)] = uint8_t(best);
        }
    return pixels;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_progress OUT.gif\n");
        return 2;
    }
    // Must be set before the application object is built, which is when Qt picks its platform; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const std::vector<QRgb> palette = Palette();
    GifWriter gif;
    gif.bytes("GIF89a");
    gif.u16(kSize);
    gif.u16(kSize);
    gif.u8(0x80 | ((kMinCodeSize - 1) << 4) | (kMinCodeSize - 1)); // global table of 16 colours
    gif.u8(0);                                                     // background index
    gif.u8(0);                                                     // no aspect ratio
    for (QRgb c : palette) {
        gif.u8(qRed(c));
        gif.u8(qGreen(c));
        gif.u8(qBlue(c));
    }
    // Loop for ever.
    gif.u8(0x21);
    gif.u8(0xff);
    gif.u8(11);
    gif.bytes("NETSCAPE2.0");
    gif.u8(3);
    gif.u8(1);
    gif.u16(0);
    gif.u8(0);
    for (int frame = 0; frame < kFrames; ++frame) {
        // Graphic control: restore to background after the frame, index 0 transparent.
        gif.u8(0x21);
        gif.u8(0xf9);
        gif.u8(4);
        // Disposal 2 matters because the head is larger than the other dots: without it, a rim of
        // amber would stay around the place it has left.
        gif.u8((2 << 2) | 1);
        gif.u16(kDelayCs);
        gif.u8(0);
        gif.u8(0);
        // Image descriptor: the whole canvas, no local colour table.
        gif.u8(0x2c);
        gif.u16(0);
        gif.u16(0);
        gif.u16(kSize);
        gif.u16(kSize);
        gif.u8(0);
        gif.image(Frame(frame, palette));
    }
    gif.u8(0x3b);

    FILE* file = std::fopen(argv[1], "wb");
    // Buffered bytes may reach the disk only in fclose, so its result counts as well.
    if (!file || std::fwrite(gif.out.data(), 1, gif.out.size(), file) != gif.out.size() ||
        std::fclose(file)) {
        std::fprintf(stderr, "make_progress: cannot write %s\n", argv[1]);
        return 1;
    }

    // Read back: every frame must decode to the picture drawn.
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    for (int frame = 0; frame < kFrames; ++frame) {
        const QImage back = reader.read();
        const std::vector<uint8_t> expected = Frame(frame, palette);
        bool same = back.size() == QSize(kSize, kSize);
        for (int i = 0; same && i < kSize * kSize; ++i) {
            const QRgb c = back.pixel(i % kSize, i / kSize);
            // Transparent pixels are compared by alpha alone, as their colour has no meaning; the
            // others by colour with alpha forced to opaque.
            same = expected[std::size_t(i)] == 0
                       ? qAlpha(c) == 0
                       : (c | 0xff000000u) == (palette[expected[std::size_t(i)]] | 0xff000000u);
        }
        if (!same) {
            std::fprintf(stderr, "make_progress: frame %d of %s does not read back\n", frame, argv[1]);
            return 1;
        }
    }
    return 0;
}
