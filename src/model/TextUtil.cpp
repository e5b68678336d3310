/*
 * Turns loosely formed text into numbers, and numbers, dates and times into text. The parsers skip
 * white space, strip what std::from_chars would refuse (a plus sign, a "0x" prefix) and answer bad
 * input with 0 or a limit rather than an error. The functions share only a constant table of month
 * names, so they can be called in any order.
 */
#include "TextUtil.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.substr(i);
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

double ParseLeadingDouble(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    // from_chars accepts no plus sign, so the sign comes off here and goes back on at the end.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it overflows; strtod gives infinity or zero.
        std::string copy(text.substr(0, std::size_t(ptr - text.data())));
        value = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

int ParseLeadingInt(std::string_view text, int base) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A bare "0x" keeps its prefix and still gives 0, since parsing stops at the x.
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec == std::errc::result_out_of_range)
        value = ULLONG_MAX;
    else if (ec != std::errc())
        value = 0;
    // The magnitude may be one larger below zero: "-2147483648" gives INT_MIN exactly. Negating as
    // long long avoids overflowing int.
    if (negative) return value > (unsigned long long)INT_MAX + 1 ? INT_MIN : int(-(long long)value);
    return value > (unsigned long long)INT_MAX ? INT_MAX : int(value);
}

// No sign is taken here: "-1" gives 0.
unsigned long long ParseLeadingHex(std::string_view text) {
    text = skipSpace(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec == std::errc::result_out_of_range) return ULLONG_MAX;
    return ec == std::errc() ? value : 0;
}

std::string FormatFixed(double value, int precision) {
    // The largest double has 309 digits before the point, so with a sign and the point 89 decimals
    // still fit. A longer result gives an empty string.
    char buffer[400];
    auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc()) return std::string();
    return std::string(buffer, ptr);
}

std::string PadRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

std::string FormatTestDate(int month, int day, int year) {
    char buffer[64];
    // The range check guards the table index; a month outside 1 to 12 shows as "Jan".
    const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "Jan";
    std::snprintf(buffer, sizeof buffer, "%s %02d, %d", name, day, year);
    return buffer;
}

std::string FormatTestTime(int hour, int minute) {
    char buffer[32];
    // Hour 0 gives "12 AM", 12 gives "12 PM" and 13 gives "01 PM".
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(buffer, sizeof buffer, "%02d:%02d %s", h12, minute, hour < 12 ? "AM" : "PM");
    return buffer;
}

std::string FormatElapsed(long long seconds) {
    if (seconds < 0) seconds = 0;
    char buffer[32];
    // Whole days drop out: 90061 seconds, or 25:01:01, shows as "01:01:01".
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60);
    return buffer;
}
