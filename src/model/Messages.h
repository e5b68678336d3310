#pragma once
// How the plain C++ layers tell the operator something. The GUI installs a sink that shows
// message boxes (warnings captioned "Warning"); the command line prints to stderr; tests record.
#include <string>
#include <string_view>

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // ShowWarning: a message box captioned "Warning".
    virtual void warning(std::string_view text) = 0;
    // The application's own message box (information or error named by the caller's text).
    virtual void message(std::string_view text) = 0;
    // A yes/no question; true for yes.
    virtual bool ask(std::string_view question) = 0;
};

// The sink in use; never null. Without an installed sink, texts go to stderr and questions answer no.
MessageSink& Messages();
// Installs a sink (nullptr restores the stderr sink). Returns the previous one.
MessageSink* SetMessageSink(MessageSink* sink);

// printf-style warning, cut to 1,027 characters, through Messages().warning.
void ShowWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
