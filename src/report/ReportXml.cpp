/*
 * Turns one test into the XML document that the report tool reads, and writes it to a file on
 * request. BuildReportXml puts the general information first, then the flags that describe the
 * test, then one block per data point for a dynamic test or per reading for any other. All of it
 * goes through a single ReportXmlWriter, which tracks the nesting level, so each open needs its
 * close in reverse order. Every element content takes the same path: escape, convert to UTF-8 if
 * needed, cut to the maximum length.
 */
#include "ReportXml.h"

#include "OutputFile.h"

#include "ClassicLocale.h"
#include "ExportPaths.h"
#include "Format.h"
#include "KORATest.h"
#include "Settings.h"

#include <algorithm>
#include <cstdio>

namespace {

// TAB is among the dropped bytes. Bytes from 128 up stay, since they belong to code-page or UTF-8
// characters.
bool isDroppedControl(unsigned char c) {
    return (c < 32 && c != '\r' && c != '\n') || c == 127;
}

// A cut at `end` must not leave the start of a UTF-8 sequence or of an entity behind it.
std::size_t safeCut(const std::string& s, std::size_t end) {
    if (end >= s.size()) return s.size();
    // Step back to the first byte of the sequence that would be split.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    // Entities are at most 6 bytes ("&quot;"): an '&' within the last 5 bytes without its ';'.
    for (std::size_t i = end; i > 0 && end - i < 6; --i) {
        char c = s[i - 1];
        // An entity before this ';' is complete, so nothing needs to be taken back.
        if (c == ';') break;
        if (c == '&') return i - 1;
    }
    return end;
}

std::string trimBlanks(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string format(const char* fmt, double value) {
    char buf[64];
    // fmt must take exactly one double. A result longer than 63 characters is cut, and the decimal
    // sign follows the current locale.
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

// The i-th TAB-separated part of a text, or empty.
std::string tabPart(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        std::size_t tab = text.find('\t', start);
        if (tab == std::string::npos) return {};
        start = tab + 1;
    }
    std::size_t tab = text.find('\t', start);
    return text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
}

std::string reportDateTime(std::time_t when) {
    if (when == 0) when = std::time(nullptr);
    std::tm local{};
    localtime_r(&when, &local);
    char buf[64];
    // Local time on a 12-hour clock with a leading zero: 14:07 becomes "02:07 PM". The month name
    // depends on the locale.
    std::strftime(buf, sizeof buf, "%b %d, %Y %I:%M %p", &local);
    return buf;
}

std::string resistance(double value) {
    return trimBlanks(FormatResistance(value, false));
}

void writeReportInfo(ReportXmlWriter& w, const KORATest& test, const std::string& imagePath,
                     const ReportXmlOptions& options) {
    w.open("reportinfo");
    w.text("reporttype", test.TestTypeName());
    w.path("filename", test.m_fileName);
    w.text("programversion", options.programVersion);
    w.text("reportversion", "1.0");
    w.path("reportlogo", JoinPath(options.installDir, "report_logo.bmp"));
    w.path("imagefile", imagePath);
    w.text("testdatetime", test.m_testDate + " " + test.m_testTime);
    w.text("reportdatetime", reportDateTime(options.reportTime));
    w.text("company", test.m_company);
    w.text("station", test.m_station);
    w.text("circuit", test.m_circuit);
    w.text("manufacturer", test.m_manufacturer);
    w.text("model", test.m_model);
    w.text("serialnumber", test.m_serialNumber);
    w.text("operatorname", test.m_operator);
    w.text("kva", test.m_kva);
    w.text("overlayinfo", test.m_overlayInfo);
    w.text("numoverlay", std::to_string(test.m_numOverlays));
    // Both overlay blocks are written even when a test has none, with empty contents, so the set
    // of elements stays the same for every test.
    for (int n = 1; n <= 2; ++n) {
        const KORATest* o = test.m_overlays[n - 1];
        // The returned string is a temporary that lives until the end of the calling statement,
        // which is long enough for the c_str() passed to the writer.
        auto name = [n](const char* base) { return std::string(base) + std::to_string(n); };
        // Takes a pointer to a string member, so the null check for a missing overlay sits in one
        // place.
        auto field = [o](const std::string KORATest::*member) { return o ? o->*member : std::string(); };
        w.path(name("filenameOverlay").c_str(), field(&KORATest::m_fileName));
        w.text(name("reporttypeOverlay").c_str(), o ? o->TestTypeName() : std::string());
        // A missing overlay gives a single blank, the same text as an overlay whose date and time
        // are both empty.
        w.text(name("testdatetimeOverlay").c_str(), o ? o->m_testDate + " " + o->m_testTime : " ");
        w.text(name("companyOverlay").c_str(), field(&KORATest::m_company));
        w.text(name("stationOverlay").c_str(), field(&KORATest::m_station));
        w.text(name("circuitOverlay").c_str(), field(&KORATest::m_circuit));
        w.text(name("manufacturerOverlay").c_str(), field(&KORATest::m_manufacturer));
        w.text(name("modelOverlay").c_str(), field(&KORATest::m_model));
        w.text(name("serialnumberOverlay").c_str(), field(&KORATest::m_serialNumber));
        w.text(name("operatornameOverlay").c_str(), field(&KORATest::m_operator));
        w.text(name("kvaOverlay").c_str(), field(&KORATest::m_kva));
    }
    w.close("reportinfo");
}

void writeReportData(ReportXmlWriter& w, const KORATest& test) {
    const bool tc = test.m_tempCorrection;
    // writeReadings uses the same condition for its testcurrent element. The two have to change
    // together, or currentenabled would no longer match the readings.
    const bool drx = test.m_isDRX || test.m_isHPZS2;
    w.open("reportdata");
    w.text("testtype", test.TestTypeName());
    w.text("isltc", flag(test.IsDynamic()));
    w.text("isdrx", flag(drx));
    w.text("isdrx403", flag(test.m_isDRX403));
    w.text("isstatic", flag(test.IsStaticLtc()));
    if (tc) {
        w.text("measuretemp", format("%.1lf C", test.m_tempMeasured));
        w.text("referencetemp", format("%.1lf C", test.m_tempReference));
        w.text("tempconstant", format("%.1lf", test.m_tempConstant));
    }
    w.text("r1enabled", flag(test.HasR1()));
    // The "s" values go out only with temperature correction; writeReadings follows the same rule
    // for r1s, r2s and r3s.
    w.text("r1senabled", flag(test.HasR1() && tc));
    w.text("r2enabled", flag(test.HasR2()));
    w.text("r2senabled", flag(test.HasR2() && tc));
    w.text("r3enabled", flag(test.HasR3()));
    w.text("r3senabled", flag(test.HasR3() && tc));
    w.text("currentenabled", flag(drx));
    // In any other case the title elements are left out altogether, not written empty.
    if (test.m_isDRX && test.m_numPhases > 1) {
        w.text("r1-title", "Rm");
        w.text("r1s-title", "Rs");
        w.text("r2-title", "Rw");
        w.text("r2s-title", "Rws");
    }
    w.close("reportdata");
}

void writeDataPoints(ReportXmlWriter& w, const KORATest& test) {
    // Keeps the index within 0 to kMaxDataPoints - 1 whatever count the test holds; a negative
    // count writes no data points.
    const int count = std::clamp(test.m_numDataPoints, 0, kMaxDataPoints);
    for (int i = 0; i < count; ++i) {
        const KORADataPoint& p = test.m_dataPoints[i];
        w.open("datapoint");
        w.text("datapointlabel", std::to_string(i + 1));
        w.text("time", format("%3.3lf", p.m_time));
        // A DRX test has its value formatted as a voltage. The resistance text isn't trimmed here,
        // while writeReadings trims its own.
        w.text("resistance", test.m_isDRX ? FormatVoltage(p.m_value) : FormatResistance(p.m_value, false));
        w.text("current", FormatCurrent(p.m_current));
        w.text("motorcurrent", FormatCurrent(p.m_motorCurrent));
        w.text("comment", p.m_comment);
        w.close("datapoint");
    }
}

void writeReadings(ReportXmlWriter& w, const KORATest& test) {
    const bool tc = test.m_tempCorrection;
    const bool hasR2 = test.HasR2(), hasR3 = test.HasR3();
    const bool current = test.m_isDRX || test.m_isHPZS2;
    const std::vector<std::string> labels = test.ReadingLabels();
    const int count = std::clamp(test.m_numReadings, 0, kMaxReadings);
    for (int i = 0; i < count; ++i) {
        const KORAReading& r = test.m_readings[i];
        w.open("test");
        // There may be fewer labels than readings; the rest get an empty label.
        w.text("testlabel", i < int(labels.size()) ? labels[i] : std::string());
        w.text("time", trimBlanks(r.m_timeLabel));
        w.text("r1", resistance(r.m_r1));
        if (tc) w.text("r1s", resistance(r.m_r1s));
        // r2 and r3 are left out when the test doesn't have them, while r1 is written for every
        // reading.
        if (hasR2) {
            w.text("r2", resistance(r.m_r2));
            if (tc) w.text("r2s", resistance(r.m_r2s));
        }
        if (hasR3) {
            w.text("r3", resistance(r.m_r3));
            if (tc) w.text("r3s", resistance(r.m_r3s));
        }
        if (current) w.text("testcurrent", FormatCurrent(r.m_current));
        // One comment string holds the notes of all readings, separated by TABs. It has to be
        // split before it is escaped, because escaping drops the TABs.
        w.text("notes", tabPart(test.m_comment, i));
        w.close("test");
    }
}

} // namespace

namespace {
// Appends the escaped text; returns whether every byte was ASCII (no conversion needed then).
bool appendEntities(std::string& out, std::string_view text) {
    unsigned char high = 0;
    std::size_t run = 0; // start of the bytes still to copy unchanged
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Collects the bits of all bytes read, so bit 7 ends up set if any of them was 128 or
        // more.
        high |= c;
        const char* entity = nullptr;
        switch (c) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            // An ordinary byte moves on to the next round of the loop and stays in the pending
            // run. Only bytes to be replaced or dropped, and a NUL, get past the switch.
            if (c != 0 && !isDroppedControl(c)) continue;
        }
        // Copies the pending run in one go. For "a<b" this appends "a" at i = 1, the entity
        // follows, run becomes 2, and the append after the loop adds "b".
        out.append(text, run, i - run);
        run = i + 1;
        // The text before the NUL has just been copied; whatever follows it is ignored, also for
        // the ASCII result.
        if (c == 0) return high < 0x80;
        if (entity) out += entity;
    }
    out.append(text, run, text.size() - run);
    return high < 0x80;
}

// Escapes into scratch and appends the UTF-8 result, cut, to out.
void appendContent(std::string& out, std::string& scratch, std::string_view text, const std::string& codePage,
                   bool isPath) {
    scratch.clear();
    const bool ascii = appendEntities(scratch, text);
    // Pure ASCII skips the conversion. Other text is always read as code-page bytes, even if it
    // happens to be valid UTF-8; only a path gets the benefit of that check.
    if (!ascii && !(isPath && IsValidUtf8(scratch))) scratch = CodePageToUtf8(scratch, codePage);
    // The cut comes last because escaping and conversion can lengthen the text. 1000 double quotes
    // become 6000 bytes; a cut at 4095 would split an entity, so safeCut returns 4092, which is
    // 682 whole ones.
    out.append(scratch, 0, safeCut(scratch, kMaxXmlContent));
}
} // namespace

std::string EscapeXmlContent(std::string_view text, const std::string& codePage) {
    std::string out, scratch;
    appendContent(out, scratch, text, codePage, false);
    return out;
}

std::string EscapeXmlPath(std::string_view path, const std::string& codePage) {
    std::string out, scratch;
    appendContent(out, scratch, path, codePage, true);
    return out;
}

ReportXmlWriter::ReportXmlWriter(std::string codePage) : m_codePage(std::move(codePage)) {}

void ReportXmlWriter::open(const char* name) {
    m_out += m_indent;
    m_out += '<';
    m_out += name;
    m_out += ">\r\n";
    // Raised only after the line is written, so the tag stands at the outer level and its contents
    // one TAB deeper.
    ++m_level;
    m_indent.assign(m_level, '\t');
}

void ReportXmlWriter::close(const char* name) {
    // Lowered before the line is written, so that the closing tag lines up with its opening one.
    // An extra close stays at level 0, and the name isn't compared with the one that was opened.
    if (m_level > 0) --m_level;
    m_indent.assign(m_level, '\t');
    m_out += m_indent;
    m_out += "</";
    m_out += name;
    m_out += ">\r\n";
}

void ReportXmlWriter::text(const char* name, std::string_view content) {
    element(name, content, false);
}

void ReportXmlWriter::path(const char* name, std::string_view content) {
    element(name, content, true);
}

// Only the content is escaped; the name goes out as given and must be a valid element name. The
// content must not point into this writer's own buffers, which change while the element is
// written.
void ReportXmlWriter::element(const char* name, std::string_view content, bool isPath) {
    m_out += m_indent;
    m_out += '<';
    m_out += name;
    m_out += '>';
    appendContent(m_out, m_scratch, content, m_codePage, isPath);
    m_out += "</";
    m_out += name;
    m_out += ">\r\n";
}

ReportXmlOptions ReportXmlOptionsFrom(const KORASettings& settings) {
    ReportXmlOptions options;
    options.installDir = settings.InstallDir;
    options.programVersion = settings.AppVersion;
    // An empty setting keeps the default code page that the options start with.
    if (!settings.CodePage.empty()) options.codePage = settings.CodePage;
    return options;
}

std::string BuildReportXml(const KORATest& test, const std::string& imagePath,
                           const ReportXmlOptions& options) {
    // Has to live until the whole text is built, because snprintf and strftime both follow the
    // locale.
    const ClassicLocaleScope classic;
    ReportXmlWriter w(options.codePage);
    // Only an estimate to save reallocations, the buffer still grows when needed: 20 readings and
    // no data points reserve 4096 + 512 * 20 = 14336 bytes. The larger count is enough because
    // only one of the two kinds is written.
    w.reserve(4096 + 512 * std::size_t(std::max(test.m_numReadings, test.m_numDataPoints)));
    w.open("talvoricreport");
    writeReportInfo(w, test, imagePath, options);
    w.open("korareport");
    writeReportData(w, test);
    if (test.IsDynamic())
        writeDataPoints(w, test);
    else
        writeReadings(w, test);
    w.close("korareport");
    w.close("talvoricreport");
    return w.take();
}

bool WriteReportXml(const KORATest& test, const std::string& path, const std::string& imagePath,
                    const ReportXmlOptions& options, std::string* error) {
    // The document is complete in memory before WriteOutputFile is called.
    return WriteOutputFile(path, BuildReportXml(test, imagePath, options), error);
}
