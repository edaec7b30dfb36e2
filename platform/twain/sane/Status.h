// What a SANE status means for the program (a TWAIN condition code) and for
// the user (a German sentence in the source's dialog).
#pragma once

#include "twain/TwainTypes.h"

#include <QString>
#include <sane/sane.h>

namespace twain::sane_source {

// The condition code a failed open or transfer reports for `status`.
TW_UINT16 ConditionFor(SANE_Status status);
// What happened, in German, for the dialog: "Papierstau im Vorlageneinzug."
QString DescribeStatus(SANE_Status status);

}  // namespace twain::sane_source
