// The instrument's text forms: report text and key=value text, their readers, the header
// patching before a text test is saved, the date normalisation and the report-text writer.
#include "ReportText.h"

#include "KORATest.h"
#include "TextUtil.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {
// Width of a header value, shared by the reader and PatchHeaderText(). It has to agree with the
// %-20s columns in WriteReportText().
constexpr std::size_t kHeaderValueLength = 20;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimLeadingBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

// The text after "key" and the blank behind it, cut to 20 characters ("DATE:" and "TIME:" at
// their first blank). False when the key is not on the line.
bool headerValue(std::string_view line, std::string_view key, std::string& value) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return false;
    // Exactly one character behind the key is skipped. A key that ends its line gives an empty
    // value and still returns true, so the field is cleared.
    const std::size_t start = at + key.size() + 1;
    std::string_view rest = start < line.size() ? line.substr(start) : std::string_view();
    if (key == "DATE:" || key == "TIME:")
        rest = rest.substr(0, rest.find(' '));
    else
        rest = rest.substr(0, kHeaderValueLength);
    value.assign(rest);
    return true;
}

// A decimal value behind `key`, scaled to micro-ohms by the unit word that follows it.
bool numberValue(std::string_view line, std::string_view key, double& value) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return false;
    std::string rest(line.substr(at + key.size()));
    // A decimal comma is turned into a point before the number is parsed.
    std::replace(rest.begin(), rest.end(), ',', '.');
    value = ParseLeadingDouble(rest);
    // The unit is looked for behind the first blank after the key: "1,5 MILLI-OHMS" gives 1500 and
    // "2 OHMS" gives 2000000. Any other word leaves the number as it is, which also suits
    // temperatures and currents.
    const std::size_t blank = rest.find(' ');
    if (blank != std::string::npos) {
        std::string_view unit = trimLeadingBlanks(std::string_view(rest).substr(blank));
        if (unit.starts_with("MILLI-OHMS") || unit.starts_with("m-Ohm"))
            value *= 1000;
        else if (unit.starts_with("OHMS") || unit.starts_with("Ohms"))
            value *= 1000000;
    }
    return true;
}

// The second spelling is tried only when the first is not on the line. With neither present, value
// keeps what it had.
bool numberValueEither(std::string_view line, std::string_view key1, std::string_view key2, double& value) {
    return numberValue(line, key1, value) || numberValue(line, key2, value);
}

// Clears a slot before it is filled, so values the text leaves out read as 0 and a missing time as
// 15 blanks.
void startReading(KORAReading& r) {
    r.m_timeLabel = std::string(15, ' ');
    r.m_current = r.m_r1 = r.m_r2 = r.m_r3 = 0;
    r.m_r1s = r.m_r2s = r.m_r3s = 0;
}

// Civil-date arithmetic (proleptic Gregorian) so that a day like Feb 30 rolls over as the
// calendar does, without depending on the time zone.
long long daysFromCivil(long long y, long long m, long long d) {
    // The year is counted from March, which puts a leap day at its very end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of that March-based year from 0: March 1 gives 0, January 1 gives 306.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years are 146097 days, and the offset makes 1970-01-01 day 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil(): day 0 gives day 306 of the March-based year, month index 10, and
// so January 1, 1970.
void civilFromDays(long long z, long long& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}
} // namespace

// While a CR lies ahead, only CR ends a line, and the LFs directly behind it are swallowed:
// "A\r\n\r\nB" gives "A", "" and "B". Once no CR is left, LF ends lines. A final line ending adds
// no empty line. The results are views, so the text must stay alive and unchanged while they are
// used.
std::vector<std::string_view> SplitTextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t cr = text.find('\r', pos);
        if (cr != std::string_view::npos) {
            lines.push_back(text.substr(pos, cr - pos));
            pos = cr + 1;
            while (pos < text.size() && text[pos] == '\n')
                ++pos;
            continue;
        }
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

// Later tests override earlier ones, so their order matters. "V1/V2/V3 STATIC LTC" passes through
// 2 and 3 and ends as 19; "V1 STATIC LTC" also contains "V1 ST" and goes from 1 to 17. Text that
// matches nothing is type 1.
unsigned KORATest::TypeFromText(const std::string& text) {
    auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
    unsigned type = 1;
    if (has("V1/V2")) type = 2;
    if (has("V1/V2/V3")) type = 3;
    if (has("V1/V2 STATIC LTC")) type = 18;
    if (has("V1/V2/V3 STATIC LTC")) type = 19;
    if (has("V1 & V2")) type = 2;
    if (has("V1 ST") || has("V1_ST")) type = 1;
    if (has("V1 STATIC LTC")) type = 17;
    return type;
}

// Works in two passes over one list of lines: header fields up to the dashed separator, then
// readings. The lines are views into m_instrumentText, which must not be changed until both passes
// are done.
int KORATest::ParseReportText(const std::string& text) {
    m_isTextTest = true;
    m_hasInstrumentText = true;
    m_instrumentText = text;
    m_numRaise = m_numLower = 0;
    m_numNeutral = 1;
    m_drx403TestMode = 0;

    const std::vector<std::string_view> lines = SplitTextLines(m_instrumentText);
    std::size_t i = 0;
    // A missing key or an empty value leaves the field as it was, instead of setting it to 0.
    auto integer = [](std::string_view line, std::string_view key, auto apply) {
        std::string value;
        if (headerValue(line, key, value) && !value.empty()) apply(ParseLeadingInt(value));
    };
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // The shorter rule that WriteReportText() puts under the title doesn't reach 42 dashes and
        // so doesn't end the header. Without a separator, i runs to the end and no readings are
        // read.
        if (line.find(std::string(42, '-')) != std::string_view::npos) break;

        constexpr std::string_view kSeries = "HPZ TEST RESULTS FOR SERIES(";
        if (const std::size_t at = line.find(kSeries); at != std::string_view::npos) {
            std::string_view number = line.substr(at + kSeries.size());
            number = number.substr(0, number.find(')'));
            if (ParseLeadingInt(number) == 2) m_isTextTest = false;
        }
        // Each key is searched for anywhere in the line, so two fields side by side are both
        // found; the 20-character cut keeps the first from running into the second.
        headerValue(line, "DATE:", m_testDate);
        headerValue(line, "TIME:", m_testTime);
        headerValue(line, "COMPANY:", m_company);
        headerValue(line, "STATION:", m_station);
        headerValue(line, "CIRCUIT:", m_circuit);
        headerValue(line, "MFR:", m_manufacturer);
        headerValue(line, "MODEL:", m_model);
        headerValue(line, "SN:", m_serialNumber);
        headerValue(line, "KVA:", m_kva);
        headerValue(line, "OPERATOR:", m_operator);
        // The key includes the blank behind "=", so the number follows at once. The presence of
        // this line is what switches the correction on.
        if (numberValue(line, "Measure Temp Tm = ", m_tempMeasured)) m_tempCorrection = true;
        numberValue(line, "Reference Temp Ts = ", m_tempReference);
        numberValue(line, "Tk =", m_tempConstant);
        // Sets both sides at once; a NUM_RAISE or NUM_LOWER on a later line replaces its own side.
        integer(line, "NUM_STEPS:", [this](int v) { m_numRaise = m_numLower = v; });
        integer(line, "NUM_NEUTRAL:", [this](int v) { m_numNeutral = v; });
        integer(line, "NUM_RAISE:", [this](int v) { m_numRaise = v; });
        integer(line, "NUM_LOWER:", [this](int v) { m_numLower = v; });
        integer(line, "ISDRX403:", [this](int v) { m_isDRX403 = v != 0; });
        integer(line, "ISDRX:", [this](int v) { m_isDRX = v != 0; });
        integer(line, "DRX403_TESTTYPE:", [this](int v) { m_drx403TestType = v; });
        integer(line, "DRX403_TESTMODE:", [this](int v) { m_drx403TestMode = v; });
        integer(line, "DRX403_FILETESTTYPE:", [this](int v) { m_testType = unsigned(v); });
        integer(line, "NUM_PHASE:", [this](int v) { m_numPhases = std::max(v, 1); });
        std::string tap;
        if (headerValue(line, "DRX403TAP:", tap) && !tap.empty()) m_drx403Tap = tap;
    }

    // Readings begin two lines after the separator. Lines before the first reading, and the
    // lines of readings beyond the capacity, are read into a reading that is not kept.
    KORAReading discarded;
    KORAReading* reading = nullptr;
    for (i += 2; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A reading starts with a digit in the first or second column, or with "N". The second
        // line of a written reading begins with six blanks, so it counts as a continuation.
        const bool starts =
            !line.empty() && (isDigit(line[0]) || (line.size() > 1 && isDigit(line[1])) || line[0] == 'N');
        if (starts) {
            // The count goes up only while there is room, so it can't pass kMaxReadings.
            reading = m_numReadings < kMaxReadings ? &m_readings[m_numReadings++] : &discarded;
            startReading(*reading);
            // The type is taken again from each reading's first line, so the last reading decides.
            // A DRX403 keeps the type its header gave in DRX403_FILETESTTYPE.
            if (!m_isDRX403) m_testType = TypeFromText(std::string(line));
        }
        const bool kept = reading && reading != &discarded;
        KORAReading& r = kept ? *reading : discarded;

        if (numberValueEither(line, "R1 =", "R1=", r.m_r1)) {
            // Text behind the unit of the last value on the line is the operator's note: "R1 =12.5
            // MILLI-OHMS hot" adds "hot" and a tab to m_comment. The 5 skips "OHMS" and one blank.
            // An empty note still adds its tab.
            const std::size_t lastEquals = line.rfind('=');
            const std::size_t ohms = line.find("OHMS", lastEquals);
            if (ohms != std::string_view::npos && kept) {
                std::string_view note = ohms + 5 < line.size() ? line.substr(ohms + 5) : std::string_view();
                m_comment.append(trimLeadingBlanks(note));
                m_comment += '\t';
            }
        }
        numberValueEither(line, "R2 =", "R2=", r.m_r2);
        numberValueEither(line, "R3 =", "R3=", r.m_r3);
        numberValueEither(line, "I=", "I =", r.m_current);
        if (!starts && !line.empty()) {
            if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
                // The label runs from two characters before the first colon to the next blank, so
                // "      10:15:30    R1s=" gives "10:15:30". With a one-digit hour the blank in
                // front is trimmed.
                const std::size_t start = colon >= 2 ? colon - 2 : 0;
                const std::size_t blank = line.find(' ', colon);
                std::string_view label =
                    line.substr(start, blank == std::string_view::npos ? blank : blank - start);
                r.m_timeLabel.assign(trimLeadingBlanks(label));
            }
        }
        // The "s" before the equals sign keeps these values apart from the "R1 =" keys above.
        // Finding one of them marks the test as corrected even without a Tm line.
        if (numberValueEither(line, "R1s =", "R1s=", r.m_r1s)) m_tempCorrection = true;
        if (numberValueEither(line, "R2s =", "R2s=", r.m_r2s)) m_tempCorrection = true;
        if (numberValueEither(line, "R3s =", "R3s=", r.m_r3s)) m_tempCorrection = true;
    }

    // Without step counts, half of the readings go to each side; the division drops the odd one,
    // so 33 readings give 16 and 16.
    if (IsStaticLtc() && m_numRaise == 0) m_numRaise = m_numLower = m_numReadings / 2;
    NormaliseDate();
    // Comes last because the phase count and all the readings must be in place.
    if (m_isDRX403 && m_numPhases > 1 && !IsWyeNeutral()) DeriveWindings();
    return 1;
}

// Each line is split at its first "=", and the key must match exactly. A TYPE line opens a
// reading, and the R1, R2 and CUR lines after it fill that reading. Those three are parsed as
// hexadecimal and get no unit scaling. Lines without "=" and unknown keys are passed over.
int KORATest::ParseKeyText(const std::string& text) {
    m_instrumentText = text;
    m_numReadings = 0;
    m_tempCorrection = false;
    m_numNeutral = 1;

    // Value lines before the first TYPE line, or past the capacity, are not stored.
    KORAReading* reading = nullptr;
    bool firstType = true;
    for (std::string_view line : SplitTextLines(m_instrumentText)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "DATE") {
            // "03/07/2024 10:15:00" is split into date and time. Without a blank the whole value
            // is the date and m_testTime is left alone.
            const std::size_t blank = value.find(' ');
            m_testDate.assign(value.substr(0, blank));
            if (blank != std::string_view::npos) m_testTime.assign(value.substr(blank + 1));
        } else if (key == "COMPANY")
            m_company.assign(value);
        else if (key == "STATION")
            m_station.assign(value);
        else if (key == "CIRCUIT")
            m_circuit.assign(value);
        else if (key == "MFR")
            m_manufacturer.assign(value);
        else if (key == "MODEL")
            m_model.assign(value);
        else if (key == "SN")
            m_serialNumber.assign(value);
        else if (key == "KVA")
            m_kva.assign(value);
        else if (key == "OPERATOR")
            m_operator.assign(value);
        else if (key == "R/L")
            m_numRaise = m_numLower = ParseLeadingInt(value);
        else if (key == "NUM_NEUTRAL")
            m_numNeutral = ParseLeadingInt(value);
        else if (key == "NUM_RAISE")
            m_numRaise = ParseLeadingInt(value);
        else if (key == "NUM_LOWER")
            m_numLower = ParseLeadingInt(value);
        else if (key == "Tm") {
            m_tempMeasured = ParseLeadingDouble(value);
            m_tempCorrection = true;
        } else if (key == "Ts")
            m_tempReference = ParseLeadingDouble(value);
        else if (key == "Tk")
            m_tempConstant = ParseLeadingDouble(value);
        else if (key == "TYPE") {
            if (m_numReadings < kMaxReadings) {
                reading = &m_readings[m_numReadings++];
                startReading(*reading);
            } else {
                // Dropping the pointer keeps the values of a surplus reading from overwriting the
                // last one stored.
                reading = nullptr;
            }
            // Here the first TYPE line decides for the whole test, unlike the report text, where
            // the last reading does.
            if (firstType) m_testType = TypeFromText(std::string(value));
            firstType = false;
        } else if (key == "R1" && reading)
            reading->m_r1 = double(ParseLeadingHex(value));
        else if (key == "R2" && reading)
            reading->m_r2 = double(ParseLeadingHex(value));
        else if (key == "CUR" && reading)
            reading->m_current = double(ParseLeadingHex(value));
    }

    if (m_tempCorrection) {
        // Done after the loop because Ts and Tk may stand behind the readings. With Tm 25, Ts 75
        // and Tk 225 the factor is 300 / 250 = 1.2, so an R1 of 1000 gives an R1s of 1200.
        const double f = (m_tempReference + m_tempConstant) / (m_tempMeasured + m_tempConstant);
        for (int i = 0; i < m_numReadings; ++i) {
            KORAReading& r = m_readings[i];
            r.m_r1s = r.m_r1 * f;
            r.m_r2s = r.m_r2 * f;
            r.m_r3s = r.m_r3 * f;
        }
    }
    NormaliseDate();
    return 1;
}

// Rewrites m_testDate from its month, day and year. Parts that can't be read keep their defaults,
// so an empty date comes out as January 1, 2000.
void KORATest::NormaliseDate() {
    std::string copy = m_testDate;
    std::replace(copy.begin(), copy.end(), '/', ' ');
    long long values[3] = {1, 1, 0}; // month, day, year
    std::string_view rest = copy;
    for (long long& v : values) {
        // Each number as sscanf("%d") reads it; reading stops at the first that is missing.
        std::size_t i = 0;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
            ++i;
        std::size_t j = i;
        if (j < rest.size() && (rest[j] == '-' || rest[j] == '+')) ++j;
        if (j >= rest.size() || !isDigit(rest[j])) break;
        while (j < rest.size() && isDigit(rest[j]))
            ++j;
        // The clamp bounds what the day arithmetic below has to handle, however long the digits in
        // the text are.
        v = std::clamp<long long>(ParseLeadingInt(rest.substr(i, j - i)), -1000000, 1000000);
        rest = rest.substr(j);
    }
    long long month = values[0], day = values[1], year = values[2];
    // A year of 24 becomes 2024 and 85 becomes 1985, while a four-digit year passes unchanged.
    if (year < 50)
        year += 2000;
    else if (year < 90)
        year += 1900;
    // Out-of-range months and days roll over as the calendar does (13/01 is January of the next year).
    const long long monthIndex = month - 1;
    // Division rounded down, so months below 1 go back a year: month 0 has index -1, shift -1 and
    // becomes month 12 of the year before. Month 13 has shift 1 and becomes month 1.
    const long long yearShift = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
    const long long normalMonth = monthIndex - yearShift * 12 + 1;
    long long y;
    int m, d;
    // Counting on from the first of the month lets the day overflow: 02/30/2024 is February 1 plus
    // 29 days, which is March 1.
    civilFromDays(daysFromCivil(year + yearShift, normalMonth, 1) + day - 1, y, m, d);
    m_testDate = FormatTestDate(m, d, int(y));
}

// Writes the edited header fields back into m_instrumentText and leaves the rest of the text as it
// is. A field whose key isn't in the text is skipped, not added.
void KORATest::PatchHeaderText() {
    const bool reportText = m_instrumentText.find("HPZ TEST RESULTS") != std::string::npos;
    const std::pair<const char*, const std::string*> fields[] = {
        {"COMPANY", &m_company}, {"CIRCUIT", &m_circuit},  {"MODEL", &m_model},     {"KVA", &m_kva},
        {"STATION", &m_station}, {"MFR", &m_manufacturer}, {"SN", &m_serialNumber}, {"OPERATOR", &m_operator},
    };
    std::string& text = m_instrumentText;
    // Looks at the text as it stands at each call, since every replacement may move what follows.
    auto lineEnd = [&text](std::size_t from) {
        const std::size_t end = text.find_first_of("\r\n", from);
        return end == std::string::npos ? text.size() : end;
    };
    for (const auto& [key, field] : fields) {
        // Padding to the width of the old value keeps a second field on the same line in its
        // column.
        const std::string value = PadRight(*field, kHeaderValueLength);
        if (reportText) {
            const std::size_t at = text.find(std::string(key) + ":");
            if (at == std::string::npos) continue;
            const std::size_t colon = text.find(':', at);
            // The old value is the 20 characters behind ": ", or fewer where the line ends first.
            std::size_t valueStart = colon + 1;
            // Skips the blank behind the colon, but not a line ending, which would otherwise be
            // overwritten when the old value is missing.
            if (valueStart < text.size() && text[valueStart] != '\r' && text[valueStart] != '\n')
                ++valueStart;
            const std::size_t valueEnd = std::min(valueStart + kHeaderValueLength, lineEnd(valueStart));
            text = text.substr(0, valueStart) + value + text.substr(valueEnd);
        } else {
            const std::string keyEquals = std::string(key) + "=";
            const std::size_t at = text.find(keyEquals);
            if (at == std::string::npos) continue;
            const std::size_t valueStart = at + keyEquals.size();
            // Key=value text has one field to a line, so everything up to the line's end is
            // replaced.
            text = text.substr(0, valueStart) + value + text.substr(lineEnd(valueStart));
        }
    }
}

// Produces the layout ParseReportText() reads: labels, separator, spacing and the two lines of a
// reading must be changed in both places together.
std::string WriteReportText(const ReportTextHeader& h, const std::vector<ReportTextReading>& readings) {
    std::string out;
    out += format("                         HPZ TEST RESULTS FOR SERIES(%d) DEVICE\r\n", h.series);
    out += "                         ----------------\r\n";
    out += "\r\n";
    out +=
        format("TEST NUMBER: %s            # OF TESTS: %d\r\n", h.testNumber.c_str(), int(readings.size()));
    out += format("       DATE: %02d/%02d/%04d                  TIME: %02d:%02d:%02d\r\n", h.month, h.day,
                  h.year, h.hour, h.minute, h.second);
    // Short values are padded to 20 characters, but longer ones are not cut and push the second
    // field to the right.
    auto pair = [&out](const char* key1, const std::string& v1, const char* key2, const std::string& v2) {
        out += format("    %s: %-20s            %s: %-20s\r\n", key1, v1.c_str(), key2, v2.c_str());
    };
    pair("COMPANY", h.company, "STATION", h.station);
    pair("CIRCUIT", h.circuit, "MFR", h.manufacturer);
    pair("MODEL", h.model, "SN", h.serialNumber);
    pair("KVA", h.kva, "OPERATOR", h.operatorName);
    out += format("    NUM_RAISE: %d\r\n", h.numRaise);
    out += format("    NUM_LOWER: %d\r\n", h.numLower);
    out += format("    NUM_NEUTRAL: %d\r\n", h.numNeutral);
    out += format("    ISDRX403: %d\r\n", h.isDrx403 ? 1 : 0);
    out += format("    ISDRX: %d\r\n", h.isDrx ? 1 : 0);
    out += format("    DRX403TAP: %s\r\n", h.drx403Tap.c_str());
    out += format("    NUM_PHASE: %d\r\n", h.threePhase ? 3 : 1);
    out += format("    DRX403_TESTTYPE: %d\r\n", h.drx403TestType);
    out += format("    DRX403_TESTMODE: %d\r\n", h.drx403TestMode);
    if (h.isDrx403) {
        // Modes 1 to 3 give 9 to 11, and any other mode gives the test type itself. Over tap
        // positions 32 is added, so mode 2 becomes 42. ParseReportText() takes this number as
        // m_testType.
        int code = h.drx403TestMode == 1   ? 9
                   : h.drx403TestMode == 2 ? 10
                   : h.drx403TestMode == 3 ? 11
                                           : h.drx403TestType;
        if (h.overTapPositions) code += 32;
        out += format("    DRX403_FILETESTTYPE: %d\r\n", code);
    }
    out += "\r\n";
    // Left out as a whole when there is no correction, because reading a Tm line back would switch
    // it on.
    if (h.tempCorrection) {
        out += format("  Measure Temp Tm = %s C\r\n", h.tempMeasured.c_str());
        out += format("Reference Temp Ts = %s C\r\n", h.tempReference.c_str());
        out += format("               Tk = %s C\r\n", h.aluminium ? "225" : "234.5");
    }
    out += "\r\n";
    out += "TEST  TYPE     R1                      R2                      TAP/WINDING\r\n";
    out += "      TIME\r\n";
    out += std::string(80, '-') + "\r\n";
    // This blank line is needed: the reader takes up readings two lines after the dashes.
    out += "\r\n";
    // An absent value loses its label too; a bare "R2 =" would be found by the reader as a value.
    auto labelled = [](const char* label, const std::string& value) {
        return value.empty() ? std::string() : label + value;
    };
    for (const ReportTextReading& r : readings) {
        // The number stands in the first column, where the reader looks for the start of a
        // reading. The temporary strings behind c_str() live until the format() call is done.
        out += format("%-3s    %-20s   R1 =%s            %s            %s  I=%s\r\n", r.number.c_str(),
                      r.typeOrTap.c_str(), r.r1.c_str(), labelled("R2 =", r.r2).c_str(),
                      labelled("R3 =", r.r3).c_str(), r.current.c_str());
        const bool corrected = h.tempCorrection;
        // The six leading blanks mark a continuation line, and the colon in the time is what the
        // reader finds the label by.
        out += format("      %-20s    %s     %s    %s \r\n", r.time.c_str(),
                      corrected ? labelled("R1s=", r.r1s).c_str() : "",
                      corrected ? labelled("R2s=", r.r2s).c_str() : "",
                      corrected ? labelled("R3s=", r.r3s).c_str() : "");
    }
    return out;
}
