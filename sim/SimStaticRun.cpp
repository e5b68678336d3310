// The static run as the instrument sees it: which test a test-type code starts on each family.
#include "SimSession.h"

// KORA: t01 to t03 static (one to three channels), t04 and t05 dynamic. DRX: t01 to t03 static,
// t05 dynamic. DRX-403 class: t01 to t06 static (windings to neutral, then between terminals),
// t41 to t46 dynamic. t80 and above demagnetise. HPZ meters only run static tests.
SimSession::RunKind SimSession::runKindFor(int code) const {
    if (isHpz()) return RunKind::Static;
    if (code >= 80) return RunKind::Degauss;
    switch (m_model.family()) {
    case SimFamily::Drx403:
        return code >= 41 && code <= 46 ? RunKind::Dynamic : RunKind::Static;
    case SimFamily::Drx:
        return code == 5 ? RunKind::Dynamic : RunKind::Static;
    default:
        return code == 4 || code == 5 ? RunKind::Dynamic : RunKind::Static;
    }
}
