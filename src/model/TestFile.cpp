// Test files on disk: the program's test data file ("TTQT"), raw image files and report-text
// files. Every length and offset recorded in a file is limited to the bytes the file holds.
#include "ByteIO.h"
#include "HeaderFields.h"
#include "KORATest.h"
#include "Messages.h"
#include "OutputFile.h"
#include "ReportText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// The bytes of a test file, read at offsets; bytes past the end read as zeros. The loader reads
// through this interface, so a file on disk and bytes in memory load the same way.
class TestFileSource {
public:
    virtual ~TestFileSource() = default;
    virtual uint64_t size() const = 0;
    virtual void readAt(uint64_t offset, void* dst, std::size_t count) = 0;

    // Bytes left from `offset` to the end.
    uint64_t left(uint64_t offset) const { return offset < size() ? size() - offset : 0; }

    // Sequential reading from `pos`.
    uint64_t pos = 0;
    uint32_t u32() {
        uint8_t b[4];
        readAt(pos, b, 4);
        pos += 4;
        return ByteReader(b, 4).le32(0);
    }
    double f64() {
        uint8_t b[8];
        readAt(pos, b, 8);
        pos += 8;
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | b[i];
        return std::bit_cast<double>(bits);
    }
    // A text block of `length` bytes, cut to what the source holds. A block above the text limit
    // belongs to no test: the load is refused.
    std::string block(uint64_t length) {
        const uint64_t have = std::min(length, left(pos));
        if (have > kMaxTestTextSize) throw BlockTooLarge{};
        std::string out(std::size_t(have), '\0');
        readAt(pos, out.data(), out.size());
        pos += out.size();
        return out;
    }
    std::string blockAt(uint64_t offset, uint64_t length) {
        pos = offset;
        return block(length);
    }

    struct BlockTooLarge {};
};

namespace {
constexpr char kMagic[4] = {'T', 'T', 'Q', 'T'};
constexpr uint32_t kFileVersion = 7;
constexpr std::size_t kFileHeaderSize = 40;
constexpr uint64_t kRawImageOffset = 256;
constexpr uint64_t kRawSampleOffset = 512;
constexpr uint64_t kOldSampleOffset = 256;

class MemorySource final : public TestFileSource {
public:
    explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
    uint64_t size() const override { return m_bytes.size(); }
    void readAt(uint64_t offset, void* dst, std::size_t count) override {
        auto* out = static_cast<uint8_t*>(dst);
        std::size_t done = 0;
        if (offset < m_bytes.size()) {
            done = std::min<std::size_t>(count, m_bytes.size() - std::size_t(offset));
            std::memcpy(out, m_bytes.data() + offset, done);
        }
        if (done < count) std::memset(out + done, 0, count - done);
    }

private:
    std::string_view m_bytes;
};

// A file on disk. The first part of the file is cached, so the many small header reads cost no
// system calls.
class FileSource final : public TestFileSource {
public:
    explicit FileSource(const std::string& path) {
        // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are read.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) {
            m_errno = errno;
            return;
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_errno = 0;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_size = uint64_t(st.st_size);
        m_head.resize(std::min<uint64_t>(m_size, kHeadSize));
        m_head.resize(preadFull(0, m_head.data(), m_head.size()));
    }
    ~FileSource() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool ok() const { return m_fd >= 0; }
    // Why it could not be opened: the errno of the open, or 0 for something that is not a file.
    int openError() const { return m_errno; }
    uint64_t size() const override { return m_size; }

    void readAt(uint64_t offset, void* dst, std::size_t count) override {
        auto* out = static_cast<uint8_t*>(dst);
        std::size_t done = 0;
        if (offset < m_head.size()) {
            done = std::min<std::size_t>(count, m_head.size() - offset);
            std::memcpy(out, m_head.data() + offset, done);
        }
        if (done < count && offset + done < m_size)
            done += preadFull(offset + done, out + done, count - done);
        if (done < count) std::memset(out + done, 0, count - done);
    }

private:
    static constexpr std::size_t kHeadSize = 64 * 1024;

    std::size_t preadFull(uint64_t offset, uint8_t* dst, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(m_fd, dst + done, count - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        return done;
    }

    int m_fd = -1;
    int m_errno = 0;
    uint64_t m_size = 0;
    std::vector<uint8_t> m_head;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

void setFileName(KORATest& t, const std::string& path) {
    t.m_filePath = path;
    const std::size_t slash = path.rfind('/');
    t.m_fileName = slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

int KORATest::ReadTextFile(const std::string& path) {
    m_isTextTest = true;
    m_hasInstrumentText = true;
    m_instrumentText.clear();
    FileSource file(path);
    if (!file.ok() || file.size() > kMaxTestTextSize) return 0;
    return ParseReportText(file.block(file.size()));
}

namespace {
// Bytes of the image kept in a file: the header area at least, the image buffer at most.
std::size_t imageAreaSize(uint64_t available) {
    return std::size_t(std::clamp<uint64_t>(available, kImageHeaderArea, kImageSize));
}
} // namespace

bool KORATest::LoadFromFile(const std::string& path) {
    Reset();
    setFileName(*this, path);
    m_loadFailure = LoadFailure::None;
    m_loadErrno = 0;
    FileSource file(path);
    if (!file.ok()) {
        m_loadErrno = file.openError();
        m_loadFailure = m_loadErrno ? LoadFailure::CannotOpen : LoadFailure::NotAFile;
        return false;
    }
    return loadGuarded(file);
}

bool KORATest::LoadFromBytes(std::string_view bytes, const std::string& path) {
    Reset();
    setFileName(*this, path);
    m_loadFailure = LoadFailure::None;
    m_loadErrno = 0;
    MemorySource source(bytes);
    return loadGuarded(source);
}

bool KORATest::loadGuarded(TestFileSource& source) {
    auto refuse = [&](LoadFailure why) {
        const std::string path = m_filePath;
        Reset();
        setFileName(*this, path);
        m_loadFailure = why;
        return false;
    };
    try {
        if (loadSource(source)) return true;
        return refuse(m_loadFailure == LoadFailure::None ? LoadFailure::NotRecognised : m_loadFailure);
    } catch (const TestFileSource::BlockTooLarge&) {
        return refuse(LoadFailure::TooLarge);
    } catch (const std::bad_alloc&) {
        refuse(LoadFailure::OutOfMemory);
        Messages().message(kOutOfMemoryMessage);
        return false;
    }
}

bool KORATest::loadSource(TestFileSource& file) {
    auto isImagePrefix = [](const char* b) {
        return !std::memcmp(b, "HPZ-", 4) || !std::memcmp(b, "KORA", 4) || !std::memcmp(b, "DRX-", 4);
    };
    char first[12];
    file.readAt(0, first, sizeof first);
    const std::string name = lower(m_fileName);
    if (name.find(".tst-hpz") != std::string::npos || name.find(".tst-kora") != std::string::npos) {
        if (!isImagePrefix(first) && std::memcmp(first, kMagic, 4)) {
            // A text file: the whole file is the instrument's report text.
            m_isTextTest = true;
            m_hasInstrumentText = true;
            m_instrumentText.clear();
            if (file.size() > kMaxTestTextSize) {
                m_loadFailure = LoadFailure::TooLarge;
                return false;
            }
            if (!ParseReportText(file.blockAt(0, file.size()))) return false;
            ComputeRanges();
            return true;
        }
    }

    const bool dataFile = !std::memcmp(first, kMagic, 4);
    if (!dataFile) {
        if (!std::memcmp(first, "DRX ", 4)) {
            m_isDRX = 1;
        } else if (!std::memcmp(first, "DRX-", 4)) {
            m_isDRX = 1;
            m_isDRX403 = true;
        } else if (std::memcmp(first, "HPZ-", 4) && std::memcmp(first, "KORA", 4)) {
            return false;
        }
    }

    std::memset(m_image.get(), 0, kImageHeaderArea);
    m_imageSize = kImageHeaderArea;
    uint32_t version = 0, commentLength = 0, commentOffset = 0, dataPointOffset = 0;
    uint64_t sampleLength = 0, sampleOffset = 0;

    if (!dataFile) {
        m_isRawImageFile = true;
        if (std::string_view(first, sizeof first).find("HPZ-10P S2") != std::string_view::npos)
            m_isHPZS2 = true;
        // The whole image after the preamble: readings past the header area are kept too.
        m_imageSize = imageAreaSize(file.left(kRawImageOffset));
        file.readAt(kRawImageOffset, m_image.get(), m_imageSize);
    } else {
        file.pos = 4;
        version = file.u32();
        if (version > 1) {
            commentLength = file.u32();
            commentOffset = file.u32();
        }
        if (version > 2) {
            file.u32(); // reserved
            dataPointOffset = file.u32();
            sampleLength = file.u32();
            sampleOffset = file.u32();
        }
        const bool textFlag = version > 3 && file.u32() != 0;
        if (version > 6) {
            const uint32_t family = file.u32();
            if (family == 3) {
                m_isHPZS2 = true;
            } else {
                m_isDRX = int(std::min<uint32_t>(family, INT_MAX));
                m_isDRX403 = family == 2;
            }
        }
        if (textFlag) {
            m_isTextTest = true;
            const std::string text = file.block(file.u32());
            const int result = text.find("HPZ TEST RESULTS") != std::string::npos ? ParseReportText(text)
                                                                                  : ParseKeyText(text);
            if (commentLength) m_comment = file.blockAt(commentOffset, commentLength);
            ComputeRanges();
            return result != 0;
        }
        if (version > 4) m_hasInstrumentText = file.u32() != 0;
        if (m_hasInstrumentText) {
            ParseReportText(file.block(file.u32()));
            const std::string header = file.block(file.u32());
            for (std::string_view line : SplitTextLines(header)) {
                const std::size_t equals = line.find('=');
                if (equals == std::string_view::npos) continue;
                for (const HeaderField& field : kHeaderFields)
                    if (line.substr(0, equals) == field.key)
                        (this->*field.text).assign(line.substr(equals + 1));
            }
        }
        // The image area runs to the first block recorded after it (or the end of the file):
        // 2304 bytes in most files, the whole image where its readings or log entries need more.
        if (version > 2) {
            uint64_t end = file.size();
            for (uint64_t offset : {uint64_t(commentOffset), uint64_t(dataPointOffset), sampleOffset})
                if (offset > file.pos && offset < end) end = offset;
            m_imageSize = imageAreaSize(end - std::min(end, file.pos));
        }
        file.readAt(file.pos, m_image.get(), m_imageSize);
        if (commentLength) m_comment = file.blockAt(commentOffset, commentLength);
    }

    if (!m_hasInstrumentText) {
        if (m_isHPZS2)
            ParseHpzImageHeader(m_image.get(), m_imageSize);
        else
            ParseImageHeader(m_image.get(), m_imageSize);
    }

    if (IsDynamic()) {
        uint64_t offset = sampleOffset;
        uint64_t length = sampleLength;
        if (offset == 0) {
            offset = dataFile ? kOldSampleOffset : kRawSampleOffset;
            length = file.left(offset);
        }
        length = std::min(length, file.left(offset));
        if (!allocateSamples(std::size_t(length))) {
            m_loadFailure = LoadFailure::OutOfMemory;
            return false;
        }
        file.readAt(offset, m_samples.get(), std::size_t(length));
        const int perSecond = SamplesPerSecond();
        m_numSamples = int(std::min<uint64_t>(length / 6, INT_MAX));
        m_durationSec = m_numSamples / perSecond;
        m_numSamples = m_durationSec * perSecond; // whole seconds only
        if (m_isDRX)
            CountDrxSamples(std::size_t(length));
        else
            ComputeRanges();
    }

    if (dataPointOffset) {
        file.pos = dataPointOffset;
        const uint32_t count = file.u32();
        m_numDataPoints = int(std::min<uint32_t>(count, kMaxDataPoints));
        for (int i = 0; i < m_numDataPoints; ++i) {
            KORADataPoint& p = m_dataPoints[i];
            p.m_time = file.f64();
            p.m_value = file.f64();
            p.m_comment = file.block(file.u32());
            p.m_current = version >= 6 ? file.f64() : 0;
            p.m_motorCurrent = version >= 6 ? file.f64() : 0;
        }
    }
    if (!IsDynamic()) ComputeRanges();
    return true;
}

bool KORATest::SaveToBytes(std::vector<uint8_t>& out) {
    WriteImageHeader();
    out.clear();
    const bool dynamic = IsDynamic();
    const std::size_t sampleLength = !dynamic  ? 0
                                     : m_isDRX ? std::size_t(std::max(m_numSamples, 0)) * 3 + 8
                                               : std::size_t(std::max(m_numSamples, 0)) * 6;
    out.reserve(kFileHeaderSize + kImageHeaderArea + m_instrumentText.size() + sampleLength +
                m_comment.size() + 4096);
    ByteWriter w(out);
    const bool textForm = m_isTextTest && !m_isHPZS2;
    w.bytes(kMagic, 4);
    w.le32(kFileVersion);
    for (int i = 0; i < 6; ++i)
        w.le32(0); // comment, reserved, data points, samples
    w.le32(textForm ? 1 : 0);
    w.le32(uint32_t(FamilyCode()));

    if (textForm) {
        PatchHeaderText();
        w.block(m_instrumentText);
    } else {
        w.le32(m_hasInstrumentText ? 1 : 0);
        if (m_hasInstrumentText) {
            w.block(m_instrumentText);
            std::string header;
            for (const HeaderField& field : kHeaderFields)
                header += std::string(field.key) + "=" + this->*field.text + "\n";
            w.block(header);
        }
        // At least the 2304 bytes every reader expects. A static test or drying-run log whose
        // readings or entries run past them keeps its whole image; readers that stop at 2304
        // bytes still find every block through the offsets in the header.
        const std::size_t imageArea =
            dynamic || m_hasInstrumentText ? kImageHeaderArea : imageAreaSize(m_imageSize);
        w.bytes(m_image.get(), imageArea);

        const int points = std::clamp(m_numDataPoints, 0, kMaxDataPoints);
        if (points) {
            w.patchLe32(20, uint32_t(w.size()));
            w.le32(uint32_t(points));
            for (int i = 0; i < points; ++i) {
                const KORADataPoint& p = m_dataPoints[i];
                w.leDouble(p.m_time);
                w.leDouble(p.m_value);
                w.block(p.m_comment);
                w.leDouble(p.m_current);
                w.leDouble(p.m_motorCurrent);
            }
        }
        if (dynamic) {
            w.patchLe32(24, uint32_t(sampleLength));
            w.patchLe32(28, uint32_t(w.size()));
            const std::size_t have = m_samples ? std::min(sampleLength, m_samplesSize) : 0;
            const std::size_t start = out.size();
            w.bytes(m_samples.get(), have);
            w.zeros(sampleLength - have);
            if (m_isDRX && have < 8) {
                // Without a stored block the DRX block header still carries the scale.
                out[start + 6] = uint8_t(m_drxScale);
                out[start + 7] = uint8_t(m_drxScale >> 8);
            }
        }
    }
    if (!m_comment.empty() && !dynamic) {
        w.patchLe32(8, uint32_t(m_comment.size()));
        w.patchLe32(12, uint32_t(w.size()));
        w.bytes(m_comment);
    }
    return out.size() <= UINT32_MAX;
}

bool KORATest::SaveToFile(const std::string& path) {
    m_saveError.clear();
    std::vector<uint8_t> out;
    if (!SaveToBytes(out)) {
        m_saveError = "the test is larger than a test file can hold";
        return false;
    }
    // A symbolic link keeps pointing at the test: the file it names is the one replaced.
    if (!WriteOutputFile(path, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()),
                         &m_saveError, OutputFile::Links::Follow))
        return false;
    setFileName(*this, path);
    return true;
}
