// The instrument's sleep: after sleepAfterSec seconds without a byte from the PC, while no test
// runs, nothing waits to be sent, the tap changer stands still and it is not discharging, it
// sleeps. Asleep it hears only the wake-up "B": that byte wakes it and is answered as always;
// everything before it is lost, as a sleeping UART loses it.
#include "SimSession.h"

#include <algorithm>
#include <cstring>

int64_t SimSession::idleSince() const {
    return std::max({m_lastHeard, m_lastSent, m_dischargeUntil, m_motorFreeAt});
}

bool SimSession::asleepAt(int64_t now) const {
    if (m_asleep) return true;
    if (m_options.sleepAfterSec <= 0 || m_run != RunKind::None || !m_out.empty() || m_motorStart >= 0)
        return false;
    return now - idleSince() >= int64_t(m_options.sleepAfterSec) * 1000;
}

void SimSession::updateSleep(int64_t now) {
    if (m_asleep || !asleepAt(now)) return;
    m_asleep = true;
    m_in.clear(); // a command cut short is forgotten
    m_askedSure = false;
    logEvent(SimEvent::Note,
             "asleep after " + std::to_string(m_options.sleepAfterSec) + " s without a command");
}

std::size_t SimSession::unheardWhileAsleep(const uint8_t* data, std::size_t length, int64_t now) {
    const auto* wake = static_cast<const uint8_t*>(std::memchr(data, 'B', length));
    const std::size_t unheard = wake ? std::size_t(wake - data) : length;
    if (unheard > 0)
        logEvent(SimEvent::Note,
                 "asleep, not heard: " + std::string(reinterpret_cast<const char*>(data), unheard));
    if (wake) {
        m_asleep = false;
        m_lastHeard = now;
        logEvent(SimEvent::Note, "woken up");
    }
    return unheard;
}
