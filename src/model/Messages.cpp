/*
 * Passes warnings, messages and questions to one process-wide sink, which starts as the stderr
 * sink and can be swapped while the program runs.
 */
#include "Messages.h"

#include <cstdarg>
#include <cstdio>

namespace {
class StderrSink final : public MessageSink {
public:
    void warning(std::string_view text) override {
        std::fprintf(stderr, "Warning: %.*s\n", int(text.size()), text.data());
    }
    void message(std::string_view text) override {
        std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    }
    bool ask(std::string_view question) override {
        std::fprintf(stderr, "%.*s (answered no)\n", int(question.size()), question.data());
        return false;
    }
};
StderrSink g_stderrSink;
MessageSink* g_sink = &g_stderrSink;
} // namespace

MessageSink& Messages() {
    return *g_sink;
}

MessageSink* SetMessageSink(MessageSink* sink) {
    MessageSink* previous = g_sink;
    // Falling back here keeps g_sink non-null, which Messages() relies on when it dereferences it.
    // The pointer is only borrowed, so an installed sink must outlive its use.
    g_sink = sink ? sink : &g_stderrSink;
    return previous;
}

void ShowWarning(const char* format, ...) {
    char text[1028];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Messages().warning(text);
}
