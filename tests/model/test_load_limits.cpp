// Loading from memory and from disk alike, and the loads that must be refused: oversized texts,
// failed allocations, files that can't be opened.
#include "Fixtures.h"
#include "KORATest.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

// Allocations above a set size fail in this test program, as they do when memory runs out. The
// replacements allocate with malloc and free with free, as a pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// 0 means no limit. The value is a constant initialiser, so it is already in place for allocations
// made while other globals are being constructed.
std::atomic<std::size_t> g_failAbove{0};

// Sets the limit for one scope. The destructor always returns to no limit, not to an earlier one,
// so these scopes must not be nested. The limit is global and hits every thread and library that
// allocates through operator new.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t above) { g_failAbove = above; }
    ~FailingAllocations() { g_failAbove = 0; }
};
} // namespace

void* operator new(std::size_t n) {
    const std::size_t limit = g_failAbove.load(std::memory_order_relaxed);
    // Only sizes strictly above the limit fail, so small allocations such as message strings still
    // succeed.
    if (limit && n > limit) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory; one byte is asked for
    // instead.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Goes through the single-object form, so arrays obey the same limit.
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
// The nothrow form must report failure as null. An exception leaving a noexcept function would end
// the program, so it is caught here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    return ::operator new(n, tag);
}
// Every form of delete is replaced as well, since memory from malloc must go back through free
// whichever form the compiler picks.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size, which free doesn't need.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Called when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {
// Built from iterators, so zero bytes inside binary files are kept.
std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A file of `size` bytes that holds `head` and then nothing (a hole: no disk space used).
std::string sparseFile(const fixtures::TempDir& dir, const std::string& name, const std::string& head,
                       uint64_t size) {
    // The head is written first and the file then grown; the added part reads as zeros. A size
    // smaller than the head would cut it.
    const std::string path = dir.file(name);
    fixtures::WriteFile(path, head);
    EXPECT_EQ(::truncate(path.c_str(), off_t(size)), 0);
    return path;
}
} // namespace

TEST(LoadFromBytes, ReadsEveryKindAsTheFileLoaderDoes) {
    fixtures::TempDir dir;
    const auto dynamic = fixtures::SampleDynamicImage(2000);
    // The samples follow the 256-byte header of the image; the test file gets them as a separate
    // block too.
    const std::vector<uint8_t> samples(dynamic.begin() + 256, dynamic.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"data.test",
         fixtures::TestFileBuilder(7).image(fixtures::SampleStaticImage(3)).comment("a\tb").bytes()},
        {"dyn.tst-kora", fixtures::TestFileBuilder(7)
                             .image(dynamic)
                             .samples(samples)
                             .dataPoint({0.5, 5000, "dp", 3, 4})
                             .bytes()},
        {"raw.test", fixtures::RawImageFile("HPZ-10P S2", fixtures::SampleHpzImage(2))},
        {"text.tst-hpz", bytesOf(fixtures::SampleThreeChannelReportText(5))},
        {"key.test", fixtures::TestFileBuilder(7).text(fixtures::SampleKeyText()).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::WriteFile(dir.file(c.name), c.bytes);
        // Two fresh records read the same bytes, one through the file and one from memory. The
        // path goes to LoadFromBytes as well, because it supplies the names checked next.
        KORATest fromFile, fromBytes;
        ASSERT_TRUE(fromFile.LoadFromFile(dir.file(c.name)));
        ASSERT_TRUE(fromBytes.LoadFromBytes(asText(c.bytes), dir.file(c.name)));
        EXPECT_EQ(fromBytes.m_filePath, dir.file(c.name));
        EXPECT_EQ(fromBytes.m_fileName, c.name);
        EXPECT_EQ(fromBytes.TestTypeName(), fromFile.TestTypeName());
        EXPECT_EQ(fromBytes.m_company, fromFile.m_company);
        EXPECT_EQ(fromBytes.m_comment, fromFile.m_comment);
        EXPECT_EQ(fromBytes.m_numReadings, fromFile.m_numReadings);
        EXPECT_EQ(fromBytes.m_numSamples, fromFile.m_numSamples);
        EXPECT_EQ(fromBytes.m_numDataPoints, fromFile.m_numDataPoints);
        for (int i = 0; i < fromFile.m_numReadings; ++i)
            EXPECT_EQ(fromBytes.m_readings[i].m_r1, fromFile.m_readings[i].m_r1) << i;
        // For a test without samples the indices are 0 and -1, so SampleResistance must cope with
        // both and answer alike for the two records.
        for (int i : {0, fromFile.m_numSamples - 1})
            EXPECT_EQ(fromBytes.SampleResistance(i), fromFile.SampleResistance(i)) << i;
        // Each record is saved by its own route, and the results must match byte for byte.
        std::vector<uint8_t> saved;
        ASSERT_TRUE(fromBytes.SaveToBytes(saved));
        ASSERT_TRUE(fromFile.SaveToFile(dir.file("saved.test")));
        EXPECT_EQ(saved, fixtures::ReadFile(dir.file("saved.test"))) << "one writer for files and bytes";
    }
}

TEST(LoadLimits, OversizedTextsAreRefusedWithoutReadingThem) {
    fixtures::TempDir dir;
    const std::string report = fixtures::SampleReportText();
    // An 8 GiB text file and one a byte above the limit; a test data file whose text form
    // records a text above the limit.
    auto textForm = fixtures::TestFileBuilder(7).text("x").word(40, uint32_t(kMaxTestTextSize + 1)).bytes();
    const std::string paths[] = {
        sparseFile(dir, "huge.tst-kora", report, 8ull << 30),
        sparseFile(dir, "above.tst-hpz", report, kMaxTestTextSize + 1),
        sparseFile(dir, "text.test", asText(textForm), kMaxTestTextSize + 64),
    };
    for (const std::string& path : paths) {
        KORATest t;
        EXPECT_FALSE(t.LoadFromFile(path)) << path;
        EXPECT_EQ(t.m_loadFailure, KORATest::LoadFailure::TooLarge) << path;
        // A refused load leaves no readings behind.
        EXPECT_EQ(t.m_numReadings, 0);
    }
    // Just below the limit a text file is read.
    const std::string fits = sparseFile(dir, "fits.tst-kora", report, kMaxTestTextSize);
    // The limit itself is still allowed: kMaxTestTextSize passes and one byte more is refused. The
    // zeros after the report must not disturb its three readings.
    KORATest t;
    EXPECT_TRUE(t.LoadFromFile(fits));
    EXPECT_EQ(t.m_numReadings, 3);
}

TEST(LoadLimits, FailedAllocationGivesTheRecordsMessageNotAnAbort) {
    RecordingSink sink;
    const auto bytes =
        fixtures::TestFileBuilder(7).text(fixtures::SampleKeyText() + std::string(2 << 20, ' ')).bytes();
    // Built before the limit applies, because this copy is itself larger than 1 MiB.
    const std::string file = asText(bytes);
    KORATest t;
    bool loaded = true;
    {
        // The text is padded by 2 MiB, so holding it takes an allocation above the 1 MiB limit.
        // The scope ends before the checks, which may allocate freely.
        FailingAllocations outOfMemory(1 << 20);
        loaded = t.LoadFromBytes(file, "big.test");
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(t.m_loadFailure, KORATest::LoadFailure::OutOfMemory);
    // Comparing the whole list shows that the message was sent once and that no other came with
    // it.
    EXPECT_EQ(sink.messages, std::vector<std::string>{kOutOfMemoryMessage});
    EXPECT_EQ(t.m_numReadings, 0) << "a refused file leaves a reset record";
    EXPECT_EQ(t.m_fileName, "big.test");
    // The same record is used again: a failed load must not spoil the next one.
    ASSERT_TRUE(t.LoadFromBytes(file, "big.test")) << "with memory it loads";
    EXPECT_EQ(t.m_numReadings, 2);
}

TEST(LoadLimits, EachFailureSaysWhy) {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir.file("notes.test"), std::string("just some notes"));
    // Nobody writes to this FIFO, so a loader that simply opened it for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(dir.file("fifo.test").c_str(), 0600), 0);
    struct Case {
        std::string path;
        KORATest::LoadFailure failure;
        int error;
    } cases[] = {
        {dir.file("missing.test"), KORATest::LoadFailure::CannotOpen, ENOENT},
        {dir.file("notes.test/x.test"), KORATest::LoadFailure::CannotOpen, ENOTDIR},
        {dir.path(), KORATest::LoadFailure::NotAFile, 0},
        {dir.file("fifo.test"), KORATest::LoadFailure::NotAFile, 0},
        {dir.file("notes.test"), KORATest::LoadFailure::NotRecognised, 0},
    };
    // The errno is kept only for a failed open. ENOTDIR arises because notes.test, a regular file,
    // is used as a directory. The directory and the FIFO exist but are the wrong kind, and the
    // notes open but match no format, so those three report 0.
    for (const Case& c : cases) {
        KORATest t;
        EXPECT_FALSE(t.LoadFromFile(c.path)) << c.path;
        EXPECT_EQ(t.m_loadFailure, c.failure) << c.path;
        EXPECT_EQ(t.m_loadErrno, c.error) << c.path;
    }
}
