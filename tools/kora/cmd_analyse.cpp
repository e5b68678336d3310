// kora analyse [--json] [--limit NAME=VALUE]... FILE...
//
// The automatic analysis of each test file: the switching events and the motor current of a
// dynamic recording, the tap steps and three-phase imbalance of a static tap-changer test, each
// judged against the limits (the defaults, or those named with --limit). A readable table per
// file, or with --json one JSON object per file and line. Exit 0 when every file was analysed,
// whatever the limits say; 1 when a file could not be loaded (one line on stderr per file);
// 2 for a usage error.
#include "Commands.h"

#include "Analysis.h"
#include "Format.h"
#include "Json.h"
#include "KORATest.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace {
constexpr const char* kUsage = "analyse [--json] [--limit NAME=VALUE]... FILE...";

// Returns the exit status 2, so a caller can end with `return usageError(...)`. An empty reason
// prints the usage line alone, as when no file was named.
int usageError(const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "kora: %s\n", reason.c_str());
    std::fprintf(stderr, "usage: kora %s\n", kUsage);
    return 2;
}

// Figures are rounded to what the instrument resolves before they are written: `decimals` places,
// the nearest double to that decimal, which the JSON writer prints in its shortest form.
double Rounded(double v, int decimals) {
    // Worked example: 12.34567 with 3 places is scaled to 12345.67, rounded to 12346 and divided
    // back to 12.346. Halves go away from zero. NaN and infinity pass through unchanged.
    const double scale = std::pow(10.0, decimals);
    return std::isfinite(v) ? std::round(v * scale) / scale : v;
}

// Builds the whole object in the Json buffer. Each key must be followed by exactly one value, and
// each open by its close. Every top-level key is written whatever the kind of test, so a reader
// finds an empty array or null where a part does not apply, not a missing key.
std::string JsonLine(const std::string& file, const TestAnalysis& a) {
    Json j;
    j.open('{');
    j.key("file"), j.utf8Text(file);
    j.key("kind"), j.utf8Text(AnalysisKindName(a.kind));
    j.key("events");
    j.open('[');
    for (const SwitchingEvent& e : a.events) {
        j.open('{');
        j.key("start"), j.number(Rounded(e.start, 6));
        j.key("end"), j.number(Rounded(e.end, 6));
        j.key("durationMs"), j.number(Rounded(e.durationMs, 3));
        j.key("ripplePct"), j.number(Rounded(e.ripplePct, 3));
        j.key("minCurrent"), j.number(Rounded(e.minCurrent, 4));
        j.key("slope"), j.number(Rounded(e.slope, 1));
        j.key("rBefore"), j.number(Rounded(e.rBefore, 2));
        j.key("rAfter"), j.number(Rounded(e.rAfter, 2));
        j.key("openCircuit");
        if (a.voltageOnly) // a voltage recording cannot tell
            j.null();
        else
            j.boolean(e.openCircuit);
        j.key("withinLimits"), j.boolean(e.withinLimits);
        j.close('}');
    }
    j.close(']');
    j.key("motor");
    if (a.motor) {
        j.open('{');
        j.key("start"), j.number(Rounded(a.motor->start, 6));
        j.key("end"), j.number(Rounded(a.motor->end, 6));
        j.key("peak"), j.number(Rounded(a.motor->peak, 4));
        j.key("runTime"), j.number(Rounded(a.motor->runTime, 6));
        j.close('}');
    } else {
        j.null();
    }
    j.key("steps");
    j.open('[');
    for (const PhaseSteps& p : a.steps) {
        j.open('{');
        j.key("phase"), j.utf8Text(p.phase);
        j.key("steps");
        j.open('[');
        // The two arrays of a phase run in parallel: entry k of deviationPct belongs to entry k of
        // steps. Keep both complete and in the same order.
        for (double s : p.steps)
            j.number(Rounded(s, 2));
        j.close(']');
        j.key("deviationPct");
        j.open('[');
        for (double d : p.deviationPct)
            j.number(Rounded(d, 3));
        j.close(']');
        j.close('}');
    }
    j.close(']');
    j.key("imbalancePct");
    j.open('[');
    // Only the percentages are written, without the tap position, so the order of a.imbalance is
    // all that ties a figure to its tap.
    for (const TapImbalance& t : a.imbalance)
        j.number(Rounded(t.pct, 3));
    j.close(']');
    j.key("withinLimits");
    if (a.kind == AnalysisKind::None) // nothing was judged
        j.null();
    else
        j.boolean(a.withinLimits);
    j.close('}');
    // The line end is part of the returned text, so the caller can write the record with a single
    // call.
    j.out += '\n';
    return j.out;
}

// The format must take exactly one double; the result is cut at 47 characters. A figure that is
// not finite becomes "-", so 0.5 with "%.3f" gives "0.500" and NaN gives "-".
std::string Fixed(double v, const char* format) {
    if (!std::isfinite(v)) return "-";
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string Resistance(double microOhms) {
    return std::isfinite(microOhms) ? FormatResistance(microOhms, true) : "-";
}

// Names only the limits that the verdict rests on, so a voltage recording shows no ripple or
// open-circuit limit. Kind None never gets here, because PrintTable returns before it; a new kind
// would need its own branch, since whatever is not Static is described as dynamic.
void PrintLimits(const TestAnalysis& a) {
    const AnalysisLimits& l = a.limits;
    if (a.kind == AnalysisKind::Static)
        std::printf("Limits:  step deviation <= %g %%, imbalance <= %g %%\n", l.stepDeviationMaxPct,
                    l.imbalanceMaxPct);
    else if (a.voltageOnly)
        std::printf(
            "Limits:  transition %g-%g ms (event: voltage leaves V0 +- %g %%; judged by its time alone)\n",
            l.transitionMinMs, l.transitionMaxMs, l.dropPct);
    else
        std::printf(
            "Limits:  transition %g-%g ms, ripple <= %g %%, %s (event: current below I0 x (1 - %g %%))\n",
            l.transitionMinMs, l.transitionMaxMs, l.rippleMaxPct,
            l.openCircuitFails ? "no open circuit" : "open circuit allowed", l.dropPct);
}

// Everything printed comes from the analysis; the test itself is consulted only for m_isDRX, which
// decides whether a missing motor current is worth a line.
void PrintDynamic(const KORATest& t, const TestAnalysis& a) {
    std::printf("Kind:    dynamic, %d samples at %d per second%s\n", a.numSamples, a.samplesPerSecond,
                a.voltageOnly ? " (voltage recording: events found in the voltage)" : "");
    PrintLimits(a);
    if (a.events.empty()) {
        std::printf("\nNo switching events found.\n");
    } else {
        std::printf(
            "\n  #   Start s     End s  Duration ms  %s  Imin A  Slope A/s  R before      R after       "
            "Open  Verdict\n",
            a.voltageOnly ? "  Dev %" : "Ripple %");
        int n = 0;
        for (const SwitchingEvent& e : a.events) {
            const std::string verdict =
                e.withinLimits ? "within limits" : "OUT OF LIMITS: " + FailureText(e.failures);
            // The temporary strings behind the c_str() calls live until printf has returned, so
            // they may be built in the argument list but not kept in pointers beforehand. The
            // event number is raised before it is printed, so rows count from 1.
            std::printf("%3d %9.4f %9.4f %12.1f %9.1f %7s %10s  %-12s  %-12s  %-4s  %s\n", ++n, e.start,
                        e.end, e.durationMs, e.ripplePct, Fixed(e.minCurrent, "%.3f").c_str(),
                        Fixed(e.slope, "%.0f").c_str(), Resistance(e.rBefore).c_str(),
                        Resistance(e.rAfter).c_str(),
                        a.voltageOnly   ? "-"
                        : e.openCircuit ? "yes"
                                        : "no",
                        verdict.c_str());
        }
    }
    if (a.motor) {
        const MotorSummary& m = *a.motor;
        std::printf("\nMotor:   start %.3f s, end %.3f s, peak %.2f A, run time %.3f s (%zu run%s)\n",
                    m.start, m.end, m.peak, m.runTime, m.runs.size(), m.runs.size() == 1 ? "" : "s");
        // A single run gets no line of its own, since the summary line already gives a start, end,
        // peak and run time.
        if (m.runs.size() > 1)
            for (const MotorRun& r : m.runs)
                std::printf("         %.3f s to %.3f s, peak %.2f A, %.3f s\n", r.start, r.end, r.peak,
                            r.runTime);
    } else if (!t.m_isDRX) {
        // Reached only when there is no motor summary and m_isDRX is not set; with m_isDRX set the
        // motor section is left out altogether.
        std::printf("\nMotor:   no motor current recorded\n");
    }
}

void PrintStatic(const TestAnalysis& a) {
    std::printf("Kind:    static tap-changer test\n");
    PrintLimits(a);
    // The test for an empty list has to come first: front() on an empty vector is undefined.
    if (a.steps.empty() || a.steps.front().steps.empty()) {
        std::printf("\nFewer than two tap positions: no steps.\n");
    } else {
        std::printf("\nSteps between adjacent taps (micro-ohms; deviation from the phase's median step):\n");
        std::printf("  %-10s", "Step");
        for (const PhaseSteps& p : a.steps)
            std::printf("  %-22s", p.phase.c_str());
        std::printf("\n  %-10s", "Median");
        for (const PhaseSteps& p : a.steps)
            std::printf("  %-22s", Fixed(p.medianStep, "%.2f").c_str());
        std::printf("\n");
        // One row per step, one column per phase. The first phase sets the number of rows and the
        // labels, so the steps, neutral, deviationPct and withinLimits of every phase must reach
        // at least as far as its steps.
        for (std::size_t k = 0; k < a.steps.front().steps.size(); ++k) {
            std::printf("  %-10s", a.steps.front().labels[k].c_str());
            for (const PhaseSteps& p : a.steps) {
                std::string cell = Fixed(p.steps[k], "%.2f");
                // A neutral step shows its value but neither a deviation nor the "!" mark, so this
                // case is tested first. A deviation that is not finite leaves the value alone.
                // Example: a step of 512.5 that deviates by 3.2 and fails its limit reads "512.50
                // +3.2 % !".
                if (p.neutral[k])
                    cell += "  (neutral)";
                else if (std::isfinite(p.deviationPct[k]))
                    cell += "  " + Fixed(p.deviationPct[k], "%+.1f %%") + (p.withinLimits[k] ? "" : " !");
                std::printf("  %-22s", cell.c_str());
            }
            std::printf("\n");
        }
    }
    // Depends on its own list and not on the steps, so the imbalance is still printed when there
    // are too few taps for a step.
    if (!a.imbalance.empty()) {
        std::printf("\nImbalance per tap, (max - min) / mean:\n");
        for (const TapImbalance& t : a.imbalance)
            std::printf("  %-10s  %s%s\n", t.position.c_str(), Fixed(t.pct, "%.2f %%").c_str(),
                        t.withinLimits ? "" : "  OUT OF LIMITS");
    }
}

// Prints the heading, the part for the kind and the overall result. For kind None it returns
// early, because a result line would claim a verdict where nothing was judged.
void PrintTable(const std::string& file, const KORATest& t, const TestAnalysis& a) {
    std::printf("File:    %s\n", file.c_str());
    switch (a.kind) {
    case AnalysisKind::Dynamic:
        PrintDynamic(t, a);
        break;
    case AnalysisKind::Static:
        PrintStatic(a);
        break;
    case AnalysisKind::None:
        std::printf("Kind:    none (%s: nothing to analyse)\n", utf8(t.TestTypeName()).c_str());
        return;
    }
    std::printf("\nResult:  %s\n", a.withinLimits ? "within limits" : "OUT OF LIMITS");
}
} // namespace

// The command line is read to its end before a file is loaded, so a usage error leaves no partial
// output, and a --limit applies to every file even when it stands after them.
int CmdAnalyse(const Args& args) {
    bool json = false;
    AnalysisLimits limits;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--limit" && i + 1 < args.size()) {
            const std::string& assignment = args[++i];
            const std::size_t eq = assignment.find('=');
            // Without a '=' the position is npos and the whole text becomes the name. An unknown
            // name is therefore reported first, and a known one without a value gets the message
            // with its range.
            const std::string name = assignment.substr(0, eq);
            const AnalysisLimitSetting* setting = nullptr;
            // The loop variable is a reference, so the pointer kept here leads into the table
            // itself and stays valid after the loop.
            for (const AnalysisLimitSetting& s : kAnalysisLimitSettings)
                if (name == s.name) setting = &s;
            if (!setting) return usageError("no limit named '" + name + "'");
            if (eq == std::string::npos ||
                !SetAnalysisLimit(limits, *setting, std::string_view(assignment).substr(eq + 1)))
                return usageError("--limit " + name + " needs a number from " + Fixed(setting->min, "%g") +
                                  " to " + Fixed(setting->max, "%g"));
        } else if (a.starts_with("--")) {
            // A --limit that is the last argument, with no assignment after it, ends here too. An
            // argument with a single dash is taken as a file name.
            return usageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usageError("");
    // Checked only once all options are read: the two transition limits can come in either order,
    // and a valid pair may contradict the defaults halfway through.
    if (!AnalysisLimitsConsistent(limits))
        return usageError("the transition time's lower limit lies above its upper limit");

    int failures = 0;
    bool first = true;
    auto test = std::make_unique<KORATest>();
    for (const std::string& file : files) {
        if (!test->LoadFromFile(file)) {
            // Tables already printed are pushed out first, so the error line appears in its place
            // when both streams go to the same terminal or file.
            std::fflush(stdout);
            std::fprintf(stderr, "kora: %s\n", LoadFailureReason(*test, file).c_str());
            ++failures;
            // Leaves `first` as it is, so a failed first file causes no blank line ahead of the
            // first table.
            continue;
        }
        const TestAnalysis analysis = AnalyseTest(*test, limits);
        if (json) {
            const std::string line = JsonLine(file, analysis);
            // Written by length and not as a format, so a '%' in a file name comes out unchanged.
            std::fwrite(line.data(), 1, line.size(), stdout);
        } else {
            if (!first) std::printf("\n");
            PrintTable(file, *test, analysis);
        }
        first = false;
    }
    // Output is buffered, so a full disk may show only at this flush; it then gives exit status 1
    // even if every file was analysed.
    if (std::fflush(stdout) != 0) return 1;
    return failures ? 1 : 0;
}
