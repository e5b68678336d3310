#pragma once
// What the instrument commands of `kora` share: the link options (--port DEVICE or --usb, --baud,
// --usb-vendor, --usb-product), the session on that link, and the sink that prints the link's
// messages.
#include "Commands.h"
#include "KORADevice.h"
#include "Messages.h"

#include <memory>
#include <string>
#include <vector>

struct LinkOptions {
    std::string port;
    bool usb = false;
    int baud = 0; // 0: detect
    int vendor = -1, productBase = -1;
    // transfer commands
    std::string prefix = "Test";
    std::string folder = ".";
    bool yes = false;
    std::vector<int> numbers;
    std::string codePage; // --codepage (dir)
};

// A non-negative decimal or 0x number.
bool parseInt(const std::string& text, int& value);

// Takes the link option at args[i] (and its value, moving i past it). False when args[i] is not
// a link option; ok false after printing why a value is wrong.
bool ParseLinkOption(const char* command, const Args& args, std::size_t& i, LinkOptions& o, bool& ok);
// The link is named once and the rate is one the instruments use; false after printing why.
bool CheckLinkOptions(const char* command, const LinkOptions& o);

// Prints the link's messages; a progress line on the terminal is ended first.
class CliSink : public MessageSink {
public:
    CliSink();
    ~CliSink() override;
    void warning(std::string_view text) override;
    void message(std::string_view text) override { warning(text); }
    bool ask(std::string_view) override { return false; }
    void progress(const std::string& text);
    void endProgress();

private:
    MessageSink* m_previous;
    bool m_tty;
    bool m_open = false;
};

class TestTransfer;

// The instrument session on the link the options name. Unless the command handles Ctrl+C itself:
// during a transfer (SetInterruptTarget) the first Ctrl+C ends the run once the instrument has
// stopped sending, the second stops that wait, a third ends the program; otherwise the exchange in
// progress fails at its next wait and a second Ctrl+C ends the program.
class Session {
public:
    explicit Session(const LinkOptions& o, bool abortOnInterrupt = true);
    ~Session();
    std::string linkText() const;

    KORASettings settings;
    std::unique_ptr<KORADevice> device;
    CliSink sink;
};

// The transfer Ctrl+C acts on (nullptr: none), and how many times Ctrl+C was pressed.
void SetInterruptTarget(TestTransfer* transfer);
int InterruptCount();

// After a failure on USB: says whether the instrument is missing or could not be opened.
void explainUsb(Session& s);
std::string familyText(const KORADevice& d);
