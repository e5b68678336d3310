// `kora analyse` as a user runs it: on tests downloaded from kora-sim with `kora retrieve`, its
// figures are those of the transitions the simulator played.
#include "SimModel.h"
#include "SimPty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {
// What one run of the program left behind. The code stays -1 if the run could not be started or
// did not exit normally.
struct CliRun {
    int code = -1;
    std::string out, err;
};

// Runs the program through the shell. Standard output comes through the pipe, while errors go to a
// file in folder that each run overwrites, so the two can be checked apart. Empty standard input
// keeps the program from waiting for a user. The arguments are not quoted: the shell splits them
// at spaces, so paths must not contain any.
CliRun Kora(const std::string& args, const std::string& folder) {
    CliRun r;
    const std::string errFile = folder + "/stderr.txt";
    FILE* p = popen((std::string(KORA_EXE) + " " + args + " 2>" + errFile + " </dev/null").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // pclose gives a wait status, not the exit code; the code has to be taken out of it, and
    // exists only after a normal exit.
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* f = std::fopen(errFile.c_str(), "r")) {
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            r.err.append(buf, n);
        std::fclose(f);
    }
    return r;
}

// Just enough JSON to read the analysis back: a value tree.
struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // A missing member reads as a shared Null value instead of failing, so lookups can be chained.
    // A check for Null therefore can't tell a missing key from a null one; the tests compare
    // keys() where that matters.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        const auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    const Json& operator[](std::size_t i) const { return items.at(i); }
    // As a set, the names compare without regard to order, and an extra name fails as surely as a
    // missing one.
    std::set<std::string> keys() const {
        std::set<std::string> k;
        for (const auto& [name, value] : members)
            k.insert(name);
        return k;
    }
};

// Recursive descent over one text, with m_i at the next unread character. It holds a reference, so
// the text must outlive the reader. Reading m_s[m_i] right at the end gives a null character,
// which matches nothing expected, so cut-off input fails without a bounds check at each step.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : m_s(s) {}
    // True only if one value fills the whole text; anything but white space after it is an error.
    bool read(Json& out) {
        const bool ok = value(out);
        space();
        return ok && m_i == m_s.size();
    }

private:
    void space() {
        while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i])))
            ++m_i;
    }
    // Moves on only after a match, so value() can try one word after another from the same place.
    bool literal(const char* word) {
        const std::string w(word);
        if (m_s.compare(m_i, w.size(), w) != 0) return false;
        m_i += w.size();
        return true;
    }
    bool string(std::string& out) {
        if (m_s[m_i] != '"') return false;
        for (++m_i; m_i < m_s.size() && m_s[m_i] != '"'; ++m_i) {
            if (m_s[m_i] == '\\') ++m_i; // escapes: the character itself is enough here
            out += m_s[m_i];
        }
        // False when the text ended before the closing quote; otherwise m_i ends up just past that
        // quote.
        return m_i++ < m_s.size();
    }
    bool value(Json& v) {
        space();
        if (m_i >= m_s.size()) return false;
        const char c = m_s[m_i];
        if (c == '{' || c == '[') {
            v.type = c == '{' ? Json::Object : Json::Array;
            ++m_i;
            space();
            // Empty containers are settled here, because the loop below expects an item first. For
            // the same reason a trailing comma fails: in "[1,]" the bracket is then read as a
            // value.
            if (m_s[m_i] == (c == '{' ? '}' : ']')) return ++m_i, true;
            for (;;) {
                space();
                std::string key;
                if (v.type == Json::Object) {
                    if (!string(key)) return false;
                    space();
                    if (m_s[m_i++] != ':') return false;
                }
                Json item;
                if (!value(item)) return false;
                if (v.type == Json::Object)
                    v.members[key] = item;
                else
                    v.items.push_back(item);
                space();
                if (m_s[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                // With no comma after an item, only the bracket that matches the opening one is
                // accepted.
                return m_s[m_i++] == (c == '{' ? '}' : ']');
            }
        }
        if (c == '"') return v.type = Json::String, string(v.text);
        if (literal("null")) return v.type = Json::Null, true;
        // The value of the assignment is also the result. The next line has to add its own true,
        // as assigning false would report a failure.
        if (literal("true")) return v.type = Json::Bool, v.boolean = true;
        if (literal("false")) return v.type = Json::Bool, v.boolean = false, true;
        char* end = nullptr;
        v.type = Json::Number;
        v.number = std::strtod(m_s.c_str() + m_i, &end);
        // strtod leaves end at the start if it converts nothing, which is how an unknown word is
        // turned down.
        if (end == m_s.c_str() + m_i) return false;
        m_i = std::size_t(end - m_s.c_str());
        return true;
    }
    const std::string& m_s;
    std::size_t m_i = 0;
};

// Reads one JSON value per line, as the program prints one for each analysed file. A line that
// does not parse is reported but still added, so the number of lines stays right. The last line
// may lack its line feed.
std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t eol = out.find('\n', from);
        Json j;
        EXPECT_TRUE(JsonReader(out.substr(from, eol - from)).read(j)) << out.substr(from, eol - from);
        lines.push_back(j);
        from = eol == std::string::npos ? out.size() : eol + 1;
    }
    return lines;
}

class KoraAnalyse : public ::testing::Test {
protected:
    // Downloads the three tests once for the whole suite, since the test cases only read them. The
    // folder and the files are therefore shared through a static member.
    static void SetUpTestSuite() {
        // Must be a writable array: mkdtemp puts the real name over the X characters.
        char tmpl[] = "/tmp/kora-analyse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_folder = tmpl;
        SimOptions o;
        o.model = "KORA-10";
        auto sim = std::make_shared<SimInstrument>(o);
        SimPty pty(sim);
        const std::string link = s_folder + "/instrument";
        ASSERT_FALSE(pty.start(link).empty()) << pty.error();
        // 1: numbered static test, 2: three-channel tap-changer test, 3: a recording at 1000 per second.
        const CliRun get =
            Kora("retrieve --baud 115200 --port " + link + " --folder " + s_folder + " --prefix T 1 2 3",
                 s_folder);
        // Stopped before the check, so a failed download does not leave the simulator running.
        pty.stop();
        ASSERT_EQ(get.code, 0) << get.out << get.err;
    }
    static void TearDownTestSuite() { EXPECT_EQ(std::system(("rm -rf " + s_folder).c_str()), 0); }
    static std::string file(int n) { return s_folder + "/T" + std::to_string(n) + ".test"; }
    static inline std::string s_folder;
};
} // namespace

TEST_F(KoraAnalyse, FindsTheTransitionsTheSimulatorPlayed) {
    const CliRun r = Kora("analyse --json " + file(3), s_folder);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<Json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    const Json& a = lines[0];
    EXPECT_EQ(a.keys(), (std::set<std::string>{"file", "kind", "events", "motor", "steps", "imbalancePct",
                                               "withinLimits"}));
    EXPECT_EQ(a["file"].text, file(3));
    EXPECT_EQ(a["kind"].text, "dynamic");

    SimOptions o;
    o.model = "KORA-10";
    // Built with the same model option as the simulator in the fixture, so it yields the recording
    // that was downloaded, with the true values to compare against.
    const SimModel model(o);
    const SimRecording played = model.storedRecording(3);
    ASSERT_EQ(played.operations.size(), 4u); // healthy, slow, deep ripple, opening
    // An assertion, not an expectation: the loop indexes both lists with the same number.
    ASSERT_EQ(a["events"].items.size(), played.operations.size());
    // Follows the tap changer through the recording. Each operation moves it by its direction, so
    // the resistance after one event is the one expected before the next.
    int position = played.startPosition;
    for (std::size_t k = 0; k < played.operations.size(); ++k) {
        const SimTapOperation& op = played.operations[k];
        SCOPED_TRACE(op.transition.name);
        const Json& e = a["events"][k];
        EXPECT_EQ(e.keys(),
                  (std::set<std::string>{"start", "end", "durationMs", "ripplePct", "minCurrent", "slope",
                                         "rBefore", "rAfter", "openCircuit", "withinLimits"}));
        // Tolerances: a sample (1 ms) on the times, a percentage point on the ripple, 0.5 % on the
        // resistances (the readings' noise is 0.12 %), 5 % on the slope of the dip's 1.5 ms fall.
        EXPECT_NEAR(e["start"].number, op.startSec + kDiverterSec, 0.001);
        EXPECT_NEAR(e["durationMs"].number, op.transition.seconds * 1000, 1.0);
        // Ties the three figures to each other, much closer than the sample tolerance ties them to
        // the simulator.
        EXPECT_NEAR(e["end"].number - e["start"].number, e["durationMs"].number / 1000, 1e-5);
        EXPECT_NEAR(e["ripplePct"].number, op.transition.ripple * 100, 1.0);
        EXPECT_NEAR(e["minCurrent"].number, played.amps * (1 - op.transition.ripple), 0.1);
        // The slope is expected over the whole drop if the circuit opens, else over three quarters
        // of it. At 10 A with 30 % ripple that is 2.25 A; over a fall of 1.5 ms it makes 1500 A/s,
        // give or take 75.
        const double fall = (op.transition.opens ? 1.0 : 0.75) * op.transition.ripple * played.amps;
        EXPECT_NEAR(e["slope"].number, fall / kTransitionFallSec, 0.05 * fall / kTransitionFallSec);
        const double before = model.hvMicroOhm(played.phase, position);
        position += op.direction;
        const double after = model.hvMicroOhm(played.phase, position);
        EXPECT_NEAR(e["rBefore"].number, before, before * 0.005);
        EXPECT_NEAR(e["rAfter"].number, after, after * 0.005);
        EXPECT_EQ(e["openCircuit"].boolean, op.transition.opens);
        const bool healthy = std::string(op.transition.name) == "healthy";
        // Of the operations played, only the one named healthy may pass.
        EXPECT_EQ(e["withinLimits"].boolean, healthy);
    }
    const Json& motor = a["motor"];
    EXPECT_EQ(motor.keys(), (std::set<std::string>{"start", "end", "peak", "runTime"}));
    EXPECT_NEAR(motor["start"].number, played.operations.front().startSec, 0.001);
    // From the start of the first run to the end of the last; the run time below adds up the runs
    // alone, without the pauses.
    EXPECT_NEAR(motor["end"].number, played.operations.back().startSec + kMotorRunSec, 0.001);
    EXPECT_NEAR(motor["peak"].number, 1.8 + 7.5, 0.15); // running current + inrush, with the supply's ripple
    EXPECT_NEAR(motor["runTime"].number, kMotorRunSec * played.operations.size(), 0.005);
    EXPECT_TRUE(a["steps"].items.empty() && a["imbalancePct"].items.empty());
    // The type is checked first because an absent or null verdict would also read as false.
    EXPECT_EQ(a["withinLimits"].type, Json::Bool);
    EXPECT_FALSE(a["withinLimits"].boolean);

    // The readable table says the same, event by event.
    const CliRun table = Kora("analyse " + file(3), s_folder);
    // Exit code 0 means the analysis worked, whatever its verdict.
    EXPECT_EQ(table.code, 0);
    // The line feed after "ripple" makes that text match only the event with no second reason
    // behind it.
    for (const char* text : {"within limits", "OUT OF LIMITS: too long", "OUT OF LIMITS: ripple\n",
                             "OUT OF LIMITS: ripple, open circuit", "Motor:   start 1.000 s", "(4 runs)",
                             "Result:  OUT OF LIMITS"})
        EXPECT_NE(table.out.find(text), std::string::npos) << text << "\n" << table.out;
}

TEST_F(KoraAnalyse, StaticAndOtherTestsAndErrors) {
    const CliRun r =
        Kora("analyse --json " + file(1) + " " + file(2) + " " + s_folder + "/missing.test", s_folder);
    EXPECT_EQ(r.code, 1); // one file could not be analysed
    EXPECT_EQ(r.err, "kora: cannot open " + s_folder + "/missing.test: No such file or directory\n");
    const std::vector<Json> lines = JsonLines(r.out);
    // The missing file adds no line and does not keep the others from being analysed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["kind"].text, "none"); // numbered readings: nothing to judge
    // Null, not false: a test that can't be judged has not failed.
    EXPECT_EQ(lines[0]["withinLimits"].type, Json::Null);
    EXPECT_EQ(lines[0]["motor"].type, Json::Null);

    // V1, V2, V3 over 16 lower, 3 neutral and 16 raise positions.
    const Json& s = lines[1];
    EXPECT_EQ(s["kind"].text, "static");
    ASSERT_EQ(s["steps"].items.size(), 3u);
    EXPECT_EQ(s["steps"][0].keys(), (std::set<std::string>{"phase", "steps", "deviationPct"}));
    EXPECT_EQ(s["steps"][2]["phase"].text, "R3");
    // 16 + 3 + 16 = 35 positions have 34 steps between them.
    EXPECT_EQ(s["steps"][0]["steps"].items.size(), 34u);
    // Step 16 joins positions 16 and 17 counted from 0, the first two of the three neutral ones;
    // it has no deviation.
    EXPECT_EQ(s["steps"][0]["deviationPct"][16].type, Json::Null); // NL-N
    // The expected value works out to about 3175, so 3025 to 3325 passes.
    EXPECT_NEAR(s["steps"][0]["steps"][0].number, 3150 * (234.5 + 21 + 1) / 254.5, 150);
    // One figure for each position here, not for each step.
    ASSERT_EQ(s["imbalancePct"].items.size(), 35u);
    // The simulated transformer is healthy: its phases agree within a few tenths of a percent,
    // so every tap is within the 2 % limit.
    for (const Json& pct : s["imbalancePct"].items) {
        // The lower bound also serves the run with a limit of 0.1 below: every tap lies above it,
        // so the same file must then be judged out of limits.
        EXPECT_GT(pct.number, 0.1);
        EXPECT_LT(pct.number, 0.7);
    }
    EXPECT_TRUE(s["withinLimits"].boolean);

    // Limits from the command line; usage errors give exit 2.
    const CliRun tight = Kora("analyse --json --limit AnalysisImbalanceMaxPct=0.1 " + file(2), s_folder);
    EXPECT_EQ(tight.code, 0);
    EXPECT_NE(tight.out.find("\"withinLimits\":false"), std::string::npos) << tight.out;
    // In turn a value that is no number, an unknown limit, an unknown option, and no file at all.
    for (const char* bad : {"--limit AnalysisRippleMaxPct=lots", "--limit Unknown=1", "--frobnicate", ""}) {
        const CliRun u = Kora(std::string("analyse ") + bad + " " + (*bad ? file(3) : ""), s_folder);
        EXPECT_EQ(u.code, 2) << bad;
        // A usage error must be found before any result is printed, even though a good file is
        // named.
        EXPECT_TRUE(u.out.empty());
    }
}
