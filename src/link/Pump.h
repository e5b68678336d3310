#pragma once
// Keeping the user interface alive while the link waits. The link blocks on its descriptor in
// short slices and calls the installed pump between them; the GUI installs one that processes
// pending window events (at most 12 per pass). Without one, pumping does nothing.
#include <functional>

using PumpCallback = std::function<void()>;

// Installs the pump (an empty function removes it). Returns the previous one.
PumpCallback SetPumpCallback(PumpCallback pump);

// One pass of the installed pump.
void PumpMessages();

// Waits until more than ms milliseconds have passed, sleeping in slices of at most 100 ms and
// pumping between them when pump is true.
void WaitMs(unsigned ms, bool pump);

// Longest single blocking wait of the link between two pump passes.
constexpr int kPumpSliceMs = 100;
