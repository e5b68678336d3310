#pragma once
// The exports are written in the program's own formats ("32.5 C", "Mar 01, 2026 02:05 PM"),
// whatever the user's locale: the Qt program adopts the environment's locale at start-up, and
// printf and strftime would follow it ("32,5", "Mär"). This scope switches the calling thread to
// the "C" locale and back.
#include <clocale>
#include <locale.h>

class ClassicLocaleScope {
public:
    ClassicLocaleScope() {
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t(0));
        if (classic) m_previous = uselocale(classic);
    }
    ~ClassicLocaleScope() {
        if (m_previous) uselocale(m_previous);
    }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    locale_t m_previous = locale_t(0);
};
