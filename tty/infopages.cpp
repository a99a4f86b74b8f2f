// The Information sub-menu's pages: Partition Info, Disk Usage, Cluster
// Waste, Error Information and the FAT, HPFS and NTFS pages. Each page reads
// the engine's details record and, from the Cluster Waste page on, the
// statistics of a full check, with the check's errors collected meanwhile.
#include <cstring>
#include <string>

#include "engine/core/callback.h"
#include "engine/ops/enops.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/console.h"
#include "tty/infopages.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"
#include "tty/ttycallback.h"

namespace {

// The order matters: InformationPage runs the full check for each page from PAGE_WASTE up, so a
// page that needs no check figures belongs below it.
enum : int {
    PAGE_PARTITION = 1,
    PAGE_USAGE = 2,
    PAGE_WASTE = 3,
    PAGE_ERRORS = 4,
    PAGE_FAT = 5,
    PAGE_HPFS = 6,
    PAGE_NTFS = 7,
};

// Numbers of catalogue texts. A text with placeholders must match the arguments its page passes;
// MSG_GEOMETRY_VALUE, for one, is given three strings.
constexpr uint32_t MSG_RULE = 1156;
constexpr uint32_t MSG_PAGE_HEADING = 717;
constexpr uint32_t MSG_NONE = 825;
constexpr uint32_t MSG_LETTER_SEPARATOR = 938;
constexpr uint32_t MSG_UNKNOWN = 835;
// Partition Info
constexpr uint32_t MSG_PARTITION_INFO = 743;
constexpr uint32_t MSG_PARTITION_TYPE = 681;
constexpr uint32_t MSG_SERIAL = 741;
constexpr uint32_t MSG_SERIAL_VALUE = 742;
constexpr uint32_t MSG_FIRST_SECTOR = 678;
constexpr uint32_t MSG_LAST_SECTOR = 679;
constexpr uint32_t MSG_CHS = 676;
constexpr uint32_t MSG_TOTAL_SECTORS = 686;
constexpr uint32_t MSG_SIZE_MB = 680;
constexpr uint32_t MSG_GEOMETRY = 631;
constexpr uint32_t MSG_GEOMETRY_VALUE = 627;
constexpr uint32_t MSG_BM_NAME = 739;
constexpr uint32_t MSG_BM_DEFAULT = 740;
// Disk Usage
constexpr uint32_t MSG_USAGE = 747;
constexpr uint32_t MSG_USED = 749;
constexpr uint32_t MSG_FREE = 746;
constexpr uint32_t MSG_BAD = 745;
constexpr uint32_t MSG_TOTAL = 748;
constexpr uint32_t MSG_BYTES = 434;
constexpr uint32_t MSG_MB = 767;
// Cluster Waste
constexpr uint32_t MSG_WASTE = 660;
constexpr uint32_t MSG_CLUSTER_BYTES = 657;
constexpr uint32_t MSG_CLUSTER_K = 658;
constexpr uint32_t MSG_DATA = 659;
constexpr uint32_t MSG_WASTED = 665;
constexpr uint32_t MSG_TOTAL_USED = 661;
// First and last of a run: ClusterWastePage prints 662, 663 and 664 in a loop, so the texts
// between the two must stay consecutive.
constexpr uint32_t MSG_WASTE_TEXT_FIRST = 662;
constexpr uint32_t MSG_WASTE_TEXT_LAST = 664;
// Errors
constexpr uint32_t MSG_ERRORS = 672;
// FAT
constexpr uint32_t MSG_FAT_INFO = 674;
constexpr uint32_t MSG_SECTS_PER_FAT = 637;
constexpr uint32_t MSG_SECTS_PER_FAT_VALUE = 638;
constexpr uint32_t MSG_ROOT_CAPACITY = 632;
constexpr uint32_t MSG_UNLIMITED = 688;
constexpr uint32_t MSG_ROOT_VALUE = 633;
constexpr uint32_t MSG_FIRST_FAT = 629;
constexpr uint32_t MSG_FIRST_DATA = 628;
constexpr uint32_t MSG_FAT_FILES = 440;
constexpr uint32_t MSG_FAT_DIRS = 439;
constexpr uint32_t MSG_FAT_EXTENSIONS = 446;
constexpr uint32_t MSG_FAT_EAS = 442;
constexpr uint32_t MSG_FAT_LFNS = 441;
// HPFS
constexpr uint32_t MSG_HPFS_INFO = 691;
constexpr uint32_t MSG_HPFS_STATUS = 650;
constexpr uint32_t MSG_DIRBLOCK_SECTORS = 694;
constexpr uint32_t MSG_RANGE = 654;
constexpr uint32_t MSG_FREE_DIRBLOCKS = 643;
constexpr uint32_t MSG_OUT_OF = 653;
constexpr uint32_t MSG_HOT_FIXES = 645;
constexpr uint32_t MSG_HPFS_FILES = 468;
constexpr uint32_t MSG_HPFS_UNUSED = 472;
constexpr uint32_t MSG_HPFS_DIRS = 467;
constexpr uint32_t MSG_HPFS_FNODES = 473;
constexpr uint32_t MSG_HPFS_SYSTEM = 469;
constexpr uint32_t MSG_HPFS_EAS = 465;
// Status bits and the text for each. Several bits can be set at once, and HpfsPage joins their
// texts in table order: a status of 0x05 gives text 382, the separator, then text 515.
constexpr struct {
    uint8_t Bit;
    uint32_t Message;
} HPFS_STATE_WORDS[] = {{0x01, 382}, {0x02, 551}, {0x04, 515}, {0x08, 624}, {0x10, 829}};
// NTFS
constexpr uint32_t MSG_NTFS_INFO = 719;
constexpr uint32_t MSG_NTFS_VERSION = 487;
constexpr uint32_t MSG_NTFS_SECTOR = 720;
constexpr uint32_t MSG_NTFS_SECTOR_VALUE = 721;
constexpr uint32_t MSG_NTFS_CLUSTER = 734;
constexpr uint32_t MSG_NTFS_CLUSTER_VALUE = 736;
constexpr uint32_t MSG_NTFS_MFT = 728;
constexpr uint32_t MSG_NTFS_RECORD = 725;
constexpr uint32_t MSG_NTFS_RECORD_VALUE = 731;
constexpr uint32_t MSG_NTFS_FILES = 484;
constexpr uint32_t MSG_NTFS_UNUSED = 486;
constexpr uint32_t MSG_NTFS_INDEXES = 483;
constexpr uint32_t MSG_NTFS_SYSTEM = 485;

// Turns sector counts into bytes. The divisor 2048.0 used for megabytes rests on the same size, as
// 2048 * 512 is 1,048,576.
constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t CHECK_EA_ERRORS = 0x02;
// A byte figure of the FAT check that did not fit its word.
constexpr uint32_t SATURATED = 0xFFFFFFFFu;


// One page's records.
struct INFORMATION {
    PARTITION_DETAILS Details;
    CHECK_STATISTICS Stats;
    uint8_t StatsRunning;
    uint8_t Unused;
    uint8_t StatsDone;
};

std::string Message(uint32_t number) { return GetMessageText(number); }

std::string Thousands(uint64_t value) { return FormatThousands(std::to_string(value).c_str()); }

// Formats with one decimal first and groups the digits afterwards, so the text handed to
// FormatThousands already has its decimal point.
std::string MegabytesText(double megabytes) {
    char digits[48];
    snprintf(digits, sizeof digits, "%.1f", megabytes);
    return FormatThousands(digits);
}

void Rule() {
    PrintMessage(MSG_RULE);
    PrintAndLog("\n\n");
}

// Prints type and serial number, then the extent as sectors and as cylinder, head and sector, then
// the geometry. The positions come from DetailsExtent, while type, serial and boot manager name
// come from the partition record.
void PartitionInfoPage(PARTITION_INFO* pi, const PARTITION_DETAILS& d) {
    TitleFrame(MSG_PARTITION_INFO);
    const DETAILS_EXTENT e = DetailsExtent(d);
    PrintFormat("  %-31s%-15s\n\n", {Message(MSG_PARTITION_TYPE), PartitionTypeLine(pi)});
    // A serial of 0 counts as none. Otherwise the two 16-bit halves are passed separately, high
    // half first: 0x1234ABCD becomes 0x1234 and 0xABCD.
    std::string serial = pi->Serial ? FormatText(GetMessageText(MSG_SERIAL_VALUE), {pi->Serial >> 16, pi->Serial & 0xFFFF})
                                    : Message(MSG_NONE);
    PrintFormat("  %-31s%-15s\n", {Message(MSG_SERIAL), serial});
    Rule();
    auto sectorLine = [](uint32_t label, uint32_t sector, const CHS_TRIPLE& chs) {
        PrintFormat("  %-25s%15s    ", {Message(label), Thousands(sector)});
        std::string c = Thousands(chs.Cylinder), h = Thousands(chs.Head), s = Thousands(chs.Sector);
        PrintMessage(MSG_CHS, {c, h, s});
        PrintAndLog("\n\n");
    };
    sectorLine(MSG_FIRST_SECTOR, e.First, e.FirstChs);
    sectorLine(MSG_LAST_SECTOR, e.Last, e.LastChs);
    PrintFormat("  %-25s%15s    ", {Message(MSG_TOTAL_SECTORS), Thousands(e.Size)});
    // Dividing by a floating-point number keeps the fraction: 1,000,000 sectors give 488.28, shown
    // as 488.3.
    PrintMessage(MSG_SIZE_MB, {MegabytesText(e.Size / 2048.0)});
    PrintAndLog("\n\n\n");
    PrintFormat("  %-25s      ", {Message(MSG_GEOMETRY)});
    std::string c = Thousands(e.Cylinders), h = Thousands(e.Heads), s = Thousands(e.SectsPerTrack);
    PrintMessage(MSG_GEOMETRY_VALUE, {c, h, s});
    PrintAndLog("\n");
    // Bit 0x02 decides whether the name section appears at all; bit 0x01 adds the default mark,
    // and has no effect here without 0x02.
    if (pi->BmCaps & 0x02) {
        Rule();
        PrintFormat("  %-25s      ", {Message(MSG_BM_NAME)});
        // The length is bounded by the field, since a name that fills it may have no terminating
        // zero.
        PrintAndLog(std::string(pi->BmName, strnlen(pi->BmName, sizeof pi->BmName)));
        if (pi->BmCaps & 0x01) PrintAndLog("  " + Message(MSG_BM_DEFAULT));
        PrintAndLog("\n");
    }
}

// The count is 64 bits wide so that the product with 512 does not wrap: 8,388,608 sectors are
// already 4,294,967,296 bytes, one more than 32 bits can hold.
void UsageLine(uint32_t label, uint64_t sectors, uint32_t percent) {
    std::string bytes = FormatText("%15s %s", {Thousands(sectors * SECTOR_BYTES), Message(MSG_BYTES)});
    std::string mb = FormatText("%10.1f %s", {sectors / 2048.0, Message(MSG_MB)});
    PrintFormat("  %-10s%s%s%10d %%\n\n", {Message(label), bytes, mb, percent});
}

// Starts from the used and free counts of the partition record, with no bad sectors, and replaces
// all three when the details cover a FAT, HPFS or NTFS file system. The total is the sum of the
// parts, which UsagePercentages relies on.
void DiskUsagePage(PARTITION_INFO* pi, const PARTITION_DETAILS& d) {
    TitleFrame(MSG_USAGE);
    uint64_t parts[3] = {pi->UsedSects, pi->FreeSects, 0};
    if (d.HasFsDetails && (d.Kind == DETAILS_FAT || d.Kind == DETAILS_HPFS || d.Kind == DETAILS_NTFS)) {
        const DETAILS_EXTENT e = DetailsExtent(d);
        parts[0] = e.Used;
        parts[1] = e.Free;
        parts[2] = e.Bad;
    }
    const uint64_t total = parts[0] + parts[1] + parts[2];
    uint32_t percent[3];
    UsagePercentages(parts, total, percent);
    UsageLine(MSG_USED, parts[0], percent[0]);
    UsageLine(MSG_FREE, parts[1], percent[1]);
    UsageLine(MSG_BAD, parts[2], percent[2]);
    Rule();
    // An empty total shows 0 percent, in line with the zeros UsagePercentages gives for it.
    UsageLine(MSG_TOTAL, total, total ? 100 : 0);
}

// An unknown figure shows "--" for its bytes and its megabytes.
void WasteLine(uint32_t label, uint64_t bytes, bool known = true) {
    const std::string unknown = Message(MSG_UNKNOWN);
    std::string b = FormatText("%15s %s", {known ? Thousands(bytes) : unknown, Message(MSG_BYTES)});
    std::string mb = known ? FormatText("%10.1f %s", {bytes / 1048576.0, Message(MSG_MB)})
                           : FormatText("%10s %s", {unknown, Message(MSG_MB)});
    PrintFormat("  %-15s%s%s", {Message(label), b, mb});
}

void ClusterWastePage(const PARTITION_DETAILS& d, const CHECK_STATISTICS& s) {
    TitleFrame(MSG_WASTE);
    const uint32_t spc = d.HasFsDetails && d.Kind == DETAILS_FAT ? d.Fat.SectsPerCluster : 0;
    // Half a kilobyte has no whole number of K: one sector per cluster would come out as 0, so it
    // is shown as 512 bytes. Eight sectors per cluster give 4 K.
    if (spc == 1) PrintMessage(MSG_CLUSTER_BYTES, {spc * SECTOR_BYTES});
    else PrintMessage(MSG_CLUSTER_K, {spc / 2});
    PrintAndLog("\n\n\n");
    // Files and directories take words 1 and 2; the part of their clusters
    // they leave unused (word 3) is the waste, not data. A FAT word that did
    // not fit is no figure; the used bytes come from the details.
    const bool fat = d.HasFsDetails && d.Kind == DETAILS_FAT;
    const bool wasteKnown = !fat || s.Words[3] != SATURATED;
    // Data is worked out from words 1, 2 and 3, so one saturated word makes it unknown. The waste
    // needs word 3 alone and can still be shown when word 1 or 2 did not fit.
    const bool dataKnown = wasteKnown && (!fat || (s.Words[1] != SATURATED && s.Words[2] != SATURATED));
    // Widening one operand makes the whole addition 64-bit, so two large words cannot wrap.
    const uint64_t allocated = uint64_t(s.Words[1]) + s.Words[2];
    const uint64_t wasted = s.Words[3];
    // With 1,000,000 and 50,000 bytes allocated and 200,000 wasted, data is 850,000. The
    // comparison keeps the unsigned subtraction from wrapping when the waste is not below the
    // allocation.
    WasteLine(MSG_DATA, allocated > wasted ? allocated - wasted : 0, dataKnown);
    PrintAndLog("\n\n");
    WasteLine(MSG_WASTED, wasted, wasteKnown);
    PrintAndLog("\n");
    Rule();
    WasteLine(MSG_TOTAL_USED, fat ? uint64_t(d.Fat.UsedSects) * SECTOR_BYTES : s.Words[4]);
    PrintAndLog("\n");
    Rule();
    for (uint32_t m = MSG_WASTE_TEXT_FIRST; m <= MSG_WASTE_TEXT_LAST; m++) PrintFormat("%s\n", {Message(m)});
}

// The last line of a block leaves out the blank line after it.
void DetailLine(uint32_t label, const std::string& value, bool last = false) {
    PrintFormat(last ? "  %-30s%s\n" : "  %-30s%s\n\n", {Message(label), value});
}

// "  bytes  text" with the text's "%s" filled from further words.
void StatLine(const std::string& bytes, uint32_t text, std::initializer_list<uint32_t> words = {}) {
    std::string t;
    if (words.size() == 0) {
        t = Message(text);
    } else {
        // At most two words are used, and the count picks the argument list, so the catalogue text
        // must have as many placeholders as there are words.
        std::string a = Thousands(*words.begin());
        std::string b = words.size() > 1 ? Thousands(*(words.begin() + 1)) : "";
        t = words.size() > 1 ? FormatText(GetMessageText(text), {a, b}) : FormatText(GetMessageText(text), {a});
    }
    PrintFormat("  %11s  %s\n\n", {bytes, t});
}

// For plain figures. The string version above exists beside it so that FatBytes can pass the
// unknown mark in place of a number.
void StatLine(uint32_t bytes, uint32_t text, std::initializer_list<uint32_t> words = {}) {
    StatLine(Thousands(bytes), text, words);
}

std::string FatBytes(uint32_t word) { return word == SATURATED ? Message(MSG_UNKNOWN) : Thousands(word); }

// The upper block needs FAT details; the check figures below the rule are printed regardless, as
// zeros when no check completed. The word positions are those of the FAT check and differ from the
// ones HPFS and NTFS use.
void FatPage(const PARTITION_DETAILS& d, const CHECK_STATISTICS& s) {
    TitleFrame(MSG_FAT_INFO);
    if (d.HasFsDetails && d.Kind == DETAILS_FAT) {
        const FAT_DETAILS& f = d.Fat;
        std::string perFat = Thousands(f.SectsPerFat), fats = Thousands(f.NumFats);
        DetailLine(MSG_SECTS_PER_FAT, FormatText(GetMessageText(MSG_SECTS_PER_FAT_VALUE), {perFat, fats}));
        std::string root;
        // FAT32 keeps its root directory in an ordinary cluster chain, so there is no fixed entry
        // count to show.
        if (IsFat32Type(f.Type)) {
            root = Message(MSG_UNLIMITED);
        } else {
            std::string entries = Thousands(f.RootEntries), sectors = Thousands(f.RootSects);
            root = FormatText(GetMessageText(MSG_ROOT_VALUE), {entries, sectors});
        }
        DetailLine(MSG_ROOT_CAPACITY, root);
        // The first FAT follows the reserved sectors directly, so their count is also its sector
        // number within the volume: 32 reserved sectors put it at sector 32.
        DetailLine(MSG_FIRST_FAT, Thousands(f.ReservedSects));
        DetailLine(MSG_FIRST_DATA, Thousands(f.FirstDataSector), true);
    }
    Rule();
    const uint32_t* w = s.Words;
    StatLine(FatBytes(w[1]), MSG_FAT_FILES, {w[10], w[11]});
    StatLine(FatBytes(w[2]), MSG_FAT_DIRS, {w[12], w[13]});
    PrintFormat("__________________________%s__________________________\n\n", {Message(MSG_FAT_EXTENSIONS)});
    StatLine(w[14], MSG_FAT_EAS, {w[15], w[16]});
    StatLine(w[17], MSG_FAT_LFNS, {w[18], w[19]});
}

// Same layout as FatPage, but the words are numbered differently: unused space is word 2 and
// directories are word 3 here, whereas FAT has directories in word 2.
void HpfsPage(const PARTITION_DETAILS& d, const CHECK_STATISTICS& s) {
    TitleFrame(MSG_HPFS_INFO);
    if (d.HasFsDetails && d.Kind == DETAILS_HPFS) {
        const HPFS_DETAILS& h = d.Hpfs;
        std::string state;
        for (const auto& word : HPFS_STATE_WORDS) {
            if (!(h.Status & word.Bit)) continue;
            if (!state.empty()) state += Message(MSG_LETTER_SEPARATOR);
            state += Message(word.Message);
        }
        DetailLine(MSG_HPFS_STATUS, state);
        std::string first = Thousands(h.DirBandFirst), last = Thousands(h.DirBandLast);
        DetailLine(MSG_DIRBLOCK_SECTORS, FormatText(GetMessageText(MSG_RANGE), {first, last}));
        std::string free = Thousands(h.DirBandFree), blocks = Thousands(h.DirBandBlocks);
        DetailLine(MSG_FREE_DIRBLOCKS, FormatText(GetMessageText(MSG_OUT_OF), {free, blocks}));
        std::string used = Thousands(h.HotFixesUsed), fixes = Thousands(h.HotFixes);
        DetailLine(MSG_HOT_FIXES, FormatText(GetMessageText(MSG_OUT_OF), {used, fixes}), true);
    }
    Rule();
    const uint32_t* w = s.Words;
    StatLine(w[1], MSG_HPFS_FILES, {w[18], w[10]});
    StatLine(w[2], MSG_HPFS_UNUSED);
    StatLine(w[3], MSG_HPFS_DIRS, {w[19], w[11]});
    StatLine(w[4], MSG_HPFS_FNODES, {w[12]});
    StatLine(w[5], MSG_HPFS_SYSTEM, {w[13]});
    StatLine(w[20], MSG_HPFS_EAS);
}

void NtfsPage(const PARTITION_DETAILS& d, const CHECK_STATISTICS& s) {
    TitleFrame(MSG_NTFS_INFO);
    if (d.HasFsDetails && d.Kind == DETAILS_NTFS) {
        const NTFS_DETAILS_FIELDS n = NtfsDetailsFields(d);
        DetailLine(MSG_NTFS_VERSION, FormatText("%u.%u", {n.Major, n.Minor}));
        DetailLine(MSG_NTFS_SECTOR, FormatText(GetMessageText(MSG_NTFS_SECTOR_VALUE), {Thousands(n.BytesPerSector)}));
        // Cluster size in bytes, multiplied in 64 bits: 512 bytes by 8 sectors gives 4,096.
        std::string bytes = Thousands(uint64_t(n.BytesPerSector) * n.SectsPerCluster);
        std::string sectors = Thousands(n.SectsPerCluster);
        DetailLine(MSG_NTFS_CLUSTER, FormatText(GetMessageText(MSG_NTFS_CLUSTER_VALUE), {bytes, sectors}));
        DetailLine(MSG_NTFS_MFT, Thousands(n.MftCluster));
        DetailLine(MSG_NTFS_RECORD, FormatText(GetMessageText(MSG_NTFS_RECORD_VALUE), {Thousands(n.FileRecordSize)}),
                   true);
    }
    Rule();
    const uint32_t* w = s.Words;
    StatLine(w[1], MSG_NTFS_FILES, {w[16], w[9]});
    StatLine(w[2], MSG_NTFS_UNUSED);
    StatLine(w[3], MSG_NTFS_INDEXES, {w[18], w[10]});
    StatLine(w[4], MSG_NTFS_SYSTEM, {w[11]});
}

// The statistics run of the pages that show check figures. A failed or
// cancelled run leaves the figures at zero; a failure the engine did not
// report itself joins the collected errors, so that the page says why.
void RunStatistics(PARTITION_INFO* pi, INFORMATION* info, TTY_INFO_CALLBACK* collecting) {
    PrintAndLog("\n");
    SetRunningOperation(TTYOP_CHECK);
    SetCurrentPartition(nullptr);
    // Extended attribute errors are asked for when preferences exist and do not say to ignore
    // them; without preferences the flag stays off.
    uint32_t flags = g_Prefs && !g_Prefs->GetIgnoreOS2EAErrors() ? CHECK_EA_ERRORS : 0;
    info->StatsRunning = 1;
    RC rc = enGetFsStatistics(pi, &info->Stats, flags);
    info->StatsRunning = 0;
    if (rc == RC_OK) {
        info->StatsDone = 1;
        return;
    }
    // A run that stopped midway may have filled some words; clearing them all keeps partial
    // figures off the page.
    memset(&info->Stats, 0, sizeof info->Stats);
    // A cancel is the user's own choice and is not listed as an error.
    if (rc != RC_CANCELLED && collecting) (void)collecting->AddError(rc, SEV_ERROR, 0, nullptr, 0, 0);   // a full list keeps the first ones
}

}  // namespace

// Needs total to be the sum of the parts, or the correction would be meaningless. Parts 1, 1, 1
// give 33 each, sum 99, and the first becomes 34. Parts 995, 5, 0 give 99, 0, 0, and the first
// becomes 100.
void UsagePercentages(const uint64_t parts[3], uint64_t total, uint32_t out[3]) {
    for (int i = 0; i < 3; i++) out[i] = total ? uint32_t(parts[i] * 100 / total) : 0;
    if (!total) return;
    const uint32_t sum = out[0] + out[1] + out[2];
    if (sum == 100) return;
    int largest = 0;
    for (int i = 1; i < 3; i++)
        if (parts[i] > parts[largest]) largest = i;
    // Signed arithmetic lets the correction go either way without relying on unsigned wrap.
    out[largest] = uint32_t(int64_t(out[largest]) + 100 - int64_t(sum));
}

// Swaps in a collecting callback, fills the details, runs the check where the page needs it, then
// prints. Each return after the setup must go through finish, which puts the previous callback
// back.
RC InformationPage(int page) {
    ENGINE_CALLBACK* kept = g_Callback;
    TTY_INFO_CALLBACK* collecting = new TTY_INFO_CALLBACK(g_Prefs);
    if (collecting) g_Callback = collecting;   // without one the errors are shown as they come
    INFORMATION* info = new INFORMATION{};
    auto finish = [&](RC rc) {
        delete info;
        // The old callback is restored before the collector is deleted, so the global does not
        // point at a deleted object.
        g_Callback = kept;
        delete collecting;
        return rc;
    };
    if (!info) {
        DisplayError(RC_NO_MEMORY);
        return finish(RC_NO_MEMORY);
    }
    PARTITION_INFO* pi = nullptr;
    RC rc = FindCurrentPartition(&pi);
    if (rc != RC_OK) {
        // Only this code is reported here; other failures go back to the caller without a message
        // from this function.
        if (rc == RC_PARTITION_INVALID) DisplayError(rc);
        return finish(rc);
    }
    SetRunningOperation(TTYOP_NONE);
    rc = enGetPartitionInfo(pi, &info->Details);
    if (rc != RC_OK) {
        // No page from a record the engine did not fill.
        DisplayError(rc);
        return finish(rc);
    }
    PrintAndLog("\n\n");
    PrintMessage(MSG_PAGE_HEADING, {PartitionDescription(pi)});
    PrintAndLog("\n");
    // Without file system details no check is run, and the figures keep the zeros the record was
    // created with.
    if (info->Details.HasFsDetails && page >= PAGE_WASTE) RunStatistics(pi, info, collecting);
    // The statistics run may have rebuilt the record; the pages read it again.
    (void)FindCurrentPartition(&pi);   // not found: pi stays null
    // The errors page lists the errors itself, so the notice is for the other pages.
    if (collecting && collecting->ErrorCount() > 0 && page != PAGE_ERRORS) ShowErrorNotice();
    if (pi) {
        switch (page) {
        case PAGE_USAGE: DiskUsagePage(pi, info->Details); break;
        case PAGE_WASTE: ClusterWastePage(info->Details, info->Stats); break;
        case PAGE_ERRORS:
            TitleFrame(MSG_ERRORS);
            if (collecting) (void)collecting->PrintErrors();   // the page shows what it can
            break;
        case PAGE_FAT: FatPage(info->Details, info->Stats); break;
        case PAGE_HPFS: HpfsPage(info->Details, info->Stats); break;
        case PAGE_NTFS: NtfsPage(info->Details, info->Stats); break;
        // PAGE_PARTITION and any number without a case of its own end up here.
        default: PartitionInfoPage(pi, info->Details); break;
        }
        if (page != PAGE_ERRORS || !collecting) WaitForKey();
    }
    return finish(RC_OK);
}
