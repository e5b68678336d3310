// The test record: life cycle, type names and predicates, reading labels, temperature
// correction, winding derivation, sample decoding and ranges.
#include "KORATest.h"

#include "TextUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {
// KORA type codes and their names (also used by DRX meters other than the DRX-403).
struct TypeName {
    unsigned code;
    const char* name;
};

constexpr TypeName kKoraNames[] = {
    {1, "V1"},
    {2, "V1, V2"},
    {3, "V1,V2,V3"},
    {4, "LTC 2000"},
    {5, "LTC 1000"},
    {9, "V1 Special"},
    {10, "V1,V2 Special"},
    {11, "V1,V2,V3 Special"},
    {17, "V1 Static LTC Test"},
    {18, "V1,V2 Static LTC Test"},
    {19, "V1,V2,V3 Static LTC Test"},
    {32, "Drying Run Log"},
};

// These codes combine bits: 4 is what IsStaticLtc tests, 16 what IsDynamic tests, and 1 and 2 what
// HasR1 and HasR2 test. So 6 (4 + 2) is a static LTC test with V1 and V2.
constexpr TypeName kHpzNames[] = {
    {1, "V1"},
    {2, "V1, V2"},
    {4, "Static LTC Test"},
    {5, "V1 Static LTC Test"},
    {6, "V1,V2 Static LTC Test"},
    {9, "V1 Special"},
    {10, "V1,V2 Special"},
    {16, "Dynamic LTC"},
};

// The low four bits name the winding and the higher bits the kind of test: 16 special, 32 LTC, 64
// dynamic. For example, 74 = 64 + 10 is the dynamic form of winding 10, three-phase Y with
// neutral.
constexpr TypeName kDrx403Names[] = {
    {1, "H/X1-H/X0 Res Test"},
    {2, "H/X2-H/X0 Res Test"},
    {3, "H/X3-H/X0 Res Test"},
    {4, "H/X1-H/X3 Res Test"},
    {5, "H/X2-H/X1 Res Test"},
    {6, "H/X3-H/X2 Res Test"},
    {9, "3-Phase D Res Test"},
    {10, "3-Phase Y With Neutral Res Test"},
    {11, "3-Phase Y No Neutral Res Test"},
    {17, "H/X1-H/X0 Special Test"},
    {18, "H/X2-H/X0 Special Test"},
    {19, "H/X3-H/X0 Special Test"},
    {20, "H/X1-H/X3 Special Test"},
    {21, "H/X2-H/X1 Special Test"},
    {22, "H/X3-H/X2 Special Test"},
    {25, "3-Phase D Special Test"},
    {26, "3-Phase Y with Neutral Special Test"},
    {27, "3-Phase Y Special Test"},
    {33, "H/X1-H/X0 Res LTC"},
    {34, "H/X2-H/X0 Res LTC"},
    {35, "H/X3-H/X0 Res LTC"},
    {36, "H/X1-H/X3 Res LTC"},
    {37, "H/X2-H/X1 Res LTC"},
    {38, "H/X3-H/X2 Res LTC"},
    {41, "3-Phase D Res LTC"},
    {42, "3-Phase Y with Neutral Res LTC"},
    {43, "3-Phase Y no Neutral Res LTC"},
    {65, "H/X1-H/X0 Dynamic LTC"},
    {66, "H/X2-H/X0 Dynamic LTC Test"},
    {67, "H/X3-H/X0 Dynamic LTC"},
    {68, "H/X1-H/X3 Dynamic LTC"},
    {69, "H/X2-H/X1 Dynamic LTC"},
    {70, "H/X3-H/X2 Dynamic LTC"},
    {73, "3-Phase D Dynamic LTC"},
    {74, "3-Phase Y with Neutral Dynamic LTC"},
    {75, "3-Phase Y Dynamic LTC"},
};

// The array size is deduced, so a table can grow without a separate count. An unknown code gives
// null, which callers must check before making a std::string of it.
template <std::size_t N> const char* findName(const TypeName (&table)[N], unsigned code) {
    for (const TypeName& t : table)
        if (t.code == code) return t.name;
    return nullptr;
}

bool isOneOf(unsigned code, std::initializer_list<unsigned> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

// make_unique zero-fills the image buffer. It is allocated once and lives as long as the record;
// Reset neither frees nor clears it.
KORATest::KORATest() : m_image(std::make_unique<uint8_t[]>(kImageSize)) {
    Reset();
}

KORATest::~KORATest() = default;

// Returns the record to an empty KORA test. The family flags are cleared too, so a loader has to
// set them after this call and before LoadFromImage. The readings array, m_testType, the drying
// log and the image keep their contents; the zeroed counts are what make the old readings and data
// points invisible.
void KORATest::Reset() {
    m_samples.reset();
    m_samplesSize = 0;
    m_numSamples = 0;
    m_durationSec = 0;
    m_tempMeasured = m_tempReference = m_tempConstant = 0;
    m_tempCorrection = false;
    m_comment.clear();
    m_numDataPoints = 0;
    m_rangeCurrent = m_rangeResistance = m_rangeMotor = {0, 0};
    m_numReadings = 0;
    m_isDRX = 0;
    m_isDRX403 = m_isHPZS2 = m_isTextTest = m_hasInstrumentText = m_isRawImageFile = false;
    for (std::string* s : {&m_company, &m_station, &m_circuit, &m_manufacturer, &m_model, &m_serialNumber,
                           &m_kva, &m_operator, &m_testDate, &m_testTime, &m_drx403Tap})
        s->clear();
    m_numRaise = m_numLower = 0;
    m_interval = 0;
    m_recordSeconds = 0;
    m_drxScale = 0;
    m_drx403TestType = m_drx403TestMode = 0;
    // Only the links are dropped; the overlay tests belong to someone else and must not be deleted
    // here.
    m_overlays = {nullptr, nullptr};
    m_numOverlays = 0;
    m_numNeutral = 1;
    m_numPhases = 1;
}

std::string KORATest::TestTypeName() const {
    if (m_isDRX403) {
        // A DRX-403 that monitors a drying run keeps its log under the same type as every other
        // instrument; its own table has no name for it.
        if (m_testType == 32) return "Drying Run Log";
        // The automatic modes outrank the type code, so the table is consulted only for the other
        // modes.
        if (m_drx403TestMode == 4) return "Single Phase Auto";
        if (m_drx403TestMode == 5) return "Y Auto";
        if (const char* name = findName(kDrx403Names, m_testType)) return name;
        char buffer[48];
        // An unlisted DRX-403 code stays visible as hex and decimal: 80 reads "0x50 (80)". The
        // other families give an empty string instead.
        std::snprintf(buffer, sizeof buffer, "0x%x (%d)", m_testType, int(m_testType));
        return buffer;
    }
    const char* name = m_isHPZS2 ? findName(kHpzNames, m_testType) : findName(kKoraNames, m_testType);
    return name ? name : "";
}

// The same code means different things per family, so the family flags must be right before any of
// these predicates is used: 5 is dynamic on a KORA but a static LTC test on an HPZ.
bool KORATest::IsDynamic() const {
    if (m_isDRX403) return m_testType & 64;
    if (m_isHPZS2) return m_testType & 16;
    return m_testType == 4 || m_testType == 5;
}

bool KORATest::IsStaticLtc() const {
    if (m_isDRX403) return m_testType & 32;
    if (m_isHPZS2) return m_testType & 4;
    return m_testType >= 17 && m_testType <= 19;
}

bool KORATest::HasR1() const {
    if (m_isDRX403) return true;
    // True when bit 1 or bit 2 is set, so code 2 has R1 as well as R2, while code 4 alone has
    // neither.
    if (m_isHPZS2) return m_testType & 3;
    return !IsDynamic();
}

bool KORATest::HasR2() const {
    if (m_isDRX403) {
        unsigned winding = m_testType & 15;
        // 112 is 16 + 32 + 64. Type 25 has winding 9 and bit 16, so it has R2 whatever the phase
        // count or mode; plain 9 and 11 go on to the rule below.
        if ((winding == 9 || winding == 11) && (m_testType & 112)) return true;
        return m_numPhases > 1 && !IsWyeNeutral() && m_drx403TestMode != 5;
    }
    if (m_isHPZS2) return m_testType & 2;
    return isOneOf(m_testType, {2, 3, 10, 11, 18, 19});
}

bool KORATest::HasR3() const {
    return !m_isDRX403 && !m_isHPZS2 && isOneOf(m_testType, {3, 11, 19});
}

bool KORATest::IsWyeNeutral() const {
    // Winding 10 on its own and with 16, 32 or 64 added. The two predicates below follow the same
    // pattern for windings 11 and 9.
    return m_isDRX403 && isOneOf(m_testType, {10, 26, 42, 74});
}

bool KORATest::IsWyeNoNeutral() const {
    return m_isDRX403 && isOneOf(m_testType, {11, 27, 43, 75});
}

bool KORATest::IsDelta() const {
    return m_isDRX403 && isOneOf(m_testType, {9, 25, 41, 73});
}

int KORATest::SamplesPerSecond() const {
    // CountDrxSamples divides by the same 83 as a literal, so the two must change together.
    if (m_isDRX) return 83;
    return m_testType == 4 ? 2000 : 1000;
}

// The DRX-403 flag is tested before m_isDRX, so a record with both flags set still gets 2.
int KORATest::FamilyCode() const {
    if (m_isHPZS2) return 3;
    if (m_isDRX403) return 2;
    return m_isDRX ? 1 : 0;
}

std::vector<std::string> KORATest::ReadingLabels() const {
    static const char* const kPhases[3] = {"A", "B", "C"};
    static const char* const kAutoY[3] = {"H1 - X1", "H2 - X2", "H3 - X3"};
    static const char* const kWyeNeutral[3] = {"H/X1 - H/X0", "H/X2 - H/X0", "H/X3 - H/X0"};
    static const char* const kTerminals[3] = {"H/X1 - H/X3", "H/X2 - H/X1", "H/X3 - H/X2"};

    std::vector<std::string> labels;
    int count = std::clamp(m_numReadings, 0, kMaxReadings);
    labels.reserve(count);
    // T counts tap positions, N neutral positions, k the phase from 1 to 3, and n the plain
    // reading number. With two lower taps, three neutrals and one phase the static LTC labels run
    // 2L, 1L, NL, N, NR, 1R, 2R. m_numRaise is not consulted: the R side continues until the
    // readings end.
    long long T = m_numLower;
    long long N = m_numNeutral;
    int k = 1;
    long long n = 1;
    const bool staticLtc = IsStaticLtc();
    char buffer[64];
    for (int i = 0; i < count; ++i) {
        std::string phase;
        if (m_numPhases > 1) {
            if (k > 3) k = 1;
            phase = kPhases[k - 1];
            if (m_isDRX403) {
                const char* winding = m_drx403TestMode == 5 ? kAutoY[k - 1]
                                      : IsWyeNeutral()      ? kWyeNeutral[k - 1]
                                                            : kTerminals[k - 1];
                phase += ' ';
                phase += winding;
            }
        }
        // With one phase each reading moves to the next position; with several, the position holds
        // until phase C is done, so A, B and C share it.
        const bool advance = m_numPhases == 1 || (m_numPhases != 0 && k == 3);
        std::string label;
        if (staticLtc) {
            if (T > 0) {
                std::snprintf(buffer, sizeof buffer, "%2lldL", T);
                label = buffer;
                if (advance) --T;
            } else if (T < 0) {
                std::snprintf(buffer, sizeof buffer, "%2lldR", -T);
                label = buffer;
                // T keeps falling below zero, and the label prints its negation: -1 is 1R, -2 is
                // 2R.
                if (advance) --T;
            } else {
                static const char* const kThree[3] = {"NR", " N", "NL"};
                static const char* const kFive[5] = {"NR2", "NR1", " N", "NL1", "NL2"};
                std::string_view neutral;
                if (m_numNeutral == 1)
                    neutral = " N";
                else if (m_numNeutral == 3)
                    neutral = kThree[N == 3 ? 2 : N == 2 ? 1 : 0];
                else if (m_numNeutral == 5 && N >= 1 && N <= 5)
                    neutral = kFive[N - 1];
                label.assign(neutral);
                if (advance) --N;
                // While neutral positions remain T stays 0 and the next reading comes back to this
                // branch; once N is used up, -1 starts the R side.
                T = N <= 0 ? -1 : 0;
            }
            if (!phase.empty())
                label += "  " + phase;
            else if (m_isDRX403)
                label += " " + m_drx403Tap;
        } else if (m_numPhases <= 1) {
            std::snprintf(buffer, sizeof buffer, "%2lld", n);
            label = buffer;
            ++n;
            // Mode 0 is also the value after Reset, so this applies to every family; an empty tap
            // text adds just two blanks.
            if (m_drx403TestMode == 0) label += "  " + m_drx403Tap;
            if (m_isDRX403 && m_drx403TestMode == 4) label += "  H1-X1";
            if (m_isDRX403 && m_drx403TestMode == 5) label += "  H1-X2";
        } else {
            std::snprintf(buffer, sizeof buffer, "%2lld  ", n);
            label = buffer + phase;
            // The number advances after phase C, giving 1 A, 1 B, 1 C, 2 A.
            if (k == 3) ++n;
        }
        labels.push_back(std::move(label));
        ++k;
    }
    return labels;
}

// Fills the derived fields of one reading from its raw values; the corrected values are stored
// even when m_tempCorrection is off. Indexes outside the array are ignored.
void KORATest::CompleteReading(int i) {
    if (i < 0 || i >= kMaxReadings) return;
    KORAReading& r = m_readings[i];
    const double f = (m_tempReference + m_tempConstant) / (m_tempMeasured + m_tempConstant);
    r.m_r1s = r.m_r1 * f;
    r.m_r2s = r.m_r2 * f;
    r.m_r3s = r.m_r3 * f;
    // An HPZ stores seconds, the others a flag. Reading index 3 with the flag set is labelled 3 *
    // 30 = 90 seconds.
    const long long step = m_isHPZS2 ? m_interval : (m_interval ? 30 : 60);
    r.m_timeLabel = FormatElapsed(i * step);
}

double KORATest::Corrected(double value) const {
    // A constant of 0 is replaced by 234.5. With 25 measured and 75 as reference the factor is
    // 309.5 / 259.5, about 1.193, so 1000 micro-ohms becomes about 1193.
    const double tk = m_tempConstant == 0 ? 234.5 : m_tempConstant;
    const double f = (m_tempReference + tk) / (m_tempMeasured + tk);
    return value * f;
}

// Works from the uncorrected values, so repeated calls do not compound the factor. With correction
// off the corrected fields keep what they held.
void KORATest::RecomputeCorrected() {
    if (!m_tempCorrection) return;
    const int count = std::clamp(m_numReadings, 0, kMaxReadings);
    for (int i = 0; i < count; ++i) {
        KORAReading& r = m_readings[i];
        r.m_r1s = Corrected(r.m_r1);
        r.m_r2s = Corrected(r.m_r2);
        r.m_r3s = Corrected(r.m_r3);
    }
}

void KORATest::DeriveWindings() {
    // A division with a negative numerator or a denominator that is not positive gives 0.
    auto divide = [](double numerator, double denominator) {
        return numerator < 0 || denominator <= 0 ? 0.0 : numerator / denominator;
    };
    const int count = std::clamp(m_numReadings, 0, kMaxReadings);
    // Readings are taken in threes, one per phase, from m_r1; the per-winding result overwrites
    // m_r2.
    for (int k = 0; k < count && k + 2 < kMaxReadings; k += 3) {
        KORAReading* r = &m_readings[k];
        const double a = r[0].m_r1, b = r[1].m_r1, c = r[2].m_r1;
        if (IsDelta()) {
            // Solves the three terminal-to-terminal resistances for the delta's windings. With a =
            // b = c = 2, u is 12 - 6 = 6 and each winding is 6 / 2 = 3; check: 3 in parallel with
            // 3 + 3 is 2.
            const double u = a * b + b * c + c * a - 0.5 * (a * a + b * b + c * c);
            r[0].m_r2 = divide(u, b + c - a);
            r[1].m_r2 = divide(u, a + c - b);
            r[2].m_r2 = divide(u, a + b - c);
        } else if (IsWyeNoNeutral()) {
            // Each terminal pair measures two legs in series, so adding the two pairs that share a
            // leg and subtracting the third leaves that leg twice. Pairs 3, 4 and 5 give legs 1, 3
            // and 2. Dividing by 1 serves to turn a negative sum into 0.
            r[0].m_r2 = divide(a + b - c, 1) / 2;
            r[1].m_r2 = divide(b + c - a, 1) / 2;
            r[2].m_r2 = divide(a + c - b, 1) / 2;
        } else {
            for (int j = 0; j < 3; ++j)
                r[j].m_r2 = r[j].m_r1;
        }
        // m_r2 has just changed, so its corrected value must follow; m_r1 is untouched and needs
        // no update.
        if (m_tempCorrection)
            for (int j = 0; j < 3; ++j)
                r[j].m_r2s = Corrected(r[j].m_r2);
    }
}

// Finds the true length of a DRX recording and sets the scale that SampleDrx needs. Other families
// get their existing count back unchanged.
int KORATest::CountDrxSamples(std::size_t size) {
    if (!m_isDRX) return m_numSamples;
    const std::size_t end = std::min(size, m_samplesSize);
    const uint8_t* block = m_samples.get();
    // The scale is little-endian in the last two bytes of the 8-byte block header; a block too
    // short for that header gives 0.
    m_drxScale = block && m_samplesSize >= 8 ? uint16_t(block[6] | block[7] << 8) : 0;
    int count = 0;
    // Whole 3-byte samples only: a sample cut off by the end of the block is not counted.
    for (std::size_t offset = 8; block && offset + 3 <= end && count < 20000; offset += 3) {
        // Three 0xFF bytes end the recording before the block does.
        if (block[offset] == 255 && block[offset + 1] == 255 && block[offset + 2] == 255) break;
        ++count;
    }
    m_numSamples = count;
    m_durationSec = count / 83;
    return count;
}

void KORATest::ComputeRanges() {
    if (IsDynamic()) {
        // The 3-byte DRX samples do not fit the 6-byte scan below, so the ranges are left as they
        // were.
        if (m_isDRX) return;
        // The count is held to what the block contains, so the scan cannot run past its end.
        const long long count = m_samples ? std::min<long long>(m_numSamples, m_samplesSize / 6) : 0;
        if (count <= 0) return;
        const sample::RawRanges r = sample::ScanSamples(m_samples.get(), std::size_t(count));
        m_rangeMotor = {sample::MotorValue(r.motorMin), sample::MotorValue(r.motorMax)};
        m_rangeResistance = {sample::ResistanceValue(r.resistanceMin),
                             sample::ResistanceValue(r.resistanceMax)};
        m_rangeCurrent = {sample::CurrentValue(r.currentMin), sample::CurrentValue(r.currentMax)};
        return;
    }
    // Marks a range that has no value yet; the first value replaces both ends, so 5, 3, 8 ends as
    // (3, 8). Without readings both ends stay at -999.
    constexpr double kUnset = -999;
    m_rangeCurrent = {0, 0};
    m_rangeResistance = {kUnset, kUnset};
    auto add = [this](double v) {
        if (v < m_rangeResistance.first || m_rangeResistance.first == kUnset) m_rangeResistance.first = v;
        if (v > m_rangeResistance.second || m_rangeResistance.second == kUnset) m_rangeResistance.second = v;
    };
    const bool r2 = HasR2(), r3 = HasR3();
    const int count = std::clamp(m_numReadings, 0, kMaxReadings);
    for (int i = 0; i < count; ++i) {
        const KORAReading& r = m_readings[i];
        add(r.m_r1);
        // Corrected values widen the range only while correction is on, because otherwise they may
        // be out of date.
        if (m_tempCorrection) add(r.m_r1s);
        if (r2) {
            add(r.m_r2);
            if (m_tempCorrection) add(r.m_r2s);
        }
        if (r3) {
            add(r.m_r3);
            if (m_tempCorrection) add(r.m_r3s);
        }
    }
}
