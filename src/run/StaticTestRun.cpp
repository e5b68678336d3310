/*
 * Runs a static resistance test: it starts the instrument, follows its lines on a worker thread
 * and copies the latest values into the readings table on each capture. Open fixes channels and
 * rows, StartTest does the handshake and sets m_running, and WorkerPass then reads lines and keeps
 * the newest value per channel. AcceptReading writes those values to a row and moves on, through
 * ThreePhaseStep when three phases are measured. m_lock covers the traffic with the instrument;
 * m_displayLock covers display texts and latest values and is released before the listener is
 * called, since a listener may call Controls, which takes it again.
 */
#include "StaticTestRun.h"

#include "CommandSet.h"
#include "Format.h"
#include "Messages.h"
#include "TextUtil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
using Guard = std::lock_guard<std::recursive_timed_mutex>;

std::string TimeOfDay(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// The text after the first '=' read as a hexadecimal integer, as sscanf's "%x" reads it.
bool HexAfterEquals(const std::string& line, long long& value) {
    // "RES_1=1F4" gives 500. Without a digit after the '=' strtoll leaves end at the start and the
    // function fails; a number too large for long long saturates, which the caller's range check
    // then drops.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const char* text = line.c_str() + eq + 1;
    char* end = nullptr;
    value = std::strtoll(text, &end, 16);
    return end != text;
}

// Description uses these as printf formats with the tap text as argument. Only the first has a
// place for it; the others ignore the extra argument, so a new name must not contain a stray '%'.
const char* const kConnectionNames[6] = {
    "Single Phase: %s", "Delta", "Y with Neutral", "Y without Neutral", "Single Phase Auto", "Y - Auto"};
} // namespace

StaticTestRun::StaticTestRun(KORADevice& device, RunClock& clock, RunListener& listener,
                             StaticRunParams params)
    : TestRun(device, clock, listener), m_params(std::move(params)) {
    m_openedAt = m_clock.wallTime();
}

StaticTestRun::~StaticTestRun() {
    // The worker uses members of this class, so it has to end before they are destroyed; the base
    // destructor would run too late.
    StopWorker();
}

bool StaticTestRun::AcceptsModel() const {
    return m_device.m_isHPZ || m_device.m_isKORA || m_device.m_isDRX;
}

const char* StaticTestRun::WrongModelText() const {
    return "Not a series 1, KORA or DRX Device";
}

bool StaticTestRun::Open() {
    if (!TestRun::Open()) return false;
    m_typeText = m_params.typeText;
    // The channels follow from the type text: "V1/V2" switches on R2 only, "V1/V2/V3" both.
    m_r2On = Contains(m_typeText, "V2");
    m_r3On = Contains(m_typeText, "V3");
    const int c = m_params.connection;
    // Connections 0 and 4 measure a single phase; the others take three readings per tap. R2 is
    // switched on for them because ComputeWindings puts the winding values in that column.
    if (m_device.m_isDRX403 && (c == 1 || c == 2 || c == 3 || c == 5)) {
        m_threePhase = true;
        m_r2On = true;
    }
    m_temp[kTmFahrenheit] = "75";
    m_temp[kTsFahrenheit] = "167";
    // The Celsius partners are derived rather than typed in: 75 F gives 23.9 with one decimal, 167
    // F gives 75.00 with two.
    m_temp[kTmCelsius] = CelsiusText(m_temp[kTmFahrenheit], 1);
    m_temp[kTsCelsius] = CelsiusText(m_temp[kTsFahrenheit], 2);
    // Comes last because the row labels depend on m_threePhase and the type cells on m_typeText.
    PrefillRows();
    return true;
}

bool StaticTestRun::HasR3Columns() const {
    return (m_device.m_isKORA || m_device.m_isDRX) && !m_device.m_isDRX403;
}

void StaticTestRun::PrefillRows() {
    m_table.clear();
    if (!m_params.ltcMode) {
        // A plain run keeps one empty row at the end; captures insert their rows above it, and
        // ReadingCount leaves it out.
        m_table.insertRow(0, "");
        m_table.select(0);
        return;
    }
    const std::vector<std::string> labels =
        LtcRowLabels(m_params.lowerCount, m_params.neutralCount, m_params.raiseCount, m_threePhase);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        m_table.insertRow(int(i), labels[i]);
        // An LTC run has its type cells filled here, so AcceptReading leaves them alone. With
        // three rows per position, i % 3 is the phase.
        m_table.setCell(int(i), kColType,
                        m_threePhase ? PhaseConnectionLabel(m_params.connection, int(i % 3)) : m_typeText);
    }
    m_table.select(0);
    // 16 lower, 3 neutral and 16 raise positions make 35 rows, or 105 with three phases.
    m_totalRows =
        (m_params.neutralCount + m_params.lowerCount + m_params.raiseCount) * (m_threePhase ? 3 : 1);
}

int StaticTestRun::Amperes() const {
    switch (m_params.currentChoice) {
    case 0:
        return 1;
    case 1:
        return 5;
    case 2:
        return 10;
    case 3:
        return 40;
    default:
        return m_params.customCurrent;
    }
}

int StaticTestRun::IntervalSec() const {
    return m_params.intervalChoice == 1 ? 30 : m_params.intervalChoice == 2 ? 15 : 60;
}

// The tap index at which the worker asks for the stop. Ten minutes give 40 at 15 seconds, 20 at 30
// seconds and 9 at 60 seconds.
int StaticTestRun::CaptureLimit() const {
    const int minutes = m_params.durationMin;
    if (m_params.intervalChoice == 2) return 4 * minutes;
    if (m_params.intervalChoice == 1) return 2 * minutes;
    return minutes - 1;
}

std::string StaticTestRun::Description() const {
    char text[160];
    std::string s = m_params.ltcMode ? "KORA" : "Static Resistance";
    if (m_params.currentChoice == -1) {
        s += ", Current = AUTO\r";
    } else {
        std::snprintf(text, sizeof text, ", Current: %d AMPS\r", Amperes());
        s += text;
    }
    if (m_params.durationMin > 0) {
        std::snprintf(text, sizeof text, "Duration: %d minutes every(%d) seconds", m_params.durationMin,
                      IntervalSec());
        s += text;
    } else {
        s += "Duration: Manual";
    }
    if (m_device.m_isDRX403) {
        // A connection outside 0 to 5 would index past the name table, so it is shown as single
        // phase.
        const int c = m_params.connection >= 0 && m_params.connection < 6 ? m_params.connection : 0;
        std::snprintf(text, sizeof text, kConnectionNames[c], m_params.tapText.c_str());
        s += "\r";
        s += text;
    }
    return s;
}

StaticControls StaticTestRun::Controls() const {
    StaticControls c;
    const bool running = m_running != 0;
    bool r1Shown = false;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        r1Shown = !m_display.values[0].empty();
    }
    c.start = !running && m_table.selected() >= 0;
    // In a timed run the operator accepts only the first reading or a repeat; the worker asks for
    // the later ones. An R1 value must be on display, so Accept stays off after a start until the
    // instrument has sent one.
    c.accept = running && r1Shown && (m_params.durationMin == 0 || m_repeatRow >= 0 || m_tapIndex == 0);
    c.stop = running;
    c.raiseLower = running;
    c.repeat = m_tapIndex > 0 && !running;
    c.save = m_haveData && !running;
    c.temperatureInputs = m_useCorrection;
    return c;
}

void StaticTestRun::SelectRow(int row) {
    m_table.select(row);
}

// Returns 0 until the first successful start, which sets the tick even before a line has arrived.
int64_t StaticTestRun::MsSinceLastLine() const {
    const int64_t last = m_lastLineTick;
    return last == 0 ? 0 : m_clock.nowMs() - last;
}

int StaticTestRun::ReadingCount() const {
    const int n = m_table.rowCount() - (m_params.ltcMode ? 0 : 1);
    return n > 0 ? n : 0;
}

bool StaticTestRun::ExitNeedsQuestion() const {
    // Also after captures that moved no tap index (three-phase taps): those readings are unsaved too.
    return (m_tapIndex > 0 || m_complete || m_captured) && !m_saved;
}

std::string StaticTestRun::DeltaValue(double newValue, double oldValue) {
    // A zero old value is reported as 0% to avoid the division. The percentage is cut, not
    // rounded: 200 to 203 is 1.5% and shows " dt=1%". Changes above 99% show as NA.
    char text[32];
    if (oldValue == 0) {
        std::snprintf(text, sizeof text, " dt=%d%%", 0);
        return text;
    }
    const double d = std::fabs((newValue - oldValue) / oldValue) * 100;
    if (d > 99) return " dt= NA";
    std::snprintf(text, sizeof text, " dt=%d%%", int(d));
    return text;
}

std::string StaticTestRun::CapturePrompt() const {
    if (m_params.durationMin > 0)
        return m_tapIndex == 0 ? "\r*** PRESS ACCEPT TO BEGIN AUTOMATIC CAPTURE ***"
                               : "\r*** DATA WILL BE CAPTURED AUTOMATICALLY ***";
    if (!m_threePhase) return "\r*** PRESS ACCEPT TO CAPTURE TEST DATA ***";
    char text[80];
    std::snprintf(text, sizeof text, "\r*** PRESS ACCEPT TO CAPTURE PHASE %c TEST DATA ***",
                  PhaseLetter(m_phase));
    return text;
}

// Keeps the typed text as it is and rewrites only its partner. Corrections read the Celsius texts,
// so a Fahrenheit entry takes effect through the partner: 212 for Ts gives 100.00. Cells already
// in the table are not recalculated.
void StaticTestRun::SetTemperature(TempField field, const std::string& text) {
    m_temp[field] = text;
    switch (field) {
    case kTmCelsius:
        m_temp[kTmFahrenheit] = FahrenheitText(text);
        break;
    case kTsCelsius:
        m_temp[kTsFahrenheit] = FahrenheitText(text);
        break;
    case kTmFahrenheit:
        m_temp[kTmCelsius] = CelsiusText(text, 1);
        break;
    case kTsFahrenheit:
        m_temp[kTsCelsius] = CelsiusText(text, 2);
        break;
    }
}

// For copper with Tm 25 and Ts 75, 1000 micro-ohms become 1000 * 309.5 / 259.5, about 1192.7.
std::string StaticTestRun::CorrectedText(double microOhms) const {
    return FormatResistance(CorrectedValue(microOhms, m_temp[kTmCelsius], m_temp[kTsCelsius], m_aluminium),
                            true);
}

// ---------------------------------------------------------------------------------------------
// Start

bool StaticTestRun::Start() {
    // m_started lets AcceptReading take readings, while m_running keeps the worker reading; both
    // are needed for a capture to have fresh values.
    m_started = StartTest() ? 1 : 0;
    m_listener.runRefresh();
    return m_started != 0;
}

bool StaticTestRun::StartTest() {
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        // With R1 blank, Controls keeps Accept disabled until a value of this start arrives.
        m_display.values = {};
        m_display.current.clear();
    }
    Guard lock(m_lock);
    if (m_running) {
        m_listener.runRefresh();
        return true;
    }
    // A repeat has its tap and phase from RepeatTest already. Otherwise a three-phase run that has
    // captured something resumes at the selected row: row 7 means tap index 2 and phase 1 (B).
    if (m_repeatRow == -1) {
        const int selected = m_table.selected();
        if (!m_captured || !m_threePhase) {
            m_phase = 0;
        } else if (m_params.ltcMode) {
            const int n = selected >= 0 ? selected : int(m_tapIndex);
            m_tapIndex = n / 3;
            m_phase = n % 3;
        } else if (selected >= 0) {
            m_tapIndex = selected / 3;
            m_phase = selected % 3;
        } else {
            m_phase = 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_display.elapsed.clear();
    }
    m_listener.runRefresh();
    if (!m_device.EnsureConnected(true)) return false;

    bool ok = false;
    if (IsHpz()) {
        // An HPZ meter starts on this single byte, and no reply is awaited.
        ok = m_device.SendBytes("T", 1);
    } else if (m_device.SendText(CurrentCommand(Amperes()))) {
        char reply[128];
        if (m_device.ReadLine(reply, sizeof reply, -1)) {
            // An empty line means that the current setting was accepted; a text in the reply is a
            // refusal.
            if (reply[0] != 0)
                Messages().message("Device did not recognize current setting");
            else
                ok = SendTestType();
        }
    }
    m_saved = false;
    if (ok) {
        // Set only after the handshake and still under m_lock, so that the worker can't take the
        // replies StartTest and SendTestType wait for.
        m_running = 1;
        m_complete = 0;
        m_runStartTick = m_clock.nowMs();
        m_lastLineTick = m_clock.nowMs();
    } else {
        Messages().message("Unable to start test, try again");
    }
    m_listener.runRefresh();
    return ok;
}

bool StaticTestRun::SendTestType() {
    if (m_device.m_isDRX403) {
        // The clip has to be moved for each phase of Y auto. AcceptReading sets m_lastPromptPhase,
        // not this method, so a restart shows the instruction again until a reading of that phase
        // has been taken.
        if (m_params.connection == 5 && m_phase != m_lastPromptPhase) {
            static const char* const kPrompts[3] = {
                "Y-Auto (HV to LV)\rPhase A Test\rConnect H/X-0 clip to Transformer X1 Bushing",
                "Y-Auto (HV to LV)\rPhase B Test\rConnect H/X-0 clip to Transformer X2 Bushing",
                "Y-Auto (HV to LV)\rPhase C Test\rConnect H/X-0 clip to Transformer X3 Bushing"};
            m_listener.runPrompt(kPrompts[std::clamp(int(m_phase), 0, 2)]);
        } else if (m_params.connection == 4) {
            m_listener.runPrompt("Connect H/X-0 lead to X1 Bushing");
        }
    }
    TestTypeRequest request;
    request.kind = TestKind::Static;
    // The clamp keeps the cast within the six connection numbers.
    request.connection = Drx403Connection(std::clamp(m_params.connection, 0, 5));
    request.tapSelection = m_params.tapNumber;
    request.phase = m_phase;
    m_device.SendText(TestTypeCommand(m_device, request));
    char reply[260];
    if (!m_device.ReadLine(reply, sizeof reply, -1)) reply[0] = 0; // a failed read counts as empty
    if (reply[0] != 0) {
        Messages().message("Device did not recognize test type");
        return false;
    }
    m_device.SendText("T314");
    if (!m_device.ReadLine(reply, sizeof reply, -1)) return false;
    // The instrument asks back before it starts, and only the "Y" sets the test going. Another
    // answer is reported as a failed start.
    if (Contains(reply, "SURE")) return m_device.SendBytes("Y", 1);
    Messages().message("Device did not recognize start test command");
    return false;
}

// ---------------------------------------------------------------------------------------------
// Worker

void StaticTestRun::WorkerPass() {
    if (!m_running) {
        // Clearing the ticks keeps the next run from counting its interval or elapsed time from
        // the previous one; the sleep keeps the idle worker from spinning.
        m_lastCaptureTick = 0;
        m_runStartTick = 0;
        m_clock.sleepMs(kIdleWaitMs);
        return;
    }
    if (!LockForWorker()) return;
    // LockForWorker has already taken the lock, so it is adopted here and not locked a second
    // time.
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, std::adopt_lock);
    // Asked again because the run may have been stopped while the worker waited for the lock.
    // Forgetting the tap command keeps it from being resent in a later run.
    if (!m_running) {
        m_repeatCommand.clear();
        return;
    }
    const int64_t now = m_clock.nowMs();
    // Resends the last letter from SendTapCommand whenever more than kTapRepeatMs has passed since
    // the last resend; this includes the "O" of a released button.
    if (!m_repeatCommand.empty() && now - m_repeatSentTick > kTapRepeatMs) {
        m_device.SendBytes(m_repeatCommand.data(), 1);
        m_repeatSentTick = now;
    }
    char buffer[512];
    std::string reply;
    const int64_t readFrom = m_clock.nowMs();
    const bool read = m_device.ReadLine(buffer, sizeof buffer, kReadLimitMs);
    if (read) reply = buffer;
    // Both calls come before the check of the read, so the elapsed time and timed captures go on
    // while the instrument is silent.
    ShowElapsed();
    TimedCaptureChecks();
    if (!read) {
        // Released before RestOfRead so that commands from the operator's side can get the lock in
        // the meantime.
        lock.unlock();
        RestOfRead(readFrom, kReadLimitMs);
        return;
    }
    if (reply.empty()) return;
    m_lastLineTick = m_clock.nowMs();
    AnswerSure(reply);
    // From here on the line is only interpreted. The tests are independent of each other, so one
    // line can match several of them.
    lock.unlock();

    if (Contains(reply, "CHRG") || Contains(reply, "XFMR CHARGE")) {
        SetBlinkText(kEnergized, false);
        m_listener.runRefresh();
    }
    if (Contains(reply, "CAL")) {
        SetBlinkText(kCalibrating, false);
        m_listener.runRefresh();
    }
    if (Contains(reply, "T=")) {
        SetBlinkText("\r " + reply, true);
        m_listener.runRefresh();
    }
    // In a three-phase run DONE doesn't end the run, because ThreePhaseStep decides when the next
    // phase starts or the run stops.
    if (Contains(reply, "DONE") && !m_threePhase) {
        m_started = 0;
        m_running = 0;
        m_repeatRow = -1;
        m_complete = 1;
        SetBlinkText(kComplete, true);
        m_listener.runRefresh();
        Guard drain(m_lock);
        DrainLines();
    }
    double amps = 0;
    if (Contains(reply, "I=") && ParseCurrentStatus(reply, amps)) {
        {
            // FillRow reads the table text under the same lock; display and table use different
            // formats of the same current.
            std::lock_guard<std::mutex> guard(m_displayLock);
            m_display.current = "I = " + FormatFixed(amps, 3) + " A";
            m_currentTableText = FormatCurrent(amps);
        }
        m_listener.runRefresh();
    }
    BlinkStatus(m_complete != 0);
    if (Contains(reply, "RES_")) {
        long long v = 0;
        // Negative values and values above 2147483647 are dropped: "RES_1=80000000" is 2147483648
        // and never reaches the display. HandleResistance parses the line again without checking
        // and relies on this test.
        if (!HexAfterEquals(reply, v) || v < 0 || v > 0x7FFFFFFFLL) return; // dropped
        HandleResistance(reply);
    }
    FlashPanes();
}

void StaticTestRun::HandleResistance(const std::string& reply) {
    long long raw = 0;
    HexAfterEquals(reply, raw);
    const double v = double(raw);
    // Stays -1 for a channel that is not switched on; such a line still renews the prompt but
    // changes no value.
    int channel = -1;
    if (Contains(reply, "RES_1"))
        channel = 0;
    else if (Contains(reply, "RES_2") && m_r2On)
        channel = 1;
    else if (Contains(reply, "RES_3") && m_r3On)
        channel = 2;
    bool sound = false;
    const std::string prompt = CapturePrompt();
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        if (channel >= 0) {
            const std::size_t ch = std::size_t(channel);
            std::string indicator;
            // A change starts the flashing, the percentage and the sound together. While the pane
            // flashes, further changes only replace the value, so a drifting reading doesn't sound
            // on each line.
            if (v != m_last[ch] && m_flashStart[ch] == 0) {
                m_flashStart[ch] = m_flashChange[ch] = m_clock.nowMs();
                m_display.flashing[ch] = true;
                indicator = DeltaValue(v, std::trunc(m_last[ch]));
                sound = true;
            }
            // Must follow DeltaValue, which needs the previous value. FillRow later takes number
            // and text from here.
            m_last[ch] = v;
            m_valueText[ch] = FormatResistance(v, true);
            m_display.values[ch] = "R" + std::to_string(channel + 1) + " = " + m_valueText[ch] + indicator;
        }
        m_display.status = prompt;
        m_blinkText = prompt;
    }
    if (sound) m_listener.runSound();
    m_listener.runRefresh();
    if (channel >= 0) m_listener.runValue(channel + 1, v);
}

void StaticTestRun::FlashPanes() {
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        const int64_t now = m_clock.nowMs();
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // 0 means that the pane is not flashing, which works because the run clock never
            // returns 0.
            if (m_flashStart[ch] == 0) continue;
            if (now - m_flashStart[ch] > kPaneFlashMs) {
                m_flashStart[ch] = 0;
                m_display.inverted[ch] = false;
                m_display.flashing[ch] = false;
                changed = true;
            } else if (now - m_flashChange[ch] >= kPaneSwapMs) {
                m_display.inverted[ch] = !m_display.inverted[ch];
                m_flashChange[ch] = now;
                changed = true;
            }
        }
    }
    if (changed) m_listener.runRefresh();
}

void StaticTestRun::TimedCaptureChecks() {
    // With tap index 0 nothing is due: the operator's first Accept begins a timed run.
    if (m_params.durationMin <= 0 || m_tapIndex <= 0) return;
    const int64_t now = m_clock.nowMs();
    if (now - m_lastCaptureTick <= int64_t(IntervalSec()) * 1000) return;
    // The capture resets the tick too; noting it here keeps a slow owner from getting a second
    // capture request for the same interval.
    m_lastCaptureTick = now;
    // Called with m_lock held, so a listener that waited here for the owner's thread could block
    // against an owner that wants the lock. The capture is requested before the stop, so an owner
    // that queues both takes the last reading first.
    m_listener.runCaptureDue();
    if (m_tapIndex >= CaptureLimit()) {
        {
            std::lock_guard<std::mutex> guard(m_displayLock);
            m_display.elapsed.clear();
        }
        m_listener.runRefresh();
        m_listener.runStopDue();
        m_runStartTick = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Captures and the operator's commands

void StaticTestRun::FillRow(int row, const std::string& timeText, bool typeColumn) {
    // Keeps the worker from changing a value between the copying of its text and the correction of
    // its number.
    std::lock_guard<std::mutex> guard(m_displayLock);
    if (typeColumn) m_table.setCell(row, kColType, m_typeText);
    m_table.setCell(row, kColTime, timeText);
    m_table.setCell(row, kColCurrent, m_currentTableText);
    m_table.setCell(row, kColR1, m_valueText[0]);
    if (m_useCorrection) m_table.setCell(row, kColR1s, CorrectedText(m_last[0]));
    if (m_r2On) {
        // For three phases this text is provisional: ComputeWindings replaces it once the tap has
        // all its R1 values.
        m_table.setCell(row, kColR2, m_valueText[1]);
        if (m_useCorrection) m_table.setCell(row, kColR2s, CorrectedText(m_last[1]));
    }
    if (m_r3On) {
        m_table.setCell(row, kColR3, m_valueText[2]);
        if (m_useCorrection) m_table.setCell(row, kColR3s, CorrectedText(m_last[2]));
    }
}

void StaticTestRun::AcceptReading() {
    const std::time_t clockTime = m_clock.wallTime();
    const int64_t tick = m_clock.nowMs();
    // A capture request still queued when DONE ends the run is dropped here.
    if (!m_started) return;
    const int s0 = m_table.selected();
    const int repeatRow = m_repeatRow;
    const bool isRepeat = repeatRow >= 0;
    const bool ltc = m_params.ltcMode;
    int row = 0;
    bool inserted = false;
    std::time_t readingTime = clockTime;
    if (isRepeat) {
        // In a three-phase run m_repeatRow is a tap index, not a row: tap 2 with phase 1 is row 7.
        row = m_threePhase ? repeatRow * 3 + m_phase : repeatRow;
    } else {
        if (m_tapIndex >= kMaxTaps) {
            ShowWarning("Test limit reached");
            return;
        }
        row = m_threePhase ? m_tapIndex * 3 + m_phase : s0;
    }
    // A capture needs its row: with none selected (or a repeat of the empty row) nothing is taken.
    if (row < 0 || row >= m_table.rowCount()) return;

    m_lastPromptPhase = m_phase;
    m_haveData = true;
    if (!isRepeat && !ltc) {
        const int s = m_table.selected();
        if (m_device.m_isDRX403 && m_threePhase) {
            m_typeText = PhaseConnectionLabel(m_params.connection, m_phase);
            // Rows are added only while the trailing empty row is selected; otherwise the reading
            // goes into an existing row. Tap index 1 with phase 2 inserts "2 C" at row 5.
            if (s == m_table.rowCount() - 1) {
                const int at = m_tapIndex * 3 + m_phase;
                char label[32];
                std::snprintf(label, sizeof label, "%d %c", int(m_tapIndex) + 1, PhaseLetter(m_phase));
                m_table.insertRow(at, label);
                // Y auto measures phase A on all taps before phase B, so the B and C rows of the
                // tap are created now and filled later.
                if (m_params.connection == 5 && m_phase == 0) {
                    std::snprintf(label, sizeof label, "%d B", int(m_tapIndex) + 1);
                    m_table.insertRow(at + 1, label);
                    std::snprintf(label, sizeof label, "%d C", int(m_tapIndex) + 1);
                    m_table.insertRow(at + 2, label);
                }
                inserted = true;
            }
        } else {
            // Only a selection at the tap index adds a row. With an earlier row selected, that
            // reading is overwritten and the tap index does not advance.
            if (s == m_tapIndex) {
                m_table.insertRow(m_tapIndex, std::to_string(m_tapIndex + 1));
                inserted = true;
            }
            if (m_device.m_isDRX403) m_typeText = m_params.connection == 4 ? "H1-X1" : m_params.tapText;
        }
    }
    if (!isRepeat && m_params.durationMin > 0) {
        if (m_tapIndex == 0) {
            m_timedStart = clockTime;
            readingTime = clockTime;
        } else {
            // Timed readings carry their nominal time, so small delays don't add up: at 30
            // seconds, tap index 4 is written as the start plus 120 seconds. The index must not
            // have advanced yet.
            readingTime = m_timedStart + std::time_t(m_tapIndex) * IntervalSec();
        }
    }
    m_lastCaptureTick = tick;
    FillRow(row, TimeOfDay(readingTime), !ltc && !isRepeat);
    m_listener.runTableChanged();
    // Three-phase runs move their tap index in ThreePhaseStep, since it depends on the phase.
    if (!isRepeat && !m_threePhase && (inserted || ltc)) ++m_tapIndex;

    m_runStartTick = m_clock.nowMs();
    SetStatus(CapturePrompt());
    m_captured = true;
    m_listener.runRefresh();

    if (!m_threePhase) {
        bool wasRepeat = isRepeat;
        m_repeatRow = -1;
        // The last prefilled row ends the run just as a repeat does: with 35 rows that is row 34.
        if (ltc && s0 == m_totalRows - 1) wasRepeat = true;
        if (m_params.connection == 4 || wasRepeat) {
            StopRun();
            // The selection stays on the empty row the reading went in above, so that the next
            // reading is added below this one rather than written over it.
            if (inserted) m_table.select(s0 + 1);
        } else {
            m_table.select(s0 + 1);
        }
    } else {
        ThreePhaseStep(isRepeat, repeatRow, row, s0);
    }
    m_listener.runTableChanged();
    m_listener.runRefresh();
}

// Moves a three-phase run on after a capture, in one of three orders: LTC goes through all taps
// phase by phase, Y auto lets the operator choose, and the other connections take A, B and C on
// the same tap. repeatRow is passed in because StopRun resets m_repeatRow.
void StaticTestRun::ThreePhaseStep(bool isRepeat, int repeatRow, int capturedRow, int s0) {
    // The whole step holds the lock: the worker must not read while the instrument is stopped,
    // restarted and the operator answers the phase questions.
    Guard lock(m_lock);
    const int connection = m_params.connection;
    // Blanking R1 disables Accept, so a value of the previous phase can't be captured for the next
    // one.
    auto clearR1 = [this] {
        {
            std::lock_guard<std::mutex> guard(m_displayLock);
            m_display.values[0].clear();
        }
        m_listener.runRefresh();
    };
    if (m_params.ltcMode) {
        ComputeWindings(capturedRow);
        // Phases A and C go up through the taps and phase B comes back down, so each phase starts
        // where the last one ended. With 35 positions A runs from 0 to 34, B from 34 to 0 and C
        // from 0 to 34.
        m_tapIndex += m_phase == 1 ? -1 : 1;
        if (isRepeat) {
            StopRun();
        } else {
            if (m_tapIndex == m_totalRows / 3 || m_tapIndex < 0) {
                if (m_phase == 2) {
                    StopRun();
                } else {
                    m_phase = m_phase + 1;
                    // The index has just run past an end: 35 goes back to 34 for phase B, and -1
                    // to 0 for phase C.
                    m_tapIndex = m_tapIndex < 0 ? 0 : m_tapIndex - 1;
                    clearR1();
                    StopInstrument();
                    char question[80];
                    std::snprintf(question, sizeof question,
                                  "Press Ok to test phase '%c' or cancel to end test.", PhaseLetter(m_phase));
                    if (!m_listener.runAskOkCancel(question)) {
                        m_tapIndex = 0;
                        m_phase = 0;
                        StopRun();
                    } else if (!SendTestType()) {
                        StopRun();
                    }
                }
            }
            // After the last tap of phase C this row lies beyond the table, so no row is selected;
            // after Cancel it is the first row.
            m_table.select(m_tapIndex * 3 + m_phase);
        }
    } else if (connection == 5) {
        clearR1();
        // Once phase A is over, m_totalRows / 3 is the index of its last tap, not a count. Three
        // taps have indexes 0 to 2, which makes m_totalRows 6 and the end index 2.
        const bool atEnd = m_yAutoSequence && m_tapIndex == m_totalRows / 3;
        StopInstrument();
        m_clock.sleepMs(kPhasePauseMs);
        ComputeWindings(capturedRow);
        NextPhaseChoice choice = NextPhaseChoice::NextPhase; // no dialog at the end of phase C
        if (!(atEnd && m_phase == 2)) {
            // During phase A both answers are open. In phases B and C only the next test is
            // allowed before the last tap, and only the next phase on it, so that each phase
            // covers the same taps.
            choice = m_listener.runAskNextPhase(!atEnd, !(!atEnd && m_yAutoSequence));
            if (choice == NextPhaseChoice::Cancel) return;
        }
        bool ended = false;
        if (choice == NextPhaseChoice::NextTest) {
            ++m_tapIndex;
        } else if (!m_yAutoSequence) {
            // Leaving phase A fixes the number of taps for the other two phases, which start again
            // at tap 0.
            m_phase = m_phase + 1;
            m_yAutoSequence = true;
            m_totalRows = m_tapIndex * 3;
            m_tapIndex = 0;
        } else if (m_tapIndex + 1 > m_totalRows / 3) {
            // The last tap of the phase: phase C ends the run, phases A and B go on to the next.
            if (m_phase == 2) {
                ++m_tapIndex;
                StopRun();
                ended = true;
            } else {
                m_phase = m_phase + 1;
                m_tapIndex = 0;
            }
        } else {
            ++m_tapIndex;
        }
        if (!ended) {
            // On a new tap in phase A this is the trailing empty row, which makes AcceptReading
            // insert rows; in phases B and C it is a row created earlier.
            m_table.select(m_tapIndex * 3 + m_phase);
            if (!SendTestType()) StopRun();
            ComputeWindings(m_table.selected());
        }
    } else {
        clearR1();
        m_phase = m_phase + 1;
        ComputeWindings(capturedRow);
        // The tap index is not moved here. The selection ends on the row after phase C, and the
        // next StartTest works out the new tap from it: row 3 gives tap index 1 and phase 0.
        if (m_phase == 3 || isRepeat) {
            StopRun();
            m_phase = 0;
        } else {
            StopInstrument();
            m_clock.sleepMs(kPhasePauseMs);
            if (!SendTestType()) StopRun();
        }
    }
    if (isRepeat)
        m_table.select(repeatRow * 3 + m_phase);
    else if (s0 >= 0 && !m_params.ltcMode && connection != 5)
        m_table.select(s0 + 1);
}

// Fills the R2 column of the tap that row belongs to, but only once all three phases have an R1
// text. It reads the table and not the latest values, so a repeated phase is combined with the
// stored readings of the other two.
void StaticTestRun::ComputeWindings(int row) {
    if (!m_threePhase || row < 0) return;
    // Rounds down to the phase A row of the tap: row 7 gives 6.
    const int first = row / 3 * 3;
    if (first + 2 >= m_table.rowCount()) return;
    std::array<double, 3> measured{};
    for (int p = 0; p < 3; ++p) {
        const std::string& text = m_table.cell(first + p, kColR1);
        if (text.empty()) return;
        measured[std::size_t(p)] = ParseResistance(text);
    }
    const int c = m_params.connection;
    const WindingValues w = ComputeWindingValues(c, measured[0], measured[1], measured[2]);
    for (int p = 0; p < 3; ++p) {
        const std::size_t i = std::size_t(p);
        std::string text;
        // Only delta and Y without neutral need a calculation, and a failed one leaves the cell
        // empty. The other connections copy the R1 text as it stands.
        if (c == 1 || c == 3)
            text = w.valid[i] ? FormatResistance(w.value[i], false) : std::string();
        else
            text = m_table.cell(first + p, kColR1);
        m_table.setCell(first + p, kColR2, text);
        if (m_useCorrection) m_table.setCell(first + p, kColR2s, CorrectedText(w.valid[i] ? w.value[i] : 0));
    }
    m_listener.runTableChanged();
}

void StaticTestRun::RepeatTest() {
    const int row = m_table.selected();
    if (row < 0) {
        ShowWarning("Please select a test to repeat first");
        return;
    }
    if (m_threePhase) {
        // Row 7 is split into tap index 2 and phase 1, from which AcceptReading puts the row
        // together again.
        m_repeatRow = row / 3;
        m_phase = row % 3;
    } else {
        m_repeatRow = row;
    }
    m_table.select(row);
    // Label and type are kept because a repeat doesn't write them again.
    for (int column = kColTime; column <= kColR3; ++column)
        m_table.setCell(row, column, std::string());
    m_listener.runTableChanged();
    // While a run is active no new start is needed: the next capture goes to the repeat row.
    if (!m_running) m_started = StartTest() ? 1 : 0;
    m_listener.runRefresh();
}

void StaticTestRun::SendTapCommand(bool pressed, bool raise) {
    Guard lock(m_lock);
    // Stored as well as sent, so that the worker can repeat it. The lock keeps the byte out of an
    // exchange the worker or a start has under way.
    m_repeatCommand = pressed ? (raise ? "U" : "D") : "O";
    m_device.SendBytes(m_repeatCommand.data(), 1);
}

void StaticTestRun::StopRun() {
    TestRun::StopRun();
    // Ends a pending repeat, so the next start takes its position from the selection again.
    m_repeatRow = -1;
    m_lastCaptureTick = 0;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_flashStart = {};
    }
    m_listener.runRefresh();
}
