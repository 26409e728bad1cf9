/*
 * Turns a scanstate or a Span into one line of QDebug text, naming the fields of the first and
 * giving the second's bounds as a pair.
 */
#pragma once

// How QTest shows the core's own values when a comparison fails.

#include "rules/scanrules.h"
#include "rules/wholeaddress.h"

#include "qtconversions.h"

#include <QDebug>

inline QDebug operator<<(QDebug debug, const scanstate &state)
{
    // Copies of a QDebug share one stream, so without the saver nospace() would outlast this call.
    QDebugStateSaver saver(debug);
    debug.nospace() << "scanstate(userpart=" << fromUnits(state.userpart.toUnits())
                    << ", domainpart=" << fromUnits(state.domainpart.toUnits())
                    << ", suffix=" << fromUnits(state.suffix.toUnits())
                    << ", domain=" << fromUnits(state.domain.toUnits()) << ')';
    return debug;
}

namespace wholeaddress {

// Begin 2 and end 7 print as "Span(2, 7)".
inline QDebug operator<<(QDebug debug, Span span)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Span(" << span.begin << ", " << span.end << ')';
    return debug;
}

} // namespace wholeaddress
