#pragma once
// Number and date texts of the test formats, independent of the C library's locale: the desktop
// program runs under the user's locale, but instrument texts and files always use a point and
// English month names.
#include <string>
#include <string_view>

// A decimal number at the start of the text (leading white space skipped, as atof does); 0 when none.
double ParseLeadingDouble(std::string_view text);
// An integer at the start of the text, clamped to the range of int; 0 when none. Base 16 accepts "0x".
int ParseLeadingInt(std::string_view text, int base = 10);
// A hexadecimal number at the start of the text ("0x" accepted), saturating; 0 when none.
unsigned long long ParseLeadingHex(std::string_view text);
// printf's "%.<precision>f" in the C locale.
std::string FormatFixed(double value, int precision);
// Pads with blanks to at least `width` characters (printf's "%-<width>s"; longer texts stay whole).
std::string PadRight(std::string_view text, std::size_t width);
// "%b %d, %Y": "Mar 05, 2015". Month 1 to 12.
std::string FormatTestDate(int month, int day, int year);
// "%I:%M %p": "10:41 AM". Hour 0 to 23.
std::string FormatTestTime(int hour, int minute);
// "%H:%M:%S" of an elapsed time, hours counted within a day.
std::string FormatElapsed(long long seconds);
