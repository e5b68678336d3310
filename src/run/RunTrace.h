#pragma once
// Trace lines of the demagnetisation run for whoever debugs it: each step of its start sequence and
// every line its worker reads. Nobody sees them unless a sink is installed (the dialog forwards
// them to a logging category that is off by default; `kora run degauss --trace` prints them).
#include <functional>
#include <string>

using RunTraceSink = std::function<void(const std::string& line)>;

// Installs the sink (an empty function switches tracing off). Returns the previous one.
RunTraceSink SetRunTraceSink(RunTraceSink sink);
// printf-style; formats nothing while no sink is installed. Any thread.
void RunTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
