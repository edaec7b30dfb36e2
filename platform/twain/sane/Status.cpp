/*
 * Translates a SANE status by two independent switches without state: ConditionFor gives a coarse
 * code for the program, DescribeStatus a sentence for the user. Several statuses share a code but
 * have their own text, so a new status may need a case in both. Each default takes in numbers that
 * neither switch knows.
 */
#include "Status.h"

namespace twain::sane_source {

namespace {
// Statuses of later SANE versions, which some backends already answer.
constexpr int kWarmingUp = 12;
// Has a text but no case in ConditionFor, where it ends as TWCC_OPERATIONERROR.
constexpr int kLocked = 13;
}  // namespace

TW_UINT16 ConditionFor(SANE_Status status) {
    // As an int the status can be compared with the constants above, for which the enum of sane.h
    // need not have names.
    switch (static_cast<int>(status)) {
        case SANE_STATUS_GOOD: return TWCC_SUCCESS;
        case SANE_STATUS_JAMMED: return TWCC_PAPERJAM;
        case SANE_STATUS_NO_DOCS: return TWCC_NOMEDIA;
        case SANE_STATUS_COVER_OPEN: return TWCC_INTERLOCK;
        case SANE_STATUS_ACCESS_DENIED: return TWCC_DENIED;
        case SANE_STATUS_NO_MEM: return TWCC_LOWMEMORY;
        // Busy and warming up share a code; DescribeStatus tells them apart.
        case SANE_STATUS_DEVICE_BUSY:
        case kWarmingUp: return TWCC_CHECKDEVICEONLINE;
        // Also takes cancelled, invalid, end of file, I/O error and unsupported.
        default: return TWCC_OPERATIONERROR;
    }
}

QString DescribeStatus(SANE_Status status) {
    switch (static_cast<int>(status)) {
        // Success has no sentence, so an empty result means there is nothing to show.
        case SANE_STATUS_GOOD: return QString();
        case SANE_STATUS_UNSUPPORTED: return QStringLiteral("Der Scanner kann das nicht.");
        case SANE_STATUS_CANCELLED: return QStringLiteral("Der Scanvorgang wurde abgebrochen.");
        case SANE_STATUS_DEVICE_BUSY: return QStringLiteral("Der Scanner ist belegt.");
        case SANE_STATUS_INVAL: return QStringLiteral("Der Scanner nimmt diese Einstellungen nicht an.");
        case SANE_STATUS_EOF: return QStringLiteral("Der Scanner hat keine Seite geliefert.");
        case SANE_STATUS_JAMMED: return QStringLiteral("Papierstau im Vorlageneinzug.");
        case SANE_STATUS_NO_DOCS: return QStringLiteral("Im Vorlageneinzug liegen keine Vorlagen.");
        case SANE_STATUS_COVER_OPEN: return QStringLiteral("Die Abdeckung des Scanners ist offen.");
        case SANE_STATUS_IO_ERROR: return QStringLiteral("Bei der Übertragung vom Scanner trat ein Fehler auf.");
        case SANE_STATUS_NO_MEM: return QStringLiteral("Für die Seite ist nicht genug Speicher frei.");
        case SANE_STATUS_ACCESS_DENIED: return QStringLiteral("Der Zugriff auf den Scanner wurde verweigert.");
        case kWarmingUp: return QStringLiteral("Die Lampe des Scanners wärmt sich noch auf.");
        case kLocked: return QStringLiteral("Der Scanner ist für den Transport gesperrt.");
        default:
            // SANE's own text is English; the number is what a helper can look up.
            return QStringLiteral("Der Scanner meldet einen unbekannten Fehler (Status %1).").arg(static_cast<int>(status));
    }
}

}  // namespace twain::sane_source
