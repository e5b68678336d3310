#include "ChartUnits.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kMaxDecimals = 6;

struct Prefix {
    double factor; // of the base unit
    const char16_t* symbol;
};
// Resistance prefixes, smallest first; values are in micro-ohms, so factors are in micro-ohms too.
constexpr Prefix kOhms[] = {
    {1.0, u"µΩ"}, {1e3, u"mΩ"}, {1e6, u"Ω"}, {1e9, u"kΩ"}, {1e12, u"MΩ"},
};

// The prefix whose scaled value of `magnitude` is at least 1 (the smallest one below that).
const Prefix& ohmPrefixFor(double magnitude) {
    const Prefix* chosen = &kOhms[0];
    for (const Prefix& p : kOhms)
        if (magnitude >= p.factor * (1 - 1e-9)) chosen = &p;
    return *chosen;
}

// True when v has no digits beyond `decimals` (ticks are sums of steps, so allow rounding noise).
bool exactAt(double v, int decimals) {
    const double scaled = v * std::pow(10.0, decimals);
    return std::fabs(scaled - std::round(scaled)) <= 1e-6 + std::fabs(scaled) * 1e-12;
}

// The fewest decimals that show every value exactly, at most kMaxDecimals.
int decimalsFor(const std::vector<double>& values) {
    for (int d = 0; d < kMaxDecimals; ++d)
        if (std::all_of(values.begin(), values.end(), [d](double v) { return exactAt(v, d); })) return d;
    return kMaxDecimals;
}

QString number(double v, int decimals) {
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0; // no "-0.0"
    return QLocale::c().toString(v, 'f', decimals);
}

QString symbolOf(ChartUnit unit) {
    switch (unit) {
    case ChartUnit::Ampere:
        return QStringLiteral("A");
    case ChartUnit::Volt:
        return QStringLiteral("V");
    default:
        return {};
    }
}

// Logarithmic tickers space their ticks by decades, except over a narrow range, where they fall
// back to evenly spaced ticks that read best labelled as on a linear axis.
bool decadeTicks(const std::vector<double>& ticks) {
    if (ticks.size() < 2 || ticks.front() <= 0) return false;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i] < ticks[i - 1] * 9.99) return false;
    return true;
}

QString withSymbol(const QString& number, const QString& symbol) {
    return symbol.isEmpty() ? number : number + QLatin1Char(' ') + symbol;
}
} // namespace

QStringList ChartTickLabels(const std::vector<double>& ticks, ChartUnit unit, bool log, double visibleLo,
                            double visibleHi) {
    QStringList labels;
    if (ticks.empty()) return labels;
    if (log && decadeTicks(ticks)) {
        for (double t : ticks) {
            double scaled = t;
            QString symbol;
            if (unit == ChartUnit::MicroOhm) {
                const Prefix& p = ohmPrefixFor(std::fabs(t));
                scaled = t / p.factor;
                symbol = QString::fromUtf16(p.symbol);
            } else {
                symbol = symbolOf(unit);
            }
            labels << withSymbol(number(scaled, decimalsFor({scaled})), symbol);
        }
        return labels;
    }

    // Linear: one unit and one number of decimals for the axis, from the ticks in view.
    const double lo = std::min(visibleLo, visibleHi), hi = std::max(visibleLo, visibleHi);
    const double slack = (hi - lo) * 1e-9;
    std::vector<double> shown;
    for (double t : ticks)
        if (t >= lo - slack && t <= hi + slack) shown.push_back(t);
    if (shown.empty()) shown = ticks;

    double factor = 1;
    QString symbol = symbolOf(unit);
    if (unit == ChartUnit::MicroOhm) {
        double largest = 0;
        for (double t : shown)
            largest = std::max(largest, std::fabs(t));
        // An axis showing only zero reads best in ohms.
        const Prefix& p = largest > 0 ? ohmPrefixFor(largest) : kOhms[2];
        factor = p.factor;
        symbol = QString::fromUtf16(p.symbol);
    }
    std::vector<double> scaled;
    scaled.reserve(ticks.size());
    for (double t : ticks)
        scaled.push_back(t / factor);
    std::vector<double> scaledShown;
    for (double t : shown)
        scaledShown.push_back(t / factor);
    const int decimals = decimalsFor(scaledShown);
    for (double v : scaled)
        labels << withSymbol(number(v, decimals), symbol);
    return labels;
}
