#pragma once
// A simulated instrument on a virtual clock with its output captured: the PC's side of the link
// reduced to "send bytes, let time pass, look at what came back".
#include "SimInstrument.h"

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SimBench {
    explicit SimBench(SimOptions options = {}) : clock(std::make_shared<ManualSimClock>()) {
        sim = std::make_shared<SimInstrument>(options, clock);
        sim->setOutput(
            {[this](const std::string& bytes, SimChunkKind) { out += bytes; }, [this] { dropped = true; }});
    }
    explicit SimBench(const std::string& model) : SimBench(WithModel(model)) {}

    static SimOptions WithModel(const std::string& model) {
        SimOptions o;
        o.model = model;
        return o;
    }

    // Sends a command and returns everything the instrument sent at once.
    std::string ask(std::string_view command) {
        out.clear();
        sim->receive(command);
        return take();
    }
    std::string take() {
        std::string s = std::move(out);
        out.clear();
        return s;
    }
    // Lets ms milliseconds pass in steps, as a reading PC would.
    void wait(int64_t ms, int64_t step = 100) {
        for (int64_t t = 0; t < ms; t += step) {
            clock->advance(step);
            sim->tick();
        }
    }
    // Lines of `text` without their CR LF.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    // Lets time pass until a line containing `word` arrives (at most `limitMs`); returns all
    // lines seen meanwhile.
    std::vector<std::string> waitFor(const std::string& word, int64_t limitMs = 60000) {
        std::string seen;
        for (int64_t t = 0; t < limitMs; t += 100) {
            clock->advance(100);
            sim->tick();
            seen += take();
            if (seen.find(word) != std::string::npos) break;
        }
        return Lines(seen);
    }

    std::shared_ptr<ManualSimClock> clock;
    std::shared_ptr<SimInstrument> sim;
    std::string out;
    bool dropped = false;
};

inline constexpr char kEndMark[] = "\r\nDONE\r\n";

// Bulk data without the end mark; fails the test when the mark is missing.
inline bool StripEndMark(std::string& data) {
    if (data.size() < 8 || data.compare(data.size() - 8, 8, kEndMark) != 0) return false;
    data.resize(data.size() - 8);
    return true;
}

// Hexadecimal text back to bytes, as the PC decodes it.
inline std::vector<uint8_t> FromHexText(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}
