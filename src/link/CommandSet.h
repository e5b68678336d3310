#pragma once
// The instrument's command vocabulary: how each command's arguments are encoded, how status
// lines are read, and the reception of bulk data ended by CR LF "DONE" CR LF.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class KORADevice;

constexpr char kEndMark[] = "\r\nDONE\r\n";
constexpr std::size_t kEndMarkSize = 8;

// "i%02x": test current in whole amperes (0 to 255).
std::string CurrentCommand(int amps);
// "P%x%x": automatic tap control on and off times in seconds, each 1 to 15, fractions cut.
std::string TapTimesCommand(double onSeconds, double offSeconds);
// "g05", "g0A", "g14", "g32", "g64" for the demagnetising current choices 0 to 4; empty otherwise.
std::string DegaussCommand(int index);

enum class TestKind { Static, Dynamic, Demagnetise };
// The DRX-403 test type choices.
enum class Drx403Connection { SinglePhase, Delta, WyeNeutral, WyeNoNeutral, SinglePhaseAuto, WyeAuto };
struct TestTypeRequest {
    TestKind kind = TestKind::Static;
    Drx403Connection connection = Drx403Connection::SinglePhase;
    int tapSelection = 1;  // position in the DRX-403 tap list plus one (1 to 6)
    int phase = 0;         // A = 0, B = 1, C = 2
    int testLengthSec = 0; // dynamic test length
};
// The "t.." command for the session's identified model.
std::string TestTypeCommand(const KORADevice& device, const TestTypeRequest& request);

// Status line "I=<hex>": the test current in amperes (the hex value is in 0.1 uA).
bool ParseCurrentStatus(const std::string& line, double& amps);
// Status line "RES_n=<hex>": channel 1 to 3 and micro-ohms; false for other lines and for values
// that read as negative.
bool ParseResistanceStatus(const std::string& line, int& channel, double& microOhms);

// Sends the degauss current command and judges its reply (must be an empty line).
bool SetDegaussCurrent(KORADevice& device, int index);
// Stops a running test: "S" and the lines that follow are read away (KORA and DRX), else escape.
void StopTest(KORADevice& device);

// Receives bulk data after its request was sent: appends to buffer (capacity bytes) until the
// end mark (removed) or 4000 ms without data. Reception stops at the buffer's end; the rest of the
// data is read away to the end mark or the silence, and `overflow` is set. progress gets the total
// after each chunk. False when a read fails or is aborted (the bytes so far stay counted; `aborted`
// tells an Abort from a failed link).
struct BulkResult {
    std::size_t size = 0;
    bool endMark = false;
    bool overflow = false;
    bool aborted = false;
};
bool ReceiveBulk(KORADevice& device, uint8_t* buffer, std::size_t capacity, BulkResult& result,
                 const std::function<void(std::size_t)>& progress = {});

// After an aborted reception the instrument goes on sending the rest of its data, which would
// answer the next command: reads and discards it until the end mark or until the line has been
// silent for the bulk window. progress gets the bytes discarded so far (0 once the wait has
// begun and an Abort counts as giving up). False when the operator
// gave up the wait (the link's abort flag was raised again) or the link failed.
bool DiscardBulk(KORADevice& device, const std::function<void(std::size_t)>& progress = {});

bool EndsWithEndMark(const uint8_t* data, std::size_t size);
// Hexadecimal text to bytes, in place: CR, LF, spaces and every "DONE" are dropped, each pair of
// hex digits becomes a byte. Decoding stops at a pair that is not hexadecimal. Returns the bytes.
std::size_t DecodeHexText(uint8_t* data, std::size_t size);
