// What goes wrong in the runs started from the PC: a transformer that never gets ready for a
// dynamic test, a long discharge after a demagnetisation, and a link that goes away mid-run.
#include "SimSession.h"

namespace {
constexpr int64_t kDegaussDischargeMs = 6000;
} // namespace

int64_t SimSession::degaussDischargeMs() const {
    return m_faults.dischargeSec > 0 ? int64_t(m_faults.dischargeSec) * 1000 : kDegaussDischargeMs;
}

bool SimSession::holdReady(int64_t t) {
    if (!m_faults.noReady) return false;
    line("XFMR CHARGE");
    m_nextEvent = t + 1000;
    return true;
}

void SimSession::runFaults(int64_t now) {
    if (m_faults.dropRunSec <= 0 || m_runDropQueued || m_linkDown || !running()) return;
    const int64_t at = m_runStart + int64_t(m_faults.dropRunSec) * 1000;
    if (now < at) return;
    m_runDropQueued = true;
    logEvent(SimEvent::Note, "the link goes away mid-run");
    Pending drop{at, {}, SimChunkKind::Line};
    drop.dropLink = true;
    m_out.push_back(std::move(drop));
}
