/*
 * Works out what the instrument reports about its transformer and its stored tests from the
 * options it is given. The constructor fixes the family, the winding values and a short list of
 * test kinds; a test number then picks its kind, header date and random seed, so no image is kept
 * and the same number gives the same bytes each time. Static tests become a plan of readings for
 * the family's encoder, dynamic ones a recording that is turned into samples one by one.
 * Directory, image and transfer data draw on these same steps and therefore agree.
 */
#include "SimModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr std::size_t kImageLimit = 2097152; // the instrument's memory for one test
constexpr std::size_t kHeader = 256;

struct Site {
    const char *company, *station, *circuit, *mfr, *model, *sn, *kva, *op;
};
const Site kSites[] = {
    {"TALVORIC POWER CO", "ELM STREET SUB", "T1 138/13.8KV", "NORDWERK", "LTC-33 RMV", "NW-448120", "25000",
     "J. ALVAREZ"},
    {"RIVERBEND ELECTRIC", "HARBOR 115KV", "BANK 2", "ATLAS XFMR", "AT-R115", "A17-2291", "40000",
     "M. OKAFOR"},
    {"NORTHGRID UTILITY", "PINE RIDGE", "REG PHASE B", "VOLTREG INC", "VR-32", "VR32-00871", "1667",
     "S. LINDQVIST"},
};

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s.substr(0, 20);
}

// Each call advances the engine, which makes the order of calls part of a test's data: a draw
// added or moved changes the values after it.
double Gauss(std::mt19937& rng, double sigma) {
    std::normal_distribution<double> d(0.0, sigma);
    return d(rng);
}

} // namespace

SimModel::SimModel(const SimOptions& options) : m_model(options.model), m_options(options) {
    if (m_model == "KORA-10" || m_model == "KORA-40")
        m_family = SimFamily::Kora;
    else if (m_model == "DRX-20")
        m_family = SimFamily::Drx;
    else if (m_model == "DRX-203" || m_model == "DRX-403")
        m_family = SimFamily::Drx403;
    else if (m_model == "HPZ10PS2")
        m_family = SimFamily::HpzS2;
    else
        m_family = SimFamily::HpzText;

    // The transformer: a 138 kV winding with a +-16 step tap changer and a 13.8 kV winding. Its
    // resistance differs from one seed to the next by up to 1.2 %; the phases of this healthy
    // transformer differ only a little, as real ones do: the highest is 0.35 to 0.6 % above the
    // lowest at the lowest tap (less relative to the higher taps' resistance), the seed choosing
    // the order and the middle phase's place.
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<double> spread(-0.012, 0.012);
    const Site& site = kSites[options.seed % 3];
    m_xfmr.texts = {site.company, site.station, site.circuit, site.mfr,
                    site.model,   site.sn,      site.kva,     site.op};
    double draw[3];
    for (int p = 0; p < 3; ++p) {
        draw[p] = spread(rng);
        m_xfmr.lvMicroOhm[p] = 4120.0 * (1 + spread(rng));
    }
    const double lowest = std::min({draw[0], draw[1], draw[2]});
    const double highest = std::max({draw[0], draw[1], draw[2]});
    // The draws lie within +-0.012, so highest - lowest is at most 0.024 and the spread runs from
    // 0.0035 to 0.006. Draws of -0.006, 0 and 0.006 give 0.0035 + 0.0025 * 0.5 = 0.00475.
    const double phaseSpread = 0.0035 + 0.0025 * (highest - lowest) / 0.024;
    for (int p = 0; p < 3; ++p) {
        // Runs from 0 for the lowest draw to 1 for the highest; three equal draws would divide by
        // zero and take the middle instead.
        const double place = highest > lowest ? (draw[p] - lowest) / (highest - lowest) : 0.5;
        // draw[0] moves all three phases together, while place - 0.5 sets them apart around that
        // common value. With draw[p] here the phases could differ by about 2.4 %, far more than
        // phaseSpread allows.
        m_xfmr.hvMicroOhm[p] = 285000.0 * (1 + draw[0]) * (1 + phaseSpread * (place - 0.5));
    }
    m_xfmr.stepMicroOhm = 3150.0;
    m_xfmr.numSteps = 16;
    m_xfmr.numNeutral = 3;
    m_xfmr.tempC = 21.0 + (options.seed % 7);

    using K = Kind;
    // An entry's place in the list is its test number less one, and longer directories repeat the
    // list, so moving an entry changes which test a number returns. The last field counts readings
    // for Numbered and ThreePhase and gives seconds for Dynamic; the tap-changer kinds do not use
    // it.
    switch (m_family) {
    case SimFamily::Kora:
        m_kinds = {{3, K::Numbered, 6},  {19, K::Ltc, 0},     {5, K::Dynamic, 20}, {17, K::Ltc, 0},
                   {2, K::Numbered, 4},  {4, K::Dynamic, 12}, {18, K::Ltc, 0},     {1, K::Numbered, 8},
                   {11, K::Numbered, 3}, {4, K::Dynamic, 999}}; // the last fills the whole memory
        break;
    case SimFamily::Drx:
        m_kinds = {
            {2, K::Numbered, 6}, {18, K::Ltc, 0}, {5, K::Dynamic, 60}, {1, K::Numbered, 5}, {17, K::Ltc, 0}};
        break;
    case SimFamily::Drx403:
        m_kinds = {{1, K::Numbered, 5},    {9, K::ThreePhase, 3},     {10, K::ThreePhase, 2},
                   {33, K::Ltc, 0},        {41, K::ThreePhaseLtc, 0}, {65, K::Dynamic, 45},
                   {11, K::ThreePhase, 2}, {73, K::Dynamic, 240},     {42, K::ThreePhaseLtc, 0},
                   {5, K::Numbered, 4}};
        break;
    case SimFamily::HpzS2:
        m_kinds = {{1, K::Numbered, 6}, {6, K::Ltc, 0}, {2, K::Numbered, 5}, {5, K::Ltc, 0}};
        break;
    case SimFamily::HpzText:
        m_kinds = {{1, K::Numbered, 6}, {18, K::Ltc, 0}, {2, K::Numbered, 4}, {17, K::Ltc, 0}};
        break;
    }
}

std::string SimModel::versionText() const {
    // At most 18 characters: the model name and the firmware version.
    static const std::pair<const char*, const char*> kVersions[] = {
        {"KORA-10", "KORA-10 V4.12"}, {"KORA-40", "KORA-40 V4.12"},   {"DRX-20", "DRX-20 V2.07"},
        {"DRX-203", "DRX-203 V3.05"}, {"DRX-403", "DRX-403 V3.05"},   {"HPZ10P", "HPZ10P V1.31"},
        {"HPZ40P", "HPZ40P V1.31"},   {"HPZ10PS2", "HPZ10PS2 V2.02"},
    };
    for (const auto& [model, text] : kVersions)
        if (m_model == model) return text;
    return m_model;
}

int SimModel::maxCurrent() const {
    if (m_model == "KORA-10" || m_model == "HPZ10P" || m_model == "HPZ10PS2") return 10;
    if (m_model == "DRX-20" || m_model == "DRX-203") return 20;
    return 40;
}

double SimModel::hvMicroOhm(int phase, int position) const {
    // Counts steps from the lowest position: -16 gives 0, neutral 16 and +16 gives 32, so neutral
    // lies 16 * 3150 = 50400 micro-ohms above the stored winding value. Positions beyond the range
    // are held at its ends.
    const int steps = std::clamp(position, -m_xfmr.numSteps, m_xfmr.numSteps) + m_xfmr.numSteps;
    const double r20 = m_xfmr.hvMicroOhm[std::clamp(phase, 0, 2)] + m_xfmr.stepMicroOhm * steps;
    return r20 * (m_xfmr.tk + m_xfmr.tempC) / (m_xfmr.tk + 20.0);
}

double SimModel::lvMicroOhm(int phase) const {
    return m_xfmr.lvMicroOhm[std::clamp(phase, 0, 2)] * (m_xfmr.tk + m_xfmr.tempC) / (m_xfmr.tk + 20.0);
}

// At sec = 0 the reading is off by the full excess, and after one tauSec about 37 % of it is left.
// Negative times count as 0, so they cannot inflate the result.
double SimModel::settling(double finalMicroOhm, double sec, double excess) const {
    // While the current still rises, L di/dt adds to the voltage: the reading starts high.
    return finalMicroOhm * (1.0 + excess * std::exp(-std::max(0.0, sec) / m_xfmr.tauSec));
}

// ---- stored tests

SimModel::Kind SimModel::kindOf(int number) const {
    // Numbers start at 1 and wrap around the list: with the ten KORA kinds, test 11 is of the same
    // kind as test 1. Nothing is checked against numTests here; that is left to hasTest().
    return m_kinds[static_cast<std::size_t>(number - 1) % m_kinds.size()];
}

bool SimModel::hasTest(int number) const {
    return number >= 1 && number <= m_options.numTests;
}

std::vector<SimStoredTestInfo> SimModel::storedTests() const {
    std::vector<SimStoredTestInfo> list;
    for (int n = 1; n <= m_options.numTests; ++n) {
        const Kind k = kindOf(n);
        list.push_back({n, k.type, k.shape == Kind::Dynamic, typeText(k.type)});
    }
    return list;
}

std::string SimModel::typeText(unsigned type) const {
    if (isHpz() && m_family == SimFamily::HpzText) return "";
    if (m_family == SimFamily::HpzS2) return "";
    if (m_family == SimFamily::Drx403) {
        static const char* windings[] = {"",          "H/X1-H/X0", "H/X2-H/X0",   "H/X3-H/X0",
                                         "H/X1-H/X3", "H/X2-H/X1", "H/X3-H/X2",   "",
                                         "",          "3-PHASE D", "3-PHASE Y-N", "3-PHASE Y"};
        // The low four bits name the winding or connection, 32 marks a tap-changer test and 64 a
        // dynamic one. 41 is 32 + 9 and reads "3-PHASE D RES LTC"; 65 is 64 + 1 and reads
        // "H/X1-H/X0 DYNAMIC LTC".
        const unsigned w = type & 15;
        std::string name = w < 12 ? windings[w] : "?";
        if (type & 64) return name + " DYNAMIC LTC";
        if (type & 32) return name + " RES LTC";
        return name + " RES TEST";
    }
    switch (type) {
    case 1:
        return "V1 KORA";
    case 2:
        return "V1/V2 KORA";
    case 3:
        return "V1/V2/V3 KORA";
    case 4:
        return "LTC 2000 DYNAMIC";
    case 5:
        return "LTC 1000 DYNAMIC";
    case 9:
        return "V1 SPECIAL";
    case 10:
        return "V1/V2 SPECIAL";
    case 11:
        return "V1/V2/V3 SPECIAL";
    case 17:
        return "V1 STATIC LTC";
    case 18:
        return "V1/V2 STATIC LTC";
    case 19:
        return "V1/V2/V3 STATIC LTC";
    case 32:
        return "DRYING RUN LOG";
    default:
        return "TYPE " + std::to_string(type);
    }
}

SimImagePlan SimModel::headerFor(int number, unsigned typeCode) const {
    SimImagePlan s;
    s.typeCode = typeCode;
    s.texts = m_xfmr.texts;
    // Tests were taken on successive days, at varying times.
    const int day = (number - 1) % 28 + 1;
    // Days stop at 28, so the date exists in any month. Test 30 gets day 2, month 3 + 29 / 28 = 4,
    // hour 8 + 3 = 11, minute 1110 % 60 = 30 and second 390 % 60 = 30.
    s.date = {2026, 3 + ((number - 1) / 28) % 9, day, 8 + number % 9, (number * 37) % 60, (number * 13) % 60};
    s.tm = m_xfmr.tempC;
    s.ts = 75.0;
    s.tk = m_xfmr.tk;
    s.numNeutral = 1;
    s.interval = isHpz() ? 20 : 60;
    return s;
}

SimImagePlan SimModel::staticPlan(int number, const Kind& kind) const {
    SimImagePlan s = headerFor(number, kind.type);
    // Seeded afresh from the instrument's seed and the test number, so directory and transfer see
    // identical readings however often and in whatever order they are asked for.
    std::mt19937 rng(m_options.seed * 7919u + static_cast<uint32_t>(number));
    const double amps = std::min(10, maxCurrent());
    // Channels: KORA V1..V3 are the three phases; DRX R2 is the low-voltage winding; DRX-403
    // single-phase tests measure the one winding selected by the type code.
    const unsigned t = kind.type;
    bool r2 = false, r3 = false;
    int winding = 0;
    if (m_family == SimFamily::Drx403) {
        // Types 1 to 3 and 4 to 6 both map to phases 0 to 2: type 5 gives 4 % 3 = 1. The cast to
        // int comes before the subtraction so that 0 yields -1, which max lifts to 0.
        winding = std::max(0, static_cast<int>(t & 15) - 1) % 3;
    } else if (m_family == SimFamily::HpzS2) {
        r2 = (t & 2) != 0;
    } else {
        r2 = t == 2 || t == 3 || t == 10 || t == 11 || t == 18 || t == 19;
        r3 = t == 3 || t == 11 || t == 19;
    }
    auto noisy = [&](double v) { return v * (1 + Gauss(rng, 0.00015)); };
    auto reading = [&](int position, int index) {
        SimReading r;
        // Each reading is taken once settled; the winding warms a little under the test current.
        const double heat = 1 + 0.00012 * index;
        r.current = m_family == SimFamily::Kora ? amps : noisy(amps * 0.9992);
        // In these families r1 and r2 are the high-voltage and low-voltage windings of one phase;
        // in the others the channels are high-voltage phases.
        if (m_family == SimFamily::Drx || m_family == SimFamily::HpzS2 || m_family == SimFamily::HpzText) {
            r.r1 = noisy(hvMicroOhm(0, position) * heat);
            if (r2) r.r2 = noisy(lvMicroOhm(0) * heat);
        } else {
            r.r1 = noisy(hvMicroOhm(winding, position) * heat);
            if (r2) r.r2 = noisy(hvMicroOhm(1, position) * heat);
            if (r3) r.r3 = noisy(hvMicroOhm(2, position) * heat);
        }
        if (m_family == SimFamily::HpzText) r.current = amps; // series-1 meters report whole amperes
        return r;
    };
    // A three-phase measurement: terminal-to-terminal values of the connection and the winding
    // values the instrument derives from them.
    auto threePhase = [&](int position, int index) {
        double w[3];
        for (int p = 0; p < 3; ++p)
            w[p] = noisy(hvMicroOhm(p, position) * (1 + 0.00012 * index));
        const unsigned conn = t & 15;
        double m[3];
        for (int p = 0; p < 3; ++p) {
            const double a = w[p], b = w[(p + 1) % 3], c = w[(p + 2) % 3];
            // Connection 9 puts one winding in parallel with the other two in series, 11 puts two
            // in series, and anything else reads the winding itself. Three windings of 3 in
            // connection 9 read 3 * 6 / 9 = 2.
            m[p] = conn == 9 ? a * (b + c) / (a + b + c) : conn == 11 ? a + b : a;
        }
        double d[3] = {0, 0, 0};
        const double A = m[0], B = m[1], C = m[2];
        if (conn == 9) {
            // Solves the parallel connection backwards: terminal values of 2, 2, 2 give u = 12 - 6
            // = 6 and each den = 2, so each winding comes out as 3 again. A negative u or a den of
            // zero or less is reported as 0.
            const double u = A * B + B * C + C * A - 0.5 * (A * A + B * B + C * C);
            const double den[3] = {B + C - A, A + C - B, A + B - C};
            for (int p = 0; p < 3; ++p)
                d[p] = (u < 0 || den[p] <= 0) ? 0 : u / den[p];
        } else if (conn == 11) {
            d[0] = std::max(0.0, (A + B - C) / 2);
            d[1] = std::max(0.0, (B + C - A) / 2);
            d[2] = std::max(0.0, (A + C - B) / 2);
        }
        // One position adds three records, one per phase, so a three-phase test holds three times
        // as many readings as positions. r2 stays 0 when the connection is neither 9 nor 11.
        for (int p = 0; p < 3; ++p) {
            SimReading r;
            r.current = noisy(amps * 0.9992);
            r.r1 = m[p];
            r.r2 = d[p];
            s.readings.push_back(r);
        }
    };

    switch (kind.shape) {
    case Kind::Numbered:
        s.interval = isHpz() ? 15 : (number % 2 ? 60 : 30);
        for (int i = 0; i < kind.param; ++i)
            s.readings.push_back(reading(0, i));
        break;
    case Kind::ThreePhase:
        for (int i = 0; i < kind.param; ++i)
            threePhase(0, i);
        break;
    case Kind::Ltc:
    case Kind::ThreePhaseLtc: {
        // From the lowest position up: nL ... 1L, the neutral positions, 1R ... nR.
        const bool three = kind.shape == Kind::ThreePhaseLtc;
        // Gives 16 + 3 + 16 = 35 readings for a single-phase test and (8 + 1 + 8) * 3 = 51 for a
        // three-phase one, both under the 120 records that EncodeKoraImage writes.
        s.numSteps = three ? 8 : m_xfmr.numSteps;
        s.numNeutral = three ? 1 : m_xfmr.numNeutral;
        int index = 0;
        auto at = [&](int position) {
            if (three)
                threePhase(position, index++);
            else
                s.readings.push_back(reading(position, index++));
        };
        for (int p = -s.numSteps; p < 0; ++p)
            at(p);
        for (int n = 0; n < s.numNeutral; ++n)
            at(0);
        for (int p = 1; p <= s.numSteps; ++p)
            at(p);
        break;
    }
    case Kind::Dynamic:
        break;
    }
    return s;
}

std::vector<uint8_t> SimModel::dynamicImage(int number, const Kind& kind) const {
    return recordingImage(headerFor(number, kind.type), storedRecording(number));
}

SimRecording SimModel::storedRecording(int number) const {
    const Kind kind = kindOf(number);
    SimRecording rec;
    const bool drx = isDrx();
    rec.samplesPerSecond = drx ? 83 : (kind.type == 4 ? 2000 : 1000);
    rec.seconds = kind.param;
    // The inner division is on integers and drops a partial sample: 2096896 / 6 gives 349482
    // samples, which at 2000 per second last 174.741 s. The 999 s entry of the KORA list is cut to
    // that.
    if (!drx) // the memory holds at most 2 MiB; a full-length recording fills it
        rec.seconds =
            std::min<double>(rec.seconds, double((kImageLimit - kHeader) / 6) / rec.samplesPerSecond);
    rec.amps = std::min(10, maxCurrent());
    rec.phase = drx && m_family == SimFamily::Drx403 ? std::max(0, int(kind.type & 15) - 1) % 3 : 0;
    rec.startPosition = (number % 5) - 2;
    rec.seed = m_options.seed * 104729u + static_cast<uint32_t>(number);
    // The family's first dynamic test plays every kind of transition (KORA and DRX: test 3).
    const auto first =
        std::find_if(m_kinds.begin(), m_kinds.end(), [](const Kind& k) { return k.shape == Kind::Dynamic; });
    // Compares the number itself, not its kind, so test 13 on a KORA, of the same kind as test 3,
    // is an ordinary recording.
    const bool showcase = number == int(first - m_kinds.begin()) + 1;
    rec.operations = StoredOperations(rec.seconds, showcase, rec.seed);
    return rec;
}

std::vector<uint8_t> SimModel::recordingImage(const SimImagePlan& header, const SimRecording& rec) const {
    SimImagePlan plan = header;
    plan.readings.clear();
    plan.tempsTaken = true;
    std::vector<uint8_t> image = EncodeKoraImage(plan, m_family);
    const bool drx = isDrx();
    long long count = std::llround(rec.seconds * rec.samplesPerSecond);
    const std::size_t sampleSize = drx ? 3 : 6;
    // The 11 bytes are the 8-byte block header and the 3-byte end mark of a DRX image. DRX counts
    // are also held at 20000, about 241 s at 83 per second, which leaves a 240 s test (19920
    // samples) whole.
    const std::size_t room = (kImageLimit - kHeader - (drx ? 11 : 0)) / sampleSize;
    count = std::clamp<long long>(count, 0,
                                  static_cast<long long>(drx ? std::min<std::size_t>(room, 20000) : room));
    const std::size_t n = static_cast<std::size_t>(count);
    // The image gets its final size before any sample is written, because the encoders below
    // receive bare pointers into it and cannot make room themselves.
    image.resize(kHeader + (drx ? 8 + 3 * n + 3 : 6 * n), 0);

    std::mt19937 rng(rec.seed);
    const double fullScale = 2.0 * rec.amps * hvMicroOhm(rec.phase, m_xfmr.numSteps) / 1e6;
    const uint16_t scale = DrxScaleFor(std::max(0.5, fullScale));
    if (drx) EncodeDrxBlockHeader(&image[kHeader], 83, static_cast<uint32_t>(n), scale);

    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rec.samplesPerSecond;
        // The tap position is worked out anew for each sample by replaying the operations, so only
        // the noise generator carries over from one sample to the next. The list needs to be in
        // order of time, as each operation moves on from where the one before it ended.
        int position = rec.startPosition;
        double factor = 1, dip = 0, motor = 0;
        for (const SimTapOperation& op : rec.operations) {
            const double dt = t - op.startSec;
            if (dt < 0) continue;
            // At the end of the range next equals position: the motor still draws current, but the
            // reading does not change.
            const int next = std::clamp(position + op.direction, -m_xfmr.numSteps, m_xfmr.numSteps);
            if (dt < kMotorRunSec) // inrush, then the running current of the drive motor
                motor += 1.8 + 7.5 * std::exp(-dt / 0.06) + 0.08 * std::sin(2 * std::numbers::pi * 50 * t);
            const double tr = dt - kDiverterSec;
            if (next != position && tr >= 0 && tr < op.transition.seconds) {
                // Transition resistors in circuit: the reading rises, the current dips and ripples.
                factor = TransitionResistanceFactor(op.transition, tr);
                dip = std::max(dip, TransitionDip(op.transition, tr));
            } else if (next != position && tr >= op.transition.seconds) {
                // The new tap counts only once the transition is over; until then the old tap's
                // resistance is multiplied by factor.
                position = next;
            }
        }
        const double r = hvMicroOhm(rec.phase, position) * factor;
        const double amps = rec.amps * (1 - dip) * (1 + Gauss(rng, 0.0006));
        const double microOhms = r * (1 + Gauss(rng, 0.0012));
        if (drx) {
            // DRX samples carry the voltage alone: 10 A through 335400 micro-ohms is 3.354 V. The
            // motor current is left out.
            const double volts = amps * microOhms / 1e6;
            EncodeDrxSample(&image[kHeader + 8 + 3 * i], volts, scale, static_cast<uint8_t>(i & 0x7F));
        } else {
            EncodeSample6(&image[kHeader + 6 * i], motor > 0 ? motor + Gauss(rng, 0.01) : 0, microOhms, amps);
        }
    }
    if (drx) { // the end of the samples
        uint8_t* end = &image[kHeader + 8 + 3 * n];
        end[0] = end[1] = end[2] = 0xFF;
    }
    return image;
}

SimImagePlan SimModel::storedPlan(int number) const {
    const Kind kind = kindOf(number);
    return kind.shape == Kind::Dynamic ? headerFor(number, kind.type) : staticPlan(number, kind);
}

std::vector<uint8_t> SimModel::testImage(int number) const {
    if (!hasTest(number)) return {};
    const Kind kind = kindOf(number);
    if (kind.shape == Kind::Dynamic) return dynamicImage(number, kind);
    const SimImagePlan plan = staticPlan(number, kind);
    if (m_family == SimFamily::HpzS2) return EncodeHpzImage(plan);
    if (m_family == SimFamily::HpzText) {
        // For the series-1 meters the text itself is returned as bytes, so that transferData() can
        // treat all families alike.
        const std::string text = EncodeKeyText(plan);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    return EncodeKoraImage(plan, m_family);
}

std::string SimModel::asTransferData(const std::vector<uint8_t>& image, const SimImagePlan&) const {
    // For the other families the string is only a byte container: binary images hold zero bytes,
    // so its length counts, not a terminator.
    if (m_family == SimFamily::HpzS2) return HexText(image);
    return std::string(image.begin(), image.end());
}

std::string SimModel::transferData(int number) const {
    if (!hasTest(number)) return {};
    return asTransferData(testImage(number), {});
}

std::vector<uint8_t> SimModel::dryingLogImage() const {
    if (isHpz() || !m_options.dryingLog) return {};
    SimImagePlan plan = headerFor(1, 32);
    plan.tempsTaken = false;
    // Oil drying under vacuum, logged every two hours: the insulation resistance (MOhm x 10)
    // climbs as water leaves, the oil temperature (deg C x 10) and the vacuum (Pa) settle.
    std::vector<SimLogRecord> entries;
    std::mt19937 rng(m_options.seed * 31u + 5u);
    for (int i = 0; i < 36; ++i) {
        SimLogRecord e;
        // Hours run on past midnight and are then split: entry 35 is 6 + 70 = 76 hours, which is
        // day 13 at 04:00.
        const int hours = 6 + 2 * i;
        e.date = {2026, 2, 10 + hours / 24, hours % 24, 0, 0};
        const double progress = 1 - std::exp(-i / 12.0);
        // Scaling by 10 comes before rounding and keeps one decimal, so 62.0 is stored as 620;
        // value3 is rounded without scaling.
        e.value1 = static_cast<uint16_t>(std::lround((62 + 14 * progress + Gauss(rng, 0.3)) * 10));
        e.value2 = static_cast<uint32_t>(std::lround((45 + 1900 * progress + Gauss(rng, 6)) * 10));
        e.value3 = static_cast<uint16_t>(std::lround(120 - 95 * progress + Gauss(rng, 1)));
        entries.push_back(e);
    }
    return EncodeDryingLog(plan, entries);
}

std::string SimModel::dryingLogData() const {
    const std::vector<uint8_t> image = dryingLogImage();
    return image.empty() ? std::string() : HexText(image);
}

std::vector<std::string> SimModel::directoryLines() const {
    std::vector<std::string> lines;
    char buf[96];
    for (int n = 1; n <= m_options.numTests; ++n) {
        const Kind kind = kindOf(n);
        const SimImagePlan h = headerFor(n, kind.type);
        // The full plan is built here just to count its readings for TESTS=, so a dynamic test
        // shows 0 and a three-phase tap test 51. Date and texts can come from h because staticPlan
        // starts from headerFor as well.
        const SimImagePlan s = kind.shape == Kind::Dynamic ? h : staticPlan(n, kind);
        std::snprintf(buf, sizeof buf, "#%d", n);
        lines.push_back(buf);
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", h.date.month, h.date.day,
                      h.date.year % 100, h.date.hour, h.date.minute, h.date.second);
        lines.push_back(buf);
        if (!isHpz()) lines.push_back(typeText(kind.type));
        lines.push_back("COMPANY=" + Trimmed(h.texts.company));
        lines.push_back("STATION=" + Trimmed(h.texts.station));
        lines.push_back("CIRCUIT=" + Trimmed(h.texts.circuit));
        lines.push_back("TESTS=" + std::to_string(s.readings.size()));
        lines.push_back("MFR=" + Trimmed(h.texts.manufacturer));
        lines.push_back("MODEL=" + Trimmed(h.texts.model));
        lines.push_back("SN=" + Trimmed(h.texts.serialNumber));
        lines.push_back("KVA=" + Trimmed(h.texts.kva));
        lines.push_back("OPERATOR=" + Trimmed(h.texts.op));
        if (isHpz()) lines.push_back("KNEE=0");
        lines.push_back("");
    }
    // Ends the list even when there are no tests, so the reader always gets an end mark.
    lines.push_back("DONE");
    return lines;
}
