/*
 * Hands formatted trace lines to one installed sink, with an atomic flag that spares the
 * formatting while there is none.
 */
#include "RunTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_traceLock;
RunTraceSink g_sink;           // under g_traceLock
std::atomic<bool> g_on{false}; // a sink is installed
} // namespace

RunTraceSink SetRunTraceSink(RunTraceSink sink) {
    std::lock_guard<std::mutex> guard(g_traceLock);
    RunTraceSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    g_on = bool(g_sink);
    return previous;
}

void RunTrace(const char* format, ...) {
    if (!g_on) return;
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_traceLock);
    // Tested again because the sink may have gone since the flag was read. It runs under the lock,
    // so it must not call RunTrace.
    if (g_sink) g_sink(text);
}
