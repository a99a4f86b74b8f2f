// Partition texts.
#include "pm/partitiontexts.h"

#include <cstring>
#include <string>

#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "pm/partitionrows.h"
#include "pm/texts.h"

namespace {

// Turns a partition record into the texts shown for it, storing nothing between calls. TypeText
// chooses a fixed message from the record's kind, or falls back on the engine's own name.
// PartitionDescription wraps that in letter and label, and SelectedPartitionText and
// ActivePartitionText build on the result. TypeTextWithCode chooses its messages separately and
// shares only the small helpers.
constexpr uint32_t MSG_HIDDEN_FAT = 611;
constexpr uint32_t MSG_HIDDEN_FAT32 = 612;
constexpr uint32_t MSG_HIDDEN_HPFS = 613;
constexpr uint32_t MSG_HIDDEN_NTFS = 614;
constexpr uint32_t MSG_FREE_SPACE = 595;
constexpr uint32_t MSG_EXTENDED = 575;
constexpr uint32_t MSG_BAD = 415;
constexpr uint32_t MSG_BOOT_MANAGER = 423;
constexpr uint32_t MSG_UNFORMATTED = 969;
constexpr uint32_t MSG_TYPE = 968;
constexpr uint32_t MSG_HEX = 609;
constexpr uint32_t MSG_NO_ACTIVE = 383;
constexpr uint32_t MSG_SELECTED_PARTITION = 447;
constexpr uint32_t MSG_SERIAL_NUMBER = 939;

bool Hidden(const PARTITION_INFO* pi) { return pi->Type & TYPE_HIDDEN; }

QString EngineTypeName(PARTITION_INFO* pi) {
    const char* name = enGetTypeName(pi);
    return name ? DisplayText(name) : QString();
}

QString Label(const PARTITION_INFO* pi) {
    // The length is bounded by the array, so a label that fills it completely needs no terminating
    // zero.
    return DisplayText(std::string(pi->Label, strnlen(pi->Label, sizeof pi->Label)));
}

// Two digits, padded with a zero: type 11 gives "0B", not "b".
QString TypeByte(uint8_t type) { return QStringLiteral("%1").arg(type, 2, 16, QChar('0')).toUpper(); }

}  // namespace

QString TypeText(PARTITION_INFO* pi) {
    uint32_t message = 0;
    switch (pi->Kind) {
    case FS_FAT:
        // A FAT, NTFS or HPFS partition that is not hidden leaves the message at 0 and gets the
        // engine's name further down.
        if (Hidden(pi)) message = IsFat32Type(pi->Type) ? MSG_HIDDEN_FAT32 : MSG_HIDDEN_FAT;
        break;
    case FS_FREE: message = MSG_FREE_SPACE; break;
    case FS_NTFS: if (Hidden(pi)) message = MSG_HIDDEN_NTFS; break;
    case FS_EXTENDED: message = MSG_EXTENDED; break;
    case FS_HPFS: if (Hidden(pi)) message = MSG_HIDDEN_HPFS; break;
    case FS_BAD_TABLE: message = MSG_BAD; break;
    case FS_BOOT_MANAGER: message = MSG_BOOT_MANAGER; break;
    case FS_NO_FS: message = MSG_UNFORMATTED; break;
    default: break;
    }
    if (message) return MessageString(message);
    QString name = EngineTypeName(pi);
    // The number stands in for a missing name only outside the three file system kinds; for those
    // an empty name is returned as it is.
    if (pi->Kind != FS_FAT && pi->Kind != FS_NTFS && pi->Kind != FS_HPFS && name.isEmpty())
        return MessageString(MSG_TYPE) + QChar(' ') + TypeByte(pi->Type);
    return name;
}

QString TypeTextWithCode(PARTITION_INFO* pi) {
    QString text;
    if (pi->Type != 0) text = TypeByte(pi->Type) + QChar(' ') + MessageString(MSG_HEX) + QStringLiteral("  ");
    switch (pi->Kind) {
    case FS_FREE: return text + MessageString(MSG_FREE_SPACE);
    case FS_EXTENDED: return text + MessageString(MSG_EXTENDED);
    // The placeholder of an unusable table shows no type code, even when its type byte is not 0.
    case FS_BAD_TABLE: return MessageString(MSG_BAD);
    case FS_BOOT_MANAGER: return text + MessageString(MSG_BOOT_MANAGER);
    case FS_NO_FS: return text + MessageString(MSG_UNFORMATTED);
    default: return text + EngineTypeName(pi);
    }
}

QString DoubleAmpersands(const QString& text) {
    QString out = text;
    out.replace(QChar('&'), QStringLiteral("&&"));
    return out;
}

QString PartitionDescription(PARTITION_INFO* pi, bool doubleAmpersands) {
    QString text;
    // Both '*' and a zero byte count as no letter.
    if (pi->Letter != '*' && pi->Letter) text = QChar(pi->Letter) + QStringLiteral(": ");
    QString label = Label(pi);
    // Only the label is doubled; the type text is added unchanged.
    if (!label.isEmpty()) text += (doubleAmpersands ? DoubleAmpersands(label) : label) + QChar(' ');
    return text + QChar('(') + TypeText(pi) + QChar(')');
}

QString SelectedPartitionText(PARTITION_INFO* pi, bool withSerial) {
    QString text = MessageString(MSG_SELECTED_PARTITION) + QChar(' ') + PartitionDescription(pi, true);
    // The serial number goes in as two 16-bit halves, high half first: 0x1234ABCD is passed as
    // 0x1234 and 0xABCD.
    if (withSerial)
        text += MessageFormat(MSG_SERIAL_NUMBER, {uint32_t(pi->Serial >> 16), uint32_t(pi->Serial & 0xFFFF)});
    return text;
}

RC ActivePartitionText(QString* text, int disk, bool* bootManager) {
    *text = MessageString(MSG_NO_ACTIVE);
    // Cleared first, so the caller reads false when nothing is active and also when the second
    // loop supplies the text.
    if (bootManager) *bootManager = false;
    PARTITION_INFO* found = nullptr;
    const int rows = RowCount(disk);
    for (int row = 1; row <= rows && !found; row++) {
        PARTITION_INFO* pi = nullptr;
        // An active flag on a logical partition does not count, and the loop stops at the first
        // match.
        if (GetPartitionRow(disk, row, &pi, nullptr) && !(pi->Flags & PI_LOGICAL) && (pi->Flags & PI_ACTIVE))
            found = pi;
    }
    if (found) {
        *text = PartitionDescription(found, true);
        if (bootManager) *bootManager = found->Kind == FS_BOOT_MANAGER;
        return RC_OK;
    }
    // The disk test sits in the loop condition, so on disk 1 the body never runs and the "no
    // active" text stays.
    for (int row = 1; row <= rows && disk != 1; row++) {
        PARTITION_INFO* pi = nullptr;
        if (GetPartitionRow(disk, row, &pi, nullptr) && !(pi->Flags & PI_LOGICAL) && (pi->Ops & OP_HIDE)) {
            *text = PartitionDescription(pi, true);
            break;
        }
    }
    return RC_OK;
}
