// Title frames and the partition table of the current disk.
#include "tty/tables.h"

#include <string>
#include <vector>

#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/startup.h"

namespace {

// Lays out page titles and the partition table of the disk in g_CurrentDisk, which must be set
// before the table is printed. PartitionTable counts the partitions and calls PartitionRow for
// each number, and PartitionRow looks the record up, prints the header if asked and then the row.
// Header and rows share fixed column widths, so a width changed in one must change in the other.
constexpr uint32_t MSG_RULE = 1156;
constexpr uint32_t MSG_TABLE_ERROR = 412;
constexpr uint32_t MSG_VOLUME = 997;
constexpr uint32_t MSG_TYPE = 968;
constexpr uint32_t MSG_SIZE_MB = 950;
constexpr uint32_t MSG_USED_MB = 996;
constexpr uint32_t MSG_FREE_MB = 594;
constexpr uint32_t MSG_STATUS = 951;
constexpr uint32_t MSG_PRI_LOG = 866;
constexpr uint32_t MSG_CHECK_FAILED = 454;
constexpr uint32_t MSG_UNFORMATTED = 969;

// Five spaces, the width of the "%2u - " prefix, so that the header lines up with numbered rows.
const char* const INDENT = "     ";

std::string Message(uint32_t number) { return GetMessageText(number); }

void Header(bool numbered) {
    if (numbered) PrintAndLog("\n" + std::string(INDENT));
    PrintFormat("%-15s ", {Message(MSG_VOLUME)});
    PrintFormat("%-12s ", {Message(MSG_TYPE)});
    PrintFormat("%-8s ", {Message(MSG_SIZE_MB)});
    PrintFormat("%-8s ", {Message(MSG_USED_MB)});
    PrintFormat("%-8s ", {Message(MSG_FREE_MB)});
    PrintFormat("%-10s ", {Message(MSG_STATUS)});
    PrintFormat("%7s\n", {Message(MSG_PRI_LOG)});
    if (numbered) PrintAndLog(INDENT);
    PrintFormat("%s %s %s %s %s %s %s\n", {std::string(15, '-'), std::string(12, '-'), std::string(8, '-'),
                                           std::string(8, '-'), std::string(8, '-'), std::string(10, '-'),
                                           std::string(7, '-')});
}

}  // namespace

void TitleFrame(uint32_t message) {
    std::string rule = Message(MSG_RULE);
    std::string title = Message(message);
    PrintFormat("\n%s\n\n", {rule});
    PrintFormat("  --- %s ---\n", {title});
    PrintFormat("%s\n\n", {rule});
}

RC PartitionRow(uint16_t partition, bool numbered, bool header, PARTITION_INFO** record, bool flagged) {
    PARTITION_INFO* pi = nullptr;
    PARTITION_ROW row;
    RC rc = FindPartition(g_CurrentDisk, partition, &pi, &row);
    if (rc != RC_OK) return rc;
    // Also stores null when the number names no partition; after a failed lookup the caller's
    // pointer is left untouched.
    if (record) *record = pi;
    if (!pi) return RC_OK;
    if (header) Header(numbered);
    if (numbered) PrintFormat(flagged ? "%2u @ " : "%2u - ", {partition});
    // A bad table has no columns to show, so its error text takes the place of the row, and RC_OK
    // lets the table go on.
    if (pi->Kind == FS_BAD_TABLE) {
        PrintFormat(GetMessageText(MSG_TABLE_ERROR), {row.TableError});
        PrintAndLog("\n");
        return RC_OK;
    }
    // Both forms fill the 15-character volume column: 2 + 2 + 11 for an indented logical
    // partition, 2 + 13 otherwise.
    PrintFormat(row.Logical ? "  %c:%-11s %-12s %8s " : "%c:%-13s %-12s %8s ",
                {row.Letter, row.Label, row.TypeText, row.Size});
    std::string kind = row.KindWord;
    // These two words replace the used and free figures: 3 + 14 characters cover the 8 + 1 + 8 of
    // both columns.
    if (kind == Message(MSG_CHECK_FAILED) || kind == Message(MSG_UNFORMATTED))
        PrintFormat("   %-14s %-10s %-7s\n", {kind, row.Status, row.PriLog});
    else
        PrintFormat("%8s %8s %-10s %-7s\n", {row.Used, row.Free, row.Status, row.PriLog});
    return RC_OK;
}

void PartitionTable(uint16_t flagged, bool copyTargets) {
    uint16_t count = CountPartitions(g_CurrentDisk);
    std::vector<uint16_t> targets;
    if (copyTargets) CopyTargetFlags(g_CurrentDisk, &targets);
    for (uint16_t n = 1; n <= count; n++) {
        // Targets are indexed by partition number, and a number past the end of the list counts as
        // unmarked.
        bool mark = copyTargets ? (n < targets.size() && targets[n]) : n == flagged;
        if (PartitionRow(n, true, n == 1, nullptr, mark) != RC_OK) break;
    }
}
