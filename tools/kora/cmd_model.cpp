// kora info / convert / image: look into test files and instrument images without the desktop program.
#include "Commands.h"
#include "Format.h"
#include "Json.h"
#include "KORATest.h"
#include "Options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

namespace {
// The one-line reason for a failure.
int fail(const std::string& reason) {
    std::fprintf(stderr, "kora: %s\n", reason.c_str());
    return 1;
}

// Status 2 marks a command line that cannot be carried out, while fail() gives 1 for work that was
// tried and went wrong, so a calling script can tell the two apart.
int usageError(const char* usage) {
    std::fprintf(stderr, "usage: kora %s\n", usage);
    return 2;
}

// Pass the same object whose LoadFromFile just returned false: the reason is worked out from that
// object together with the path.
int loadFailure(const KORATest& t, const std::string& path) {
    return fail(LoadFailureReason(t, path));
}

// Any code other than 1, 2 or 3 falls to the default and is shown as KORA, so a new family needs
// its own case here to be told apart.
const char* familyName(const KORATest& t) {
    switch (t.FamilyCode()) {
    case 3:
        return "HPZ";
    case 2:
        return "DRX-403";
    case 1:
        return "DRX";
    default:
        return "KORA";
    }
}

// Builds the whole document in memory and returns it, ending in a newline, so nothing is printed
// until it is complete. Each member is written as a key followed at once by its value or by an
// opening bracket, and each open needs its matching close. Most strings are handed over as the
// test stores them; the file name takes its own path through utf8Name and utf8Text.
std::string infoJson(const KORATest& t, bool withSamples) {
    Json j;
    j.open('{');
    // These helpers tie a key to its value in one call, so that a member cannot be left half
    // written. The type chosen here is the type a reader of the JSON sees.
    auto text = [&](const char* k, const std::string& v) { j.key(k), j.text(v); };
    auto boolean = [&](const char* k, bool v) { j.key(k), j.boolean(v); };
    auto integer = [&](const char* k, long long v) { j.key(k), j.integer(v); };
    auto number = [&](const char* k, double v) { j.key(k), j.number(v); };
    j.key("fileName"), j.utf8Text(utf8Name(t.m_fileName));
    integer("testType", t.m_testType);
    text("typeName", t.TestTypeName());
    j.key("family"), j.text(familyName(t));
    boolean("isDRX", t.m_isDRX != 0);
    boolean("isDRX403", t.m_isDRX403);
    boolean("isHPZS2", t.m_isHPZS2);
    boolean("isTextTest", t.m_isTextTest);
    boolean("hasInstrumentText", t.m_hasInstrumentText);
    boolean("isRawImageFile", t.m_isRawImageFile);
    text("company", t.m_company);
    text("station", t.m_station);
    text("circuit", t.m_circuit);
    text("manufacturer", t.m_manufacturer);
    text("model", t.m_model);
    text("serialNumber", t.m_serialNumber);
    text("kva", t.m_kva);
    text("operator", t.m_operator);
    text("testDate", t.m_testDate);
    text("testTime", t.m_testTime);
    text("drx403Tap", t.m_drx403Tap);
    text("comment", t.m_comment);
    number("tempMeasured", t.m_tempMeasured);
    number("tempReference", t.m_tempReference);
    number("tempConstant", t.m_tempConstant);
    boolean("tempCorrection", t.m_tempCorrection);
    integer("numRaise", t.m_numRaise);
    integer("numLower", t.m_numLower);
    integer("numNeutral", t.m_numNeutral);
    integer("numPhases", t.m_numPhases);
    integer("interval", t.m_interval);
    integer("drx403TestType", t.m_drx403TestType);
    integer("drx403TestMode", t.m_drx403TestMode);
    boolean("isDynamic", t.IsDynamic());
    boolean("isStaticLtc", t.IsStaticLtc());
    boolean("hasR1", t.HasR1());
    boolean("hasR2", t.HasR2());
    boolean("hasR3", t.HasR3());

    // The labels decide how many readings are written, and the same index picks the entry in
    // m_readings, so the two must stay in the same order. With no labels the result is an empty
    // array, not a missing key.
    const std::vector<std::string> labels = t.ReadingLabels();
    j.key("readings");
    j.open('[');
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const KORAReading& r = t.m_readings[i];
        j.open('{');
        text("label", labels[i]);
        text("timeLabel", r.m_timeLabel);
        number("current", r.m_current);
        number("r1", r.m_r1);
        number("r2", r.m_r2);
        number("r3", r.m_r3);
        number("r1s", r.m_r1s);
        number("r2s", r.m_r2s);
        number("r3s", r.m_r3s);
        j.close('}');
    }
    j.close(']');

    j.key("dataPoints");
    j.open('[');
    // A stored count above kMaxDataPoints is cut to that limit, so the index stays below it; a
    // count of zero or less gives an empty array. printSummary uses the same bound.
    for (int i = 0; i < std::min(t.m_numDataPoints, kMaxDataPoints); ++i) {
        const KORADataPoint& p = t.m_dataPoints[i];
        j.open('{');
        number("time", p.m_time);
        number("value", p.m_value);
        text("comment", p.m_comment);
        number("current", p.m_current);
        number("motorCurrent", p.m_motorCurrent);
        j.close('}');
    }
    j.close(']');

    integer("numSamples", t.m_numSamples);
    integer("durationSec", t.m_durationSec);
    integer("samplesPerSecond", t.SamplesPerSecond());
    integer("drxScale", t.m_drxScale);
    j.key("rangeCurrent"), j.pair(t.m_rangeCurrent.first, t.m_rangeCurrent.second);
    j.key("rangeMotor"), j.pair(t.m_rangeMotor.first, t.m_rangeMotor.second);
    j.key("rangeResistance"), j.pair(t.m_rangeResistance.first, t.m_rangeResistance.second);

    j.key("dryingLog");
    j.open('[');
    for (const KORALogEntry& e : t.m_dryingLog) {
        j.open('{');
        integer("value1", e.m_value1);
        integer("value2", e.m_value2);
        integer("value3", e.m_value3);
        j.close('}');
    }
    j.close(']');

    // Without the request the key is absent rather than empty. The shape depends on the family: a
    // DRX test gives one number per sample, the others give a triple of resistance, current and
    // motor current, so two samples come out as [a, b] or as [[r, c, m], [r, c, m]].
    if (withSamples) {
        j.key("samples");
        j.open('[');
        for (int i = 0; i < t.m_numSamples; ++i) {
            if (t.m_isDRX) {
                j.number(t.SampleDrx(i));
            } else {
                j.open('[');
                j.number(t.SampleResistance(i));
                j.number(t.SampleCurrent(i));
                j.number(t.SampleMotorCurrent(i));
                j.close(']');
            }
        }
        j.close(']');
    }
    j.close('}');
    j.out += '\n';
    return j.out;
}

// Prints the same test for a person to read. Stored strings pass through utf8() on their way out,
// and sections with nothing to show, such as readings, data points or a drying log, are left out
// together with their headings.
void printSummary(const KORATest& t) {
    std::printf("File:          %s\n", utf8Name(t.m_fileName).c_str());
    std::printf("Test:          %s (type %u, %s%s)\n", utf8(t.TestTypeName()).c_str(), t.m_testType,
                familyName(t),
                t.m_isTextTest       ? ", instrument text"
                : t.m_isRawImageFile ? ", raw image file"
                                     : "");
    std::printf("Date:          %s %s\n", utf8(t.m_testDate).c_str(), utf8(t.m_testTime).c_str());
    // The table holds pointers to the strings inside the test, so nothing is copied and it must
    // not outlive t. A field that is empty still gets its line, with nothing after the name.
    const std::pair<const char*, const std::string*> header[] = {
        {"Company", &t.m_company}, {"Station", &t.m_station},
        {"Circuit", &t.m_circuit}, {"Manufacturer", &t.m_manufacturer},
        {"Model", &t.m_model},     {"Serial number", &t.m_serialNumber},
        {"kVA", &t.m_kva},         {"Operator", &t.m_operator},
    };
    // The name and its colon are padded to 15 characters, the width of the hand-spaced labels
    // above, so the values line up. "Serial number:" takes 14 and still leaves one space.
    for (const auto& [name, value] : header)
        std::printf("%-15s%s\n", (std::string(name) + ":").c_str(), utf8(*value).c_str());
    if (t.m_tempCorrection)
        std::printf("Temperature:   Tm %.1f C, corrected to Ts %.1f C, Tk %.1f\n", t.m_tempMeasured,
                    t.m_tempReference, t.m_tempConstant);
    else
        std::printf("Temperature:   not corrected\n");
    if (t.IsStaticLtc())
        std::printf("Tap changer:   %d lower, %d raise, %d neutral, %d phase(s)\n", t.m_numLower,
                    t.m_numRaise, t.m_numNeutral, t.m_numPhases);

    // Headings and rows are printed by separate calls that must agree on widths and on the HasR2
    // and HasR3 conditions, or the columns shift. Without temperature correction the columns for
    // R1s, R2s and R3s stay in place as blanks.
    if (t.m_numReadings > 0) {
        const std::vector<std::string> labels = t.ReadingLabels();
        std::printf("\n%-22s %-9s %-18s %-18s", "Reading", "Time", "R1", t.m_tempCorrection ? "R1s" : "");
        if (t.HasR2()) std::printf(" %-18s %-18s", "R2", t.m_tempCorrection ? "R2s" : "");
        if (t.HasR3()) std::printf(" %-18s %-18s", "R3", t.m_tempCorrection ? "R3s" : "");
        // KORA images hold the instrument's raw current count; texts (a report text of either
        // series, a key=value text) and the other families give amperes.
        const bool amperes = t.m_isDRX || t.m_isHPZS2 || t.m_isTextTest || t.m_hasInstrumentText;
        std::printf(" %s\n", amperes ? "Current" : "Current count");
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const KORAReading& r = t.m_readings[i];
            // A value that is not shown becomes an empty string, which the %-18s in the format
            // still pads to a full column.
            auto res = [&](double v, bool shown) {
                return shown ? FormatResistance(v, false) : std::string();
            };
            std::printf("%-22s %-9s %-18s %-18s", utf8(labels[i]).c_str(), utf8(r.m_timeLabel).c_str(),
                        res(r.m_r1, true).c_str(), res(r.m_r1s, t.m_tempCorrection).c_str());
            if (t.HasR2())
                std::printf(" %-18s %-18s", res(r.m_r2, true).c_str(),
                            res(r.m_r2s, t.m_tempCorrection).c_str());
            if (t.HasR3())
                std::printf(" %-18s %-18s", res(r.m_r3, true).c_str(),
                            res(r.m_r3s, t.m_tempCorrection).c_str());
            // A raw count has no unit, so it is printed as a whole number instead of going through
            // FormatCurrent.
            if (amperes)
                std::printf(" %s\n", FormatCurrent(r.m_current).c_str());
            else
                std::printf(" %.0f\n", r.m_current);
        }
    }
    if (t.m_numDataPoints > 0) {
        std::printf("\nData points:\n");
        for (int i = 0; i < std::min(t.m_numDataPoints, kMaxDataPoints); ++i) {
            const KORADataPoint& p = t.m_dataPoints[i];
            // The value of a data point is a voltage in a DRX test and a resistance in the others,
            // so the formatter follows the family. The temporary strings behind the c_str() calls
            // live until the end of this statement.
            std::printf("  %8.4f s  %s  %s  motor %s  %s\n", p.m_time,
                        t.m_isDRX ? FormatVoltage(p.m_value).c_str()
                                  : FormatResistance(p.m_value, true).c_str(),
                        FormatCurrent(p.m_current).c_str(), FormatCurrent(p.m_motorCurrent).c_str(),
                        utf8(p.m_comment).c_str());
        }
    }
    if (t.IsDynamic())
        std::printf("\nSamples:       %d at %d per second, %d s recorded\n", t.m_numSamples,
                    t.SamplesPerSecond(), t.m_durationSec);
    if (!t.m_dryingLog.empty()) std::printf("\nDrying log:    %zu entries\n", t.m_dryingLog.size());
    // For a dynamic test the comment is not printed here, though infoJson still carries it. Tabs
    // are turned into '|' so that the borders between fields stay visible on one line.
    if (!t.m_comment.empty() && !t.IsDynamic()) {
        std::string notes = utf8(t.m_comment);
        for (char& c : notes)
            if (c == '\t') c = '|';
        std::printf("Notes:         %s\n", notes.c_str());
    }
}
} // namespace

int CmdInfo(const Args& args) {
    constexpr const char* kUsage = "info [--json [--samples]] [--codepage NAME] FILE";
    const ParsedArgs p = ParseArgs(args, {"--json", "--samples"}, {"--codepage"});
    const bool json = p.options.count("--json"), samples = p.options.count("--samples");
    // The samples exist only in the JSON form; the summary merely counts them, so --samples
    // without --json is refused instead of being ignored.
    if (!p.error.empty() || p.files.size() != 1 || (samples && !json)) return usageError(kUsage);
    // The code page is settled before the file is loaded and printed, so a name that does not
    // resolve ends the command without touching the file.
    if (!ResolveCodePage("info", p, TextCodePage())) return 2;
    const std::string& file = p.files[0];
    auto test = std::make_unique<KORATest>();
    if (!test->LoadFromFile(file)) return loadFailure(*test, file);
    if (json) {
        const std::string out = infoJson(*test, samples);
        // Writing by length sends the string exactly as built, with percent signs and zero bytes
        // given no special meaning.
        std::fwrite(out.data(), 1, out.size(), stdout);
    } else {
        printSummary(*test);
    }
    // Output is buffered, so a full disk may show up only at this flush; its result therefore
    // decides the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int CmdConvert(const Args& args) {
    const ParsedArgs p = ParseArgs(args, {}, {});
    if (!p.error.empty() || p.files.size() != 2) return usageError("convert IN OUT");
    auto test = std::make_unique<KORATest>();
    // A failed load returns before SaveToFile is reached, so OUT is left as it was.
    if (!test->LoadFromFile(p.files[0])) return loadFailure(*test, p.files[0]);
    if (!test->SaveToFile(p.files[1])) return fail("cannot write " + p.files[1] + ": " + test->m_saveError);
    return 0;
}

int CmdImage(const Args& args) {
    constexpr const char* kUsage = "image --family kora|drx|drx403|hpzs2|hpz1 [--record-seconds N] IMAGE OUT";
    const ParsedArgs p = ParseArgs(args, {}, {"--family", "--record-seconds"});
    if (!p.error.empty() || p.files.size() != 2) return usageError(kUsage);
    // A missing --family becomes an empty string, which matches no branch below and ends in the
    // usage message, so the option is in effect required.
    const std::string family = p.options.count("--family") ? p.options.at("--family") : std::string();
    long recordSeconds = 0;
    if (p.options.count("--record-seconds")) {
        const std::string& v = p.options.at("--record-seconds");
        // from_chars stops at the first character that is not part of the number, so the end
        // pointer must reach the end of the text: "90s" is refused although 90 was read. "-5"
        // parses and is refused by the range, whose top, 86400, is one day. Without the option the
        // value stays 0.
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), recordSeconds);
        if (ec != std::errc() || end != v.data() + v.size() || recordSeconds < 0 || recordSeconds > 86400)
            return fail("--record-seconds needs a number of seconds, not '" + v + "'");
    }
    const std::vector<std::string>& files = p.files;
    auto test = std::make_unique<KORATest>();
    // The family flags and the record length go into the test before LoadFromImage, which is
    // handed nothing but the bytes and their count. For "kora" no flag is set.
    if (family == "kora") {
    } else if (family == "drx") {
        test->m_isDRX = 1;
    } else if (family == "drx403") {
        // A DRX-403 counts as a DRX too, so both flags are set; code that asks about m_isDRX
        // alone, as printSummary does, then covers it.
        test->m_isDRX = 1;
        test->m_isDRX403 = true;
    } else if (family == "hpzs2") {
        test->m_isHPZS2 = true;
    } else if (family == "hpz1") {
        test->m_isTextTest = true;
    } else {
        return usageError(kUsage);
    }
    test->m_recordSeconds = int(recordSeconds);

    // Type and size are checked before anything is read, because a pipe or device could block or
    // deliver bytes without end. A file of exactly kImageSize bytes passes.
    struct stat st {};
    if (::stat(files[0].c_str(), &st) != 0)
        return fail("cannot open " + files[0] + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(files[0] + " is not a file");
    if (uint64_t(st.st_size) > kImageSize) return fail(files[0] + " is larger than the 2 MiB image buffer");
    std::ifstream in(files[0], std::ios::binary);
    if (!in.is_open()) return fail("cannot read " + files[0] + ": " + std::strerror(errno));
    // Stream-buffer iterators take the bytes unformatted, so values that look like white space are
    // kept.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return fail("cannot read " + files[0]);
    if (!test->LoadFromImage(bytes.data(), bytes.size()))
        return fail(files[0] + " is not an instrument image (it must hold at least the 256-byte header)");
    if (!test->SaveToFile(files[1])) return fail("cannot write " + files[1] + ": " + test->m_saveError);
    return 0;
}
