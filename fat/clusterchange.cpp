// ChangeClusterSize: the phases of one layout change, in order. Everything
// before the point of no return is a copy or a relocation (safe at any
// interruption) and every refusal comes before it; after it the critical area
// is rewritten and a failure leaves the in-progress type 0x3C.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "fat/clusterrun.h"
#include "fat/eafile.h"
#include "fat/fatgeometry.h"
#include "fat/fatvolume.h"
#include "fat/bootsector.h"
#include "fat/relocate.h"

namespace {

// Changes the cluster size, total size or FAT kind of a FAT volume in place. ChangeClusterSize
// turns the chosen limits into a request, and ChangeFatLayout hands it to a CLUSTER_CHANGE, whose
// Run calls the phases in a fixed order and stops at the first failure. Old is the volume's own
// table and New the planned one; Check plays the relocation on a copy of Old, then Move does it on
// the volume with the same map builder. Cleanup, Locked, EaCopy and BackupCreated record what has
// been done so far, and Finish reads them to decide what to undo.
constexpr uint32_t MSG_EA_COPY = 868;
constexpr uint32_t MSG_ALIGN = 869;
constexpr uint32_t MSG_TEST = 872;
constexpr uint32_t MSG_EVACUATE = 879;
constexpr uint32_t MSG_WARNING = 820;
constexpr uint32_t MSG_LEFT_IN_PROGRESS = 842;
constexpr uint32_t MAX_SECTS_PER_CLUSTER = 128;
constexpr uint32_t MAX_CLUSTER_BYTES = 65536;
constexpr char BACKUP_PATH[] = "\\BOOTSECT.F16";
constexpr uint8_t BACKUP_ATTRIBUTES = 0x27;
constexpr char EA_WORK_PATH[] = "\xFF^DATA.MAG";
constexpr char BACKUP_TRACE[] = "Unable to create or open backup boot sector file\r\n";

// v & (v - 1) clears the lowest set bit, so only a single-bit value gives 0: 8 & 7 is 0, but 6 & 5
// is 4. Zero would pass that test and is excluded first.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A copy of a table's geometry and entries, for the dry run.
RC CopyTable(const FAT_TABLE* from, FAT_TABLE* to) {
    // Only the fields listed here are carried over. ExtFlags, Mirrored, ActiveFat, Serial and the
    // FSInfo and backup sector numbers are not, so the copy serves for planning and does not
    // describe the whole boot sector.
    to->BytesPerSector = from->BytesPerSector;
    to->SectsPerCluster = from->SectsPerCluster;
    to->Kind = from->Kind;
    to->Media = from->Media;
    to->NumFats = from->NumFats;
    to->RootEntries = from->RootEntries;
    to->ReservedSects = from->ReservedSects;
    to->RootCluster = from->RootCluster;
    to->TotalSects = from->TotalSects;
    to->ClusterCount = from->ClusterCount;
    to->SectsPerFat = from->SectsPerFat;
    to->HiddenSects = from->HiddenSects;
    RC rc = to->ResizeEntries(from->EntryCount);
    for (uint32_t i = 0; rc == RC_OK && i < from->EntryCount; i++) to->Set(i, from->Get(i));
    return rc;
}

// A progress node of a step, labelled, inside the range of its parent.
class STEP {
public:
    // The allocation may fail without throwing, so a caller must test Ok() before it uses the
    // arrow operator. The parent's range is set first, even when the node then cannot be made.
    STEP(PROGRESS_NODE* parent, uint32_t low, uint32_t high, uint32_t message, uint32_t mode)
        : node_(nullptr) {
        if (parent != nullptr) parent->SetRange(low, high);
        node_ = new (std::nothrow) PROGRESS_NODE(mode);
        if (node_ != nullptr) node_->SetMessage(message);
    }
    ~STEP() { delete node_; }
    bool Ok() const { return node_ != nullptr; }
    PROGRESS_NODE* operator->() { return node_; }

private:
    PROGRESS_NODE* node_;
};

// On FAT12/16 without an EA file the high start words are made consistent:
// start / 65536 (0) in every entry, so stale EA handles vanish.
class EA_HANDLE_CLEANER : public DIR_VISITOR {
public:
    // FAT12/16 cluster numbers fit 16 bits, so clearing the high word loses no part of an entry's
    // start cluster. Long name and label entries are passed over, and a sector is written only
    // when an entry in it really changed.
    RC Entry(DIR_WALK& walk, uint8_t* e, uint32_t*) override {
        if (IsLongNameEntry(e) || (e[DE_ATTR] & ATTR_LABEL) || Get16(e + DE_START_HIGH) == 0) return RC_OK;
        Put16(e + DE_START_HIGH, 0);
        return walk.WriteSector();
    }
};

}  // namespace

// Old is borrowed from the volume, while New, Map, PackedReserve and Progress belong to this
// object. StartSize keeps the partition's size from before the run so that Finish can put it back.
// A volume without a partition is tolerated here because Plan refuses it before the partition is
// used.
CLUSTER_CHANGE::CLUSTER_CHANGE(FAT_VOLUME* v, const FAT_CHANGE_REQUEST& request, uint32_t flags)
    : Volume(v), Request(request), Flags(flags), Old(v->Table), New(nullptr), NewSpc(0), Shift(0), Map(nullptr),
      StartSize(v->Partition != nullptr ? v->Partition->NumSects : 0), Cleanup(CLEANUP_NONE), Locked(0), EaCopy(0),
      BackupCreated(0), PartitionSize(0), Fat16Template{}, PackedReserve(nullptr), RootEntriesInUse(0), ToFat32(false),
      FromFat32(false), Progress(nullptr) {
    // The built-in template is the default; Prepare replaces it when the volume holds a usable
    // saved FAT16 boot sector.
    std::memcpy(Fat16Template, g_Fat16BootTemplate, sizeof Fat16Template);
}

CLUSTER_CHANGE::~CLUSTER_CHANGE() {
    if (Map != nullptr) kvFreeMemoryT(&Map);
    if (PackedReserve != nullptr) kvFreeMemoryT(&PackedReserve);
    delete New;
    delete Progress;
}

uint32_t CLUSTER_CHANGE::OldSpc() const { return Old != nullptr ? Old->SectsPerCluster : 0; }
// With equal cluster sizes both Larger and Smaller are false, and the code then takes the path of
// smaller clusters: evacuation without alignment.
bool CLUSTER_CHANGE::Larger() const { return NewSpc > OldSpc(); }
bool CLUSTER_CHANGE::Smaller() const { return NewSpc < OldSpc(); }

// Settles the whole new layout in memory and writes nothing to the volume, so each refusal here
// leaves the disk as it was. NewSpc, PartitionSize, Shift and New are used by the later phases and
// must not change after this.
RC CLUSTER_CHANGE::Plan() {
    if (Old == nullptr || !Old->Loaded()) return RC_FAT_NOT_LOADED;
    RC rc = FatLayoutChangeable(Old);
    if (rc != RC_OK) return rc;
    PARTITION_INFO* pi = Volume->Partition;
    if (pi == nullptr || pi->Disk == nullptr) return RC_BAD_ARGUMENT;
    const uint32_t bps = Old->BytesPerSector;
    if (Request.ClusterBytes > MAX_CLUSTER_BYTES) return RC_FAT_CLUSTER_TOO_BIG;
    if (bps == 0 || Request.ClusterBytes % bps != 0) return RC_CLUSTER_SIZE_INVALID;
    // 32768 bytes on 512-byte sectors give 64 sectors per cluster. A request of 0 bytes passes the
    // remainder test but gives 0 here, which PowerOfTwo rejects.
    NewSpc = Request.ClusterBytes / bps;
    if (!PowerOfTwo(NewSpc) || NewSpc > MAX_SECTS_PER_CLUSTER) return RC_CLUSTER_SIZE_INVALID;

    // A size that stays the volume's own leaves the partition entry alone
    // (a file system may be shorter than its partition).
    if (Request.NewSize == 0) return RC_BAD_ARGUMENT;
    // Example: a file system of 1000 sectors in a partition of 1008, asked to stay at 1000, gives
    // PartitionSize 1008, so neither Grow nor WriteMetadata touches the partition entry. Asked for
    // 900, it gives 900 and the entry shrinks with the file system.
    PartitionSize = Request.NewSize == Old->TotalSects && Old->TotalSects <= pi->NumSects ? pi->NumSects
                                                                                          : Request.NewSize;
    if (Request.NewSize > PartitionSize) return RC_BAD_ARGUMENT;
    // The partition entry must take the new size; a shrink writes it only
    // at the end, so the checks of the table editor are made now.
    if (PartitionSize != pi->NumSects) {
        // The end is summed in 64 bits because start plus size can pass 32 bits and would wrap to
        // a small, plausible number.
        const uint64_t end = uint64_t(pi->StartSect) + PartitionSize;
        const uint32_t perCylinder = SectsPerCyl(pi->Disk);
        if (end > 0xFFFFFFFFull || perCylinder == 0) return RC_BAD_ARGUMENT;
        if (pi->Room != 0 && pi->Room < PartitionSize) return RC_RESIZE_TOO_LARGE;
        if ((pi->State & PS_STRICT_TYPE) && end % perCylinder != 0) return RC_RESIZE_UNALIGNED;
        if ((pi->Flags & PI_LOGICAL) && Volume->Changes->RecordInFront(pi) == nullptr) return RC_SHRINK_NO_LINK;
    }

    // At most one of the two flags is set. Both stay false when the volume remains FAT32 or
    // remains FAT12/16, and then the root directory keeps its form.
    ToFat32 = Request.Fat32 && Old->Kind != FAT_KIND_32;
    FromFat32 = !Request.Fat32 && Old->Kind == FAT_KIND_32;
    rc = Volume->CountRootEntries(&RootEntriesInUse);
    if (rc != RC_OK) return rc;

    if (Larger()) {
        // The backward links are needed only while the shift is chosen, so they are freed at once.
        // For equal or smaller clusters Shift keeps its initial 0.
        rc = Old->BuildPrevLinks();
        if (rc != RC_OK) return rc;
        Shift = ChooseAlignmentShift(Old, NewSpc);
        Old->FreePrevLinks();
    }
    New = new (std::nothrow) FAT_TABLE;
    if (New == nullptr) return RC_NO_MEMORY;
    const uint32_t minReserved = ToFat32 ? std::max<uint32_t>(Old->ReservedSects, FAT32_RESERVED_SECTS) : 1;
    // The fixed root never gets fewer entries than are in use, whatever the request says; FAT32
    // asks for none because its root is a cluster chain.
    const uint32_t rootAsked = Request.Fat32 ? 0 : std::max(RootEntriesInUse, Request.RootEntries);
    // The sector that lies Shift old clusters past the old data start: with 4 sectors per cluster,
    // Shift 3 and data from sector 200 it is 212. With Shift 0 it is the old data start itself.
    const uint32_t alignPoint = Old->SectsPerCluster * Shift + Old->FirstDataSector();
    rc = MakeFatGeometry(New, minReserved, bps, Request.NewSize, NewSpc, alignPoint, Old->NumFats, rootAsked);
    if (rc != RC_OK) return rc;
    // The kind the limits chose must be the kind the layout gives.
    if (Request.Fat32 && New->Kind != FAT_KIND_32) return RC_FAT_CLUSTER_COUNT;
    if (!Request.Fat32 && New->Kind == FAT_KIND_32) return RC_FAT_TOO_MANY_CLUSTERS;
    if (!Request.Fat32 && New->RootEntries < RootEntriesInUse) {
        kvTrace("Static root is too small\r\n");
        return RC_FAT_BAD_SECTOR_IN_FS;
    }
    New->HiddenSects = Old->HiddenSects;
    New->Media = Old->Media;
    New->Serial = Old->Serial;
    if (Old->Kind == FAT_KIND_32 && New->Kind == FAT_KIND_32) {
        // The positions chosen by MakeFatGeometry are kept aside. The old volume's positions are
        // preferred, but if either falls outside the new reserved area, both numbers go back to
        // the computed ones as a pair.
        const uint16_t fsInfo = New->FsInfoSector, backup = New->BackupBootSector;
        New->ExtFlags = Old->ExtFlags;
        New->Mirrored = Old->Mirrored;
        New->ActiveFat = Old->ActiveFat < New->NumFats ? Old->ActiveFat : 0;
        New->FsInfoSector = Old->FsInfoSector;
        New->BackupBootSector = Old->BackupBootSector;
        if (!FsInfoPlaced(New) || !BackupBootPlaced(New)) {
            New->FsInfoSector = fsInfo;
            New->BackupBootSector = backup;
        }
    }
    // No bad cluster may lie where the new system area goes.
    const uint32_t newFirst = New->FirstDataSector();
    // Data can be moved away from the new system area, a bad sector cannot. Example: with old data
    // from sector 200, 4 sectors per cluster and newFirst 300, clusters 2 to 26 are tested;
    // cluster 27 starts at 300 and may be bad.
    for (uint32_t c = 2; c <= Old->MaxCluster(); c++)
        if (Old->Get(c) == FAT_BAD && Old->ClusterToSector(c) < newFirst) return RC_BAD_SECTOR_IN_FS;
    return RC_OK;
}

RC CLUSTER_CHANGE::Prepare() {
    PARTITION_INFO* pi = Volume->Partition;
    RC rc = RC_OK;
    if (Volume->EaFileAbsent) {
        // The FAT is written throughout the change, so the flag goes first.
        Volume->EaFileAbsent = 0;
        if (Old->Kind != FAT_KIND_32) {
            EA_HANDLE_CLEANER cleaner;
            DIR_WALK walk;
            rc = walk.Run(Volume, &cleaner);
            if (rc != RC_OK) return rc;
        }
    }
    rc = Volume->Lock();
    if (rc != RC_OK) return rc;
    // Set only once the lock is held. Finish unlocks, and deletes the files this run made, only
    // when it is set.
    Locked = 1;
    const bool primary = !(pi->Flags & PI_LOGICAL);
    if (ToFat32 && primary) {
        // The FAT16 boot sector is kept for a later return to FAT16; an
        // existing copy from an earlier conversion is brought up to date.
        rc = Volume->CreateFile(BACKUP_PATH, BACKUP_ATTRIBUTES);
        // Stays 0 when the file was already there, so a failed run deletes only a backup it
        // created itself.
        if (rc == RC_OK) BackupCreated = 1;
        else if (rc == RC_FILE_EXISTS) rc = RC_OK;
        FAT_FILE* f = nullptr;
        if (rc == RC_OK) rc = Volume->OpenFile(BACKUP_PATH, &f, 0);
        if (rc != RC_OK) {
            kvTrace(BACKUP_TRACE);
            return rc;
        }
        uint8_t sector[SECTOR_SIZE];
        rc = kvLogRead(Volume->Slot, 0, sector, 1);
        if (rc == RC_OK) rc = Volume->SeekFile(f, 0);
        if (rc == RC_OK) rc = Volume->WriteFile(f, sector, SECTOR_SIZE);
        delete f;
        if (rc != RC_OK) return rc;
    } else if (FromFat32 && primary) {
        FAT_FILE* f = nullptr;
        rc = Volume->OpenFile(BACKUP_PATH, &f, 0);
        if (rc == RC_OK) {
            uint8_t sector[SECTOR_SIZE];
            // A backup shorter than a sector fails the change. A full one without the boot
            // signature is ignored and the built-in template stays, as it does when there is no
            // backup file.
            rc = f->Size() >= SECTOR_SIZE ? Volume->ReadFile(f, sector, SECTOR_SIZE) : RC(RC_INTERNAL);
            if (rc == RC_OK && Get16(sector + BS_SIGNATURE) == BOOT_SIGNATURE) std::memcpy(Fat16Template, sector, SECTOR_SIZE);
        }
        delete f;
        if (rc == RC_FILE_NOT_FOUND) rc = RC_OK;
        if (rc != RC_OK) {
            kvTrace(BACKUP_TRACE);
            return rc;
        }
    }
    if (ClusterSizeChanges() && !Request.Fat32) {
        STEP step(Progress, 0, 10, MSG_EA_COPY, PROGRESS_CANCEL_ALLOWED);
        if (!step.Ok()) return RC_NO_MEMORY;
        // The rescaling works on a copy, so the original EA file stays intact until WriteMetadata
        // swaps the two.
        rc = Volume->CopyFile(EA_FILE_PATH, EA_WORK_PATH, 0);
        if (rc == RC_FILE_EXISTS) {
            // A work copy left by an earlier run is replaced.
            rc = Volume->DeleteFile(EA_WORK_PATH, 0);
            if (rc == RC_OK) rc = Volume->CopyFile(EA_FILE_PATH, EA_WORK_PATH, 0);
        }
        // Without an EA file there is nothing to convert. EaCopy stays 0 and WriteMetadata skips
        // the swap.
        if (rc == RC_FILE_NOT_FOUND) return RC_OK;
        if (rc != RC_OK) return rc;
        // Set before the rescaling, so that a failure there still makes Finish delete the work
        // copy.
        EaCopy = 1;
        rc = step->Report(95, 0);
        if (rc == RC_OK) rc = RescaleEaFile(EA_WORK_PATH);
        if (rc == RC_OK) rc = step->Finish();
    }
    return rc;
}

// Fills map with the destination of each cluster that must move; 0 means it stays. The map must be
// zeroed and hold EntryCount entries. The table is a parameter so that Check can plan on its
// scratch copy and Move on the real table.
RC CLUSTER_CHANGE::BuildMaps(FAT_TABLE* t, uint32_t* map) {
    const CLUSTER_MAPPING m(t, New);
    const uint32_t high = t->MaxCluster();
    if (Larger()) {
        // Alignment starts at the first kept cluster with phase 0, where a whole new cluster
        // begins. If there is none, firstGroup ends at high + 1. Check and Move repeat this search
        // for VerifyAlignment and must stay in step with it.
        uint32_t firstGroup = m.FirstKept();
        while (firstGroup <= high && m.Phase(firstGroup) != 0) firstGroup++;
        RC rc = t->BuildPrevLinks();
        if (rc == RC_OK) rc = BuildAlignmentMap(t, map, NewSpc, Shift, firstGroup, m.LastKept());
        t->FreePrevLinks();
        return rc;
    }
    // Equal or smaller clusters stay where they are: what lies under the new
    // system area or past the new end goes to the free clusters between.
    const uint32_t first = m.FirstKept(), last = m.LastKept();
    // The front is reserved before either map is built, so that clusters about to vanish are not
    // picked as destinations. With first 10, last 900 and high 1000, clusters 901 to 1000 are
    // evacuated first, then 2 to 9. Move releases the reservation afterwards.
    if (first > 2) t->Reserve(2, first - 1);
    RC rc = RC_OK;
    if (last < high) rc = BuildEvacuationMapOn(t, map, last + 1, high);
    if (rc == RC_OK && first > 2) rc = BuildEvacuationMapOn(t, map, 2, first - 1);
    return rc;
}

// Runs after Prepare, so the files made there are part of the tree and the FAT it plans with. A
// lack of space or a failed alignment shows up here, before the relocation has moved anything.
RC CLUSTER_CHANGE::Check() {
    // The tree as it stands, on a copy of the FAT that the relocation is
    // played on; the new FAT is then built from the result.
    CHANGE_TREE tree;
    RC rc = tree.Collect(Volume);
    if (rc != RC_OK) return rc;
    FAT_TABLE scratch;
    rc = CopyTable(Old, &scratch);
    if (rc != RC_OK) return rc;
    if (ToFat32) {
        uint32_t entries = 0;
        rc = Volume->CountRootEntries(&entries);
        if (rc != RC_OK) return rc;
        // Stands in for MakeDynamicRoot, which Move calls on the volume: the scratch FAT must lose
        // the same number of clusters to the new root, or the plan would count on space that is
        // gone.
        const uint32_t clusters = DynamicRootClusters(&scratch, entries);
        uint32_t last = scratch.FirstFree();
        if (last == 0) return RC_FAT_NO_SPACE;
        scratch.Set(last, FAT_EOC);
        scratch.RootCluster = last;
        for (uint32_t i = 1; i < clusters; i++) {
            const uint32_t n = scratch.FindFree(last);
            if (n == 0) return RC_FAT_NO_SPACE;
            // The new cluster takes over the end mark of the last one, which then points to it.
            // Three clusters 50, 51 and 52 become 50 to 51 to 52 to end of chain.
            scratch.Set(n, scratch.Get(last));
            scratch.Set(last, int32_t(n));
            last = n;
        }
        rc = tree.AddChain(CHANGE_CHAIN{scratch.RootCluster, 0, 1, 1});
        if (rc != RC_OK) return rc;
    }
    uint32_t* map = nullptr;
    if (kvGetMemoryT(scratch.EntryCount, &map) != RC_OK || map == nullptr) return RC_NO_MEMORY;
    std::memset(map, 0, sizeof(uint32_t) * scratch.EntryCount);
    rc = BuildMaps(&scratch, map);
    if (rc == RC_OK) rc = CheckMoveMap(&scratch, map);

    // The relocation's result: every moved cluster at its destination, every
    // link and start cluster following it.
    FAT_TABLE result;
    if (rc == RC_OK) rc = CopyTable(&scratch, &result);
    if (rc == RC_OK) {
        // CopyTable was wanted for the geometry and the entry count only. Starting from empty
        // entries keeps the old places of moved clusters from looking used.
        result.ClearEntries();
        // End marks, a zero start and clusters without a destination come back unchanged, so the
        // lambda can be applied to start values too.
        auto moved = [&](uint32_t c) { return scratch.IsCluster(c) && map[c] != 0 ? map[c] : c; };
        for (uint32_t c = 2; c <= scratch.MaxCluster(); c++) {
            const int32_t v = scratch.Get(c);
            if (v == FAT_FREE || v == FAT_RESERVED) continue;
            if (v == FAT_BAD) {
                // A bad mark belongs to a place on the disk, so it is never moved with the map.
                result.Set(c, FAT_BAD);
                continue;
            }
            // Both the entry's place and its link are translated. If 5 links to 6, 6 ends the
            // chain, and the map sends them to 80 and 81, then 80 links to 81 and 81 holds the end
            // mark.
            result.Set(moved(c), scratch.IsCluster(uint32_t(v)) ? int32_t(moved(uint32_t(v))) : v);
        }
        result.RootCluster = moved(scratch.RootCluster);
        for (uint32_t i = 0; i < tree.ChainCount; i++) tree.Chains[i].Start = moved(tree.Chains[i].Start);
        if (Larger()) {
            const CLUSTER_MAPPING m(&result, New);
            uint32_t firstGroup = m.FirstKept();
            while (firstGroup <= result.MaxCluster() && m.Phase(firstGroup) != 0) firstGroup++;
            if (!VerifyAlignment(&result, NewSpc, Shift, firstGroup, m.LastKept())) rc = RC_FAT_NOT_ALIGNED;
        }
    }
    kvFreeMemoryT(&map);
    // A rehearsal: no list of bad sectors and no list for sectors to zero is passed. Prove repeats
    // the call with both after the real move.
    if (rc == RC_OK) rc = BuildNewFat(Volume, &result, New, tree, Request.Fat32 != 0, nullptr, nullptr);
    return rc;
}

RC CLUSTER_CHANGE::Move() {
    RC rc = RC_OK;
    if (ToFat32) {
        // The root leaves the fixed area: past this the partition is marked.
        rc = PointOfNoReturn();
        uint32_t root = 0;
        if (rc == RC_OK) rc = MakeDynamicRoot(Volume, &root);
        if (rc != RC_OK) return rc;
        // Must be set before BuildMaps and the move, since the root is now a chain in the data
        // area like any other.
        Old->RootCluster = root;
    }
    if (kvGetMemoryT(Old->EntryCount, &Map) != RC_OK || Map == nullptr) {
        Map = nullptr;
        return RC_NO_MEMORY;
    }
    std::memset(Map, 0, sizeof(uint32_t) * Old->EntryCount);
    rc = BuildMaps(Old, Map);
    uint32_t pending = 0;
    // Counts the clusters to move; with none, the whole move step and its progress node are
    // skipped.
    for (uint32_t c = 2; rc == RC_OK && c < Old->EntryCount; c++) pending += Map[c] != 0;
    if (rc == RC_OK && pending != 0) {
        STEP step(Progress, 10, 60, Larger() ? MSG_ALIGN : MSG_EVACUATE, PROGRESS_CANCEL_ALLOWED);
        rc = step.Ok() ? Volume->ExecuteMoveMap(Map) : RC(RC_NO_MEMORY);
        if (rc == RC_OK) rc = step->Finish();
    }
    // Undoes the reservation made by BuildMaps, on failure too, which is why the result is tested
    // only afterwards. The cached directory table is dropped because it may name clusters that
    // have moved.
    Old->Release(2, Old->MaxCluster());
    delete Volume->DirTable;
    Volume->DirTable = nullptr;
    if (rc != RC_OK) return rc;
    const CLUSTER_MAPPING m(Old, New);
    if (Larger()) {
        uint32_t firstGroup = m.FirstKept();
        while (firstGroup <= Old->MaxCluster() && m.Phase(firstGroup) != 0) firstGroup++;
        if (!VerifyAlignment(Old, NewSpc, Shift, firstGroup, m.LastKept())) {
            kvTrace("Cluster alignment was not successful\r\n");
            return RC_FAT_NOT_ALIGNED;
        }
        return RC_OK;
    }
    // For equal or smaller clusters, data left outside the kept range would be overwritten by the
    // new system area or cut off by the new end, so the change stops here.
    for (uint32_t c = 2; c <= Old->MaxCluster(); c++)
        if (Old->HoldsData(c) && (c < m.FirstKept() || c > m.LastKept())) return RC_CLUSTERS_STILL_USED;
    return RC_OK;
}

// Only enlarges the partition entry, so that the added sectors can be tested and used. A shrink
// waits for WriteMetadata, when nothing needs the old tail.
RC CLUSTER_CHANGE::Grow() {
    PARTITION_INFO* pi = Volume->Partition;
    if (PartitionSize <= pi->NumSects) return RC_OK;
    const uint32_t oldSize = pi->NumSects;
    RC rc = Volume->Changes->SetSize(pi, PartitionSize);
    if (rc != RC_OK) return rc;
    // A conversion to FAT32 is already past the point of no return here; that state must not be
    // lowered to a mere size restore.
    if (Cleanup != CLEANUP_PAST_RETURN) Cleanup = CLEANUP_RESTORE_SIZE;
    if (!(Flags & CHANGE_TEST_ADDED)) return RC_OK;
    Progress->SetRange(61, 81);
    // Growing from 1000 to 1200 sectors tests 200 sectors from sector 1000. What is found bad goes
    // through NewBad into the new FAT built by Prove.
    return TestSectors(&NewBad, Volume->Slot, oldSize, PartitionSize - oldSize, MSG_TEST, TEST_NO_LIMIT);
}

// Collects the tree again because Move changed start clusters and links. Unless the volume is
// being converted to FAT32, this is the last phase that can refuse while the old layout is still
// valid.
RC CLUSTER_CHANGE::Prove() {
    RC rc = Tree.Collect(Volume);
    if (rc == RC_OK && FromFat32) {
        rc = Volume->CountRootEntries(&RootEntriesInUse);
        // The root may have changed since Plan counted it. In 64 bits, 512 entries of 32 bytes
        // need 16384 bytes, which is 32 sectors of 512.
        if (rc == RC_OK && uint64_t(RootEntriesInUse) * DIRENT_SIZE > uint64_t(New->RootDirSectors()) * New->BytesPerSector) {
            kvTrace("Static root is too small\r\n");
            rc = RC_FAT_BAD_SECTOR_IN_FS;
        }
    }
    if (rc == RC_OK) rc = BuildNewFat(Volume, Old, New, Tree, Request.Fat32 != 0, &NewBad, &ZeroSectors);
    return rc;
}

// May be called twice: Move calls it early for a conversion to FAT32, and Run calls it for all
// changes; the second call does nothing.
RC CLUSTER_CHANGE::PointOfNoReturn() {
    if (Cleanup == CLEANUP_PAST_RETURN) return RC_OK;
    // The final FAT write must not fail for memory.
    if (PackedReserve == nullptr && (kvGetMemoryT(New->PackedSize(), &PackedReserve) != RC_OK || PackedReserve == nullptr)) {
        PackedReserve = nullptr;
        return RC_NO_MEMORY;
    }
    kvTrace("Changing the cluster size from %d to %d sectors per cluster\r\n", int(OldSpc()), int(NewSpc));
    RC rc = Progress->DisallowCancel();
    // Cancelling is switched off before the partition is marked, and Cleanup changes only after
    // the mark succeeded. A failure in between is therefore still undone as an ordinary one.
    if (rc == RC_OK) rc = Volume->MarkInProgress();
    if (rc == RC_OK) Cleanup = CLEANUP_PAST_RETURN;
    return rc;
}

RC CLUSTER_CHANGE::FixReferences() {
    Progress->SetRange(82, 99);
    return RewriteCriticalArea();
}

RC CLUSTER_CHANGE::WriteMetadata() {
    PARTITION_INFO* pi = Volume->Partition;
    RC rc = RC_OK;
    if (EaCopy) {
        // The work copy is finished before the original is deleted, and the rename comes last.
        // EaCopy is cleared only after the swap, when no work copy is left.
        rc = CompactEaFile(EA_WORK_PATH);
        if (rc == RC_OK) {
            rc = Volume->DeleteFile(EA_FILE_PATH, 0);
            if (rc == RC_FILE_NOT_FOUND) rc = RC_OK;
        }
        if (rc == RC_OK) rc = Volume->RenameFile(EA_WORK_PATH, EA_FILE_PATH, 0);
        if (rc != RC_OK) return rc;
        EaCopy = 0;
    }
    // After Grow the sizes already agree, so this writes only for a shrink.
    if (PartitionSize != pi->NumSects) rc = Volume->Changes->SetSize(pi, PartitionSize);
    if (rc == RC_OK) rc = Volume->SetFatPartitionType();
    if (rc == RC_OK) rc = Volume->RefreshBootFiles();
    uint32_t restart = 1;
    if (rc == RC_OK) rc = Volume->Changes->NotifyChange(pi, &restart, pi->StartSect, pi->StartSect);
    if (rc == RC_OK) {
        rc = Volume->Unlock(restart);
        // Cleared even when Unlock fails, so that Finish does not unlock a second time.
        Locked = 0;
    }
    if (rc == RC_OK) {
        // The record's figures from the new FAT, never below zero.
        const FAT_TABLE* t = Volume->Table;
        // The product is formed in 64 bits, and a multiplier of 0 counts as 1: 100000 free
        // clusters of 64 sectors give 6400000. The cap at NumSects keeps the subtraction for
        // UsedSects from wrapping.
        const uint64_t free = uint64_t(t->CountFreeClusters()) * t->SectsPerCluster * (pi->SectMultiplier ? pi->SectMultiplier : 1);
        pi->FreeSects = free < pi->NumSects ? uint32_t(free) : pi->NumSects;
        pi->UsedSects = pi->NumSects - pi->FreeSects;
        rc = Progress->Finish();
    }
    return rc;
}

// Ends the run after success and failure alike. Past the point of no return nothing is undone,
// only reported; before it, the partition size and the files made by this run are taken back.
// Errors met while undoing do not replace rc.
void CLUSTER_CHANGE::Finish(RC rc) {
    PARTITION_INFO* pi = Volume->Partition;
    if (rc != RC_OK && Cleanup == CLEANUP_RESTORE_SIZE && pi->NumSects != StartSize) {
        RC back = Volume->Changes->SetSize(pi, StartSize);
        if (back != RC_OK) kvTrace("ChangeClusterSize: the partition's size not put back (%lu)\n", (unsigned long)back);
    }
    if (rc != RC_OK && Cleanup == CLEANUP_PAST_RETURN) {
        kvTrace("ChangeClusterSize: failed with %lu past the point of no return\n", (unsigned long)rc);
        // A notice: the failure stays the result whatever the display answers.
        if (g_Callback != nullptr) (void)g_Callback->ShowMessage(MSG_WARNING, MSG_LEFT_IN_PROGRESS);
    } else if (rc != RC_OK && Locked) {
        // Before the point of no return nothing stays of what this run made.
        if (EaCopy && Volume->DeleteFile(EA_WORK_PATH, 0) == RC_OK) EaCopy = 0;
        if (BackupCreated) (void)Volume->DeleteFile(BACKUP_PATH, 0);   // a leftover backup harms nothing
    }
    if (Locked) {
        // The change's own result is the one reported.
        (void)Volume->Unlock(rc == RC_OK ? 0 : (Cleanup == CLEANUP_PAST_RETURN ? 1 : 0));
        Locked = 0;
    }
    // Frees links that a phase may have left behind when it returned early.
    if (Old != nullptr) Old->FreePrevLinks();
    delete Volume->DirTable;
    Volume->DirTable = nullptr;
}

// The order matters: Check needs the files from Prepare, Prove needs the moved clusters and the
// sectors tested by Grow, and RewriteCriticalArea must not start before PointOfNoReturn. The
// return for a missing progress node may skip Finish because nothing has been locked or changed
// yet.
RC CLUSTER_CHANGE::Run() {
    Progress = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (Progress == nullptr) return RC_NO_MEMORY;
    RC rc = Plan();
    if (rc == RC_OK) rc = Prepare();
    if (rc == RC_OK) rc = Check();
    if (rc == RC_OK) rc = Move();
    if (rc == RC_OK) rc = Grow();
    if (rc == RC_OK) rc = Prove();
    if (rc == RC_OK) rc = PointOfNoReturn();
    if (rc == RC_OK) rc = FixReferences();
    if (rc == RC_OK) rc = WriteMetadata();
    Finish(rc);
    return rc;
}

RC ChangeFatLayout(FAT_VOLUME* volume, const FAT_CHANGE_REQUEST& request, uint32_t flags) {
    // The constructor reads the volume's table and partition without testing the volume, so a null
    // volume has to be refused here.
    if (volume == nullptr || volume->Table == nullptr || !volume->Table->Loaded()) return RC_FAT_NOT_LOADED;
    CLUSTER_CHANGE* run = new (std::nothrow) CLUSTER_CHANGE(volume, request, flags);
    if (run == nullptr) return RC_NO_MEMORY;
    const RC rc = run->Run();
    delete run;
    return rc;
}

// Of the flags only CHANGE_TEST_ADDED is passed on; other bits are dropped. The volume's table is
// not tested here because ChangeFatLayout does it.
RC ChangeClusterSize(FAT_VOLUME* volume, FAT_LIMITS* limits, uint32_t flags) {
    if (volume == nullptr || limits == nullptr) return RC_BAD_ARGUMENT;
    FAT_CHANGE_REQUEST request{};
    request.NewSize = limits->GetNewSize();
    request.ClusterBytes = limits->GetClusterSize();
    request.RootEntries = limits->GetRootEntries();
    request.Fat32 = limits->GetFatKind() == LIMITS_FAT32;
    return ChangeFatLayout(volume, request, flags & CHANGE_TEST_ADDED);
}
