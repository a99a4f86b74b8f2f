// NtfsResize: an NTFS volume grown or shrunk in place with its partition.
// Until the change starts nothing is written; from there the volume is
// marked dirty until the last write, every moved run is claimed on the disk
// before a record points at it, and the boot sector, the bitmap and the
// partition entry change in the order that keeps each crash readable.
#include "ntfs/ntfschange.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/errorcounter.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/surfacetest.h"
#include "engine/volumes/partitionchanges.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

namespace {

const char* const ME = "NTFS Resize";
constexpr uint32_t MSG_CHANGING = 871, MSG_BAD_SECTORS = 872, MSG_CLEARING = 879, MSG_READING = 886,
                   MSG_WRITING = 888;
constexpr uint32_t MIN_FREE_CLUSTERS = 2048;
constexpr uint32_t LOWEST_BITMAP_PLACE = 32;
const uint16_t BAD_NAME[4] = {'$', 'B', 'a', 'd'};

// Bitmap move states.
enum : uint32_t { BITMAP_STAYS = 0, BITMAP_GROWS = 1, BITMAP_SHRINKS = 2, BITMAP_MOVES = 3 };

RC Traced(const char* tag, RC rc) {
    if (rc != RC_OK) kvTrace("%s: [%s] error %d\n", ME, tag, rc.Code);
    return rc;
}

uint32_t BitmapBytes(uint32_t clusters) { return uint32_t(RoundUp64Bits(clusters) / 8); }

class RESIZE {
public:
    PARTITION_INFO* Pi;
    uint32_t NewSectors, Options;
    PROGRESS_NODE* Outer = nullptr;
    NTFS_VOLUME* V = nullptr;
    uint32_t OldSectors = 0, Spc = 0, Bpc = 0;
    uint32_t OldClusters = 0, NewClusters = 0, VolumeSectors = 0;
    uint32_t OldBitmap = 0, NewBitmap = 0;          // in clusters
    uint32_t OldCentre = 0, NewCentre = 0;
    bool Centre = false;
    uint32_t State = BITMAP_STAYS, PlaceFirst = 0, PlaceCount = 0;
    uint8_t Boot[512] = {}, Backup[512] = {};
    uint64_t OldVolumeSectors = 0;
    bool BitmapStored = false;                      // $Bitmap's record gives the new size
    CLUSTER_RANGES CutBad;                          // $Bad's clusters in a shrink's cut region
    bool BadCut = false;                            // $Bad lost them
    uint64_t OldBad[3] = {};                        // $Bad's sizes before
    BAD_SECTOR_LIST Added;                          // unreadable sectors of a growth

    RESIZE(PARTITION_INFO* pi, uint32_t n, uint32_t flags) : Pi(pi), NewSectors(n), Options(flags) {}
    bool Grows() const { return NewClusters > OldClusters; }
    RC FirstCheck();
    RC Measure();
    RC PlanBitmap();
    bool IsBad(uint32_t cluster);
    RC Prepare();
    RC MarkDirty(bool dirty);
    RC Grow();
    RC Shrink();
    RC PlaceCentre();
    RC PutBitmap(uint32_t clusters, RC (RESIZE::*between)() = nullptr);
    RC WriteBoots();
    RC Recover();
    RC PutBackBad();
};

RC RESIZE::FirstCheck() {
    g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
    Outer->SetRange(0, 30);
    RC rc = kvNtfsCheckDisk(Pi, nullptr);
    if (rc != RC_OK) return rc;
    if (!(Pi->MoreOps & MOP_RESIZE)) return RC_NTFS_TOO_FRAGMENTED;
    return RC_OK;
}

// The working values and the centre backup.
RC RESIZE::Measure() {
    kvTrace("%s: Resizing from %lu to %lu sectors\n", ME, (unsigned long)Pi->NumSects, (unsigned long)NewSectors);
    V = new (std::nothrow) NTFS_VOLUME(Pi);
    if (!V) return Traced("INIT101", RC_NO_MEMORY_NO_CHANGE);
    RC rc = Traced("INIT301", V->OpenVolume(1, 0));
    if (rc != RC_OK) return rc;
    OldSectors = Pi->NumSects;
    Spc = V->SectorsPerCluster();
    Bpc = V->BytesPerCluster;
    OldClusters = ClusterLimit(V);
    OldCentre = (OldSectors / Spc) / 2;
    NewCentre = (NewSectors / Spc) / 2;
    kvTrace("%s: Checking for backup Boot record at center of partition\n", ME);
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    rc = Traced("INIT302", r.Load(V, REC_BOOT, LOAD_IN_USE));
    if (rc == RC_OK) rc = Traced("INIT303", a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING));
    const uint32_t clusters = rc == RC_OK ? uint32_t(a.GetAllocatedSize() / Bpc) : 0;
    if (rc == RC_OK && clusters > 1) {
        uint32_t last = 0;
        rc = Traced("INIT304", a.FindRun(clusters - 1, &last, nullptr, nullptr, nullptr, nullptr));
        Centre = rc == RC_OK && last == OldCentre;
        if (Centre) kvTrace("%s: Backup Boot record found at center of partition\n", ME);
    }
    // The last sector always stays out of the volume, as the format leaves
    // it: a volume over the whole partition is one ntfs-3g will not mount.
    VolumeSectors = NewSectors - 1;
    NewClusters = VolumeSectors / Spc;
    OldBitmap = uint32_t(V->RoundToClusters(BitmapBytes(OldClusters)) / Bpc);
    NewBitmap = uint32_t(V->RoundToClusters(BitmapBytes(NewClusters)) / Bpc);
    return rc;
}

bool RESIZE::IsBad(uint32_t cluster) {
    for (uint32_t i = 0; i < Added.Count; i++)
        if (Added.Items[i] / Spc == cluster) return true;
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    if (r.Load(V, REC_BADCLUS, LOAD_IN_USE) != RC_OK ||
        bad.Open(&r, RES_NONRESIDENT, AT_DATA, 4, BAD_NAME, OPEN_EXISTING) != RC_OK)
        return false;
    for (const NTFS_RUN* run = bad.FirstRun; run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn) && cluster >= run->Lcn && cluster - run->Lcn < run->Length) return true;
    return false;
}

// Where the cluster bitmap lies after the change, and the reserved ranges.
RC RESIZE::PlanBitmap() {
    // What the partition entry's change would refuse is refused here,
    // before anything is written.
    const uint64_t last = uint64_t(Pi->StartSect) + NewSectors, cylinder = Pi->SectsPerCyl;
    if ((Pi->State & PS_STRICT_TYPE) && cylinder && last % cylinder) return Traced("IBITM01", RC_RESIZE_UNALIGNED);
    if (Pi->Room != 0 && Pi->Room < NewSectors) return Traced("IBITM01", RC_RESIZE_TOO_LARGE);
    RC rc = Traced("IBITM01", V->OpenVolume(NewClusters > OldClusters ? NewClusters : OldClusters, 0));
    if (rc != RC_OK) return rc;
    V->AllocationLimit = Grows() ? OldClusters : NewClusters;
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    rc = Traced("IBITM02", r.Load(V, REC_BITMAP, LOAD_IN_USE));
    if (rc == RC_OK) rc = Traced("IBITM03", a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING));
    if (rc != RC_OK) return rc;
    BITMAP* map = V->UsedMap;
    if (!Grows()) {
        // Compared without wrapping: a shrink beyond the free space is 506.
        const int64_t left = int64_t(Pi->FreeSects / Spc) + int64_t(NewClusters) - int64_t(OldClusters);
        if (left < MIN_FREE_CLUSTERS) return Traced("IBITM03", RC_NO_SPACE_TO_SHRINK);
        rc = V->AddReservedRange(NewClusters, OldClusters - NewClusters);
    } else {
        // The new area is free but for its bad clusters; the old stream's
        // last bits stay set until the bitmap grows.
        map->ClearRange(OldClusters, NewClusters - OldClusters);
        map->SetRange(NewClusters, uint32_t(RoundUp64Bits(NewClusters)) - NewClusters);
        for (uint32_t i = 0; i < Added.Count; i++) map->Set(Added.Items[i] / Spc);
    }
    if (rc == RC_OK && Centre && NewCentre != OldCentre) {
        // A bad cluster cannot hold the centre backup, nor move away.
        if (IsBad(NewCentre)) return Traced("IBITM06", RC_NTFS_NO_CONTIGUOUS);
        rc = V->AddReservedRange(NewCentre, 1);
    }
    if (rc != RC_OK) return Traced("IBITM04", rc);
    const NTFS_RUN* first = a.FirstRun;
    if (!first || !IsAllocatedLcn(first->Lcn)) return Traced(Grows() ? "IBITM05" : "IBITM04", RC_NTFS_ATTR_MISSING);
    const uint64_t end = uint64_t(first->Lcn) + NewBitmap;
    if (V->OverlapsReservedRange(first->Lcn, uint32_t(end)) || end > NewClusters) {
        State = BITMAP_MOVES;
    } else if (!Grows()) {
        State = NewBitmap < OldBitmap ? BITMAP_SHRINKS : BITMAP_STAYS;
    } else if (NewBitmap > OldBitmap) {
        const uint32_t after = first->Lcn + OldBitmap, need = NewBitmap - OldBitmap;
        const uint32_t used = map->NextSet(after);
        if (first->Length < OldBitmap || (used != BIT_NONE && used < after + need)) {
            State = BITMAP_MOVES;
        } else {
            State = BITMAP_GROWS;
            PlaceFirst = after;
            PlaceCount = need;
        }
    }
    if (State == BITMAP_MOVES) {
        PlaceCount = NewBitmap;
        if (V->FindContiguous(NewBitmap, &PlaceFirst) != RC_OK) {
            if (NewCentre < LOWEST_BITMAP_PLACE + NewBitmap) return Traced("IBITM06", RC_NTFS_NO_CONTIGUOUS);
            PlaceFirst = NewCentre - NewBitmap;
        }
    }
    if (PlaceCount) rc = Traced("IBITM06", V->AddReservedRange(PlaceFirst, PlaceCount));
    if (Grows()) map->SetRange(OldClusters, uint32_t(RoundUp64Bits(OldClusters)) - OldClusters);
    return rc;
}

// The boot sector and the old backup, read before anything changes.
RC RESIZE::Prepare() {
    PROGRESS_NODE node(PROGRESS_CANCEL_ALLOWED);
    node.SetMessage(MSG_READING);
    RC rc = Traced("IBOOT01", V->ReadSectors(0, Boot, 1));
    OldVolumeSectors = Get64(Boot + NB_TOTAL_SECTORS);
    const uint32_t backup = Centre ? OldSectors / 2 : OldSectors - 1;
    if (rc == RC_OK) rc = Traced("IBOOT02", V->ReadSectors(backup, Backup, 1));
    // Without a backup there, the new one is a copy of the boot sector.
    if (rc == RC_OK && (Centre ? V->CentreBackup : V->EndBackup) == 0) std::memcpy(Backup, Boot, 512);
    if (rc == RC_OK) rc = node.Finish();
    return rc;
}

RC RESIZE::MarkDirty(bool dirty) {
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    RC rc = r.Load(V, REC_VOLUME, LOAD_IN_USE);
    if (rc == RC_OK) rc = a.Open(&r, RES_RESIDENT, AT_VOLUME_INFORMATION, 0, nullptr, OPEN_EXISTING);
    uint32_t length = 0;
    uint8_t* info = rc == RC_OK ? a.ResidentValue(&length) : nullptr;
    if (rc == RC_OK && length < 12) rc = RC_NTFS_ATTR_SHORT;
    if (rc != RC_OK) return rc;
    const uint16_t flags = Get16(info + 10);
    Put16(info + 10, dirty ? uint16_t(flags | VOLUME_DIRTY) : uint16_t(flags & ~VOLUME_DIRTY));
    return r.Store();
}

// $Boot gives up its last cluster, the old centre backup's (wherever the
// evacuation put it), and takes the new centre cluster, in one record write:
// the new cluster is set in the on-disk bitmap before, the old one cleared
// after.
RC RESIZE::PlaceCentre() {
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    RC rc = Traced("CBOOT01", r.Load(V, REC_BOOT, LOAD_IN_USE));
    if (rc == RC_OK) rc = Traced("CBOOT01", a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING));
    const uint32_t clusters = rc == RC_OK ? a.TotalClusters() : 0;
    if (rc == RC_OK && clusters < 2) rc = Traced("CBOOT02", RC_NTFS_ATTR_MISSING);
    uint32_t old = 0;
    if (rc == RC_OK) rc = Traced("CBOOT01", a.FindRun(clusters - 1, &old, nullptr, nullptr, nullptr, nullptr));
    if (rc == RC_OK) rc = Traced("CBOOT01", a.FreeFrom(clusters - 1));
    V->UsedMap->Set(NewCentre);
    if (rc == RC_OK) rc = Traced("LBOOT01", a.AppendRun(NewCentre, 1));
    if (rc == RC_OK) rc = Traced("LBOOT02", a.SetSizes(a.GetStreamSize(), a.GetAllocatedSize(), ALL_ONES, true, false));
    if (rc == RC_OK) rc = Traced("LBOOT03", V->WriteClusterBitmapRange(NewCentre, 1));
    if (rc == RC_OK) rc = Traced("LBOOT03", r.Store());
    if (rc == RC_OK && IsAllocatedLcn(old)) rc = Traced("LBOOT03", V->WriteClusterBitmapRange(old, 1));
    return rc;
}

// $Bitmap for `clusters`. The map goes into the stream first: a moved or
// lengthened stream's new clusters are no record's yet, and the clusters a
// shortened one gives up stay set in it. Then `between` runs (the boot
// sectors of a shrink, which must name the smaller volume before the
// record gives the smaller bitmap), the record is stored and the given-up
// clusters are written clear.
RC RESIZE::PutBitmap(uint32_t clusters, RC (RESIZE::*between)()) {
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    RC rc = Traced("LBITM01", r.Load(V, REC_BITMAP, LOAD_IN_USE));
    if (rc == RC_OK) rc = Traced("LBITM01", a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING));
    if (rc != RC_OK) return rc;
    BITMAP* map = V->UsedMap;
    const uint32_t bytes = BitmapBytes(clusters);
    const uint32_t need = uint32_t(V->RoundToClusters(bytes) / Bpc);
    const uint8_t* words = reinterpret_cast<const uint8_t*>(map->Words);
    if (clusters > OldClusters) {
        map->ClearRange(OldClusters, clusters - OldClusters);
        for (uint32_t i = 0; i < Added.Count; i++) map->Set(Added.Items[i] / Spc);
        if (Centre) map->Set(NewCentre);
    }
    CLUSTER_RANGES freed;
    if (State == BITMAP_MOVES && PlaceCount) {
        // The old place is given up in the map and the new one taken.
        rc = Traced("CBITM04", a.FreeFrom(0));
        map->SetRange(PlaceFirst, PlaceCount);
        if (rc == RC_OK) rc = Traced("LBITM01", a.AppendRun(PlaceFirst, PlaceCount));
    } else {
        if (State == BITMAP_GROWS && PlaceCount) rc = Traced("LBITM01", a.AppendRun(PlaceFirst, PlaceCount));
        uint64_t vcn = 0;
        for (const NTFS_RUN* run = a.FirstRun; rc == RC_OK && run; vcn += run->Length, run = run->Next)
            if (IsAllocatedLcn(run->Lcn) && vcn + run->Length > need) {
                const uint32_t keep = vcn < need ? uint32_t(need - vcn) : 0;
                rc = freed.Add(run->Lcn + keep, run->Length - keep);
            }
        if (rc == RC_OK && a.TotalClusters() > need) rc = Traced("CBITM01", a.FreeFrom(need));
        for (uint32_t i = 0; i < freed.Count; i++) map->SetRange(freed.Items[i][0], freed.Items[i][1]);
    }
    map->SetRange(clusters, uint32_t(RoundUp64Bits(clusters)) - clusters);
    if (rc == RC_OK) rc = Traced("LBITM02", a.SetSizes(bytes, uint64_t(need) * Bpc, ALL_ONES, true, false));
    V->AllocationLimit = clusters;
    if (rc == RC_OK) rc = Traced("LBITM03", a.Write(0, words, bytes));
    if (rc == RC_OK && between) rc = (this->*between)();
    if (rc == RC_OK) rc = Traced("LBITM04", r.Store());
    if (rc == RC_OK) BitmapStored = true;
    for (uint32_t i = 0; i < freed.Count; i++) {
        map->ClearRange(freed.Items[i][0], freed.Items[i][1]);
        if (rc == RC_OK) rc = Traced("LBITM04", V->WriteClusterBitmapRange(freed.Items[i][0], freed.Items[i][1]));
    }
    RC closed = a.Close();
    if (rc == RC_OK) V->State &= uint8_t(~NV_CLUSTER_BITMAP_CHANGED);
    return rc != RC_OK ? rc : closed;
}

// Whether the $MFT record differs from the disk's copy: storing an
// unchanged one would only leave the $MFTMirr behind for a write.
bool MftRecordChanged(NTFS_VOLUME* v) {
    for (const NTFS_ATTRIBUTE* a : v->MftRecord->OpenAttributes)
        if (a && a->RunsChanged) return true;
    uint8_t* disk = nullptr;
    if (kvGetMemoryT(v->RecordSize, &disk) != RC_OK) return true;
    const bool changed = v->ReadRecord(REC_MFT, disk, 1) != RC_OK ||
                         std::memcmp(disk, v->MftRecord->Buffer, v->RecordSize) != 0;
    kvFreeMemoryT(&disk);
    return changed;
}

// The boot sector and its backup with the new size and the places of the
// $MFT and the $MFTMirr; then the mirror is refreshed. The backups go to
// the places nothing reads yet first; sector 0 and the partition's last
// sector as it stands (a shrink's old last one gets the new boot sector
// too), which ntfs-3g's tools take for the backup, follow each other, so
// that they differ for one write only.
RC RESIZE::WriteBoots() {
    PROGRESS_NODE node(PROGRESS_NO_CANCEL);
    node.SetMessage(MSG_WRITING);
    RC rc = MftRecordChanged(V) ? Traced("BOOT101", V->MftRecord->Store()) : RC(RC_OK);
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    if (rc == RC_OK) rc = Traced("BOOT102", r.Load(V, REC_MFTMIRR, LOAD_IN_USE));
    if (rc == RC_OK) rc = Traced("BOOT103", a.Open(&r, RES_NONRESIDENT, AT_DATA, 0, nullptr, OPEN_EXISTING));
    const NTFS_RUN* mft = V->MftData->FirstRun;
    if (rc == RC_OK && !mft) rc = Traced("BOOT104", RC_NTFS_ATTR_MISSING);
    if (rc == RC_OK && !a.FirstRun) rc = Traced("BOOT105", RC_NTFS_ATTR_MISSING);
    if (rc != RC_OK) return rc;
    for (uint8_t* b : {Boot, Backup}) {
        Put64(b + NB_TOTAL_SECTORS, VolumeSectors);
        Put64(b + NB_MFT_LCN, mft->Lcn);
        Put64(b + NB_MFTMIRR_LCN, a.FirstRun->Lcn);
    }
    if (Centre) rc = Traced("BOOT201", V->WriteSectors(NewSectors / 2, Backup, 1));
    if (rc == RC_OK && !Grows()) rc = Traced("BOOT201", V->WriteSectors(NewSectors - 1, Backup, 1));
    // A growth's bitmap already covers the new size, a shrink's does not
    // yet: sector 0 goes first and last respectively.
    if (rc == RC_OK && Grows()) rc = Traced("BOOT106", V->WriteSectors(0, Boot, 1));
    if (rc == RC_OK) rc = Traced("BOOT201", V->WriteSectors(Pi->NumSects - 1, Grows() ? Backup : Boot, 1));
    if (rc == RC_OK && !Grows()) rc = Traced("BOOT106", V->WriteSectors(0, Boot, 1));
    if (rc == RC_OK) std::memcpy(V->Boot, Boot, 512);
    if (rc == RC_OK) rc = node.Report(75, 0);
    if (rc == RC_OK) rc = Traced("RMIRR02", V->RefreshMirror());
    if (rc == RC_OK) rc = node.Finish();
    return rc;
}

// After a failure a shrink that keeps the old size gets the old $Bad back;
// the boot sectors are written again, for the size the $Bitmap record
// gives, with the places of the $MFT and the $MFTMirr as their records
// stand, and the mirror refreshed: a write that failed between a record
// and its copies leaves them agreeing.
RC RESIZE::Recover() {
    RC rc = BadCut && !BitmapStored ? PutBackBad() : RC(RC_OK);
    Put64(V->Boot + NB_TOTAL_SECTORS, BitmapStored ? VolumeSectors : OldVolumeSectors);
    RC boot = Traced("BOOT106", V->WriteBootSector());
    RC mirror = Traced("RMIRR02", V->RefreshMirror());
    if (rc == RC_OK) rc = boot;
    return rc != RC_OK ? rc : mirror;
}

RC OpenBad(NTFS_VOLUME* v, NTFS_FRS* r, NTFS_ATTRIBUTE* a, const char* tags[2]) {
    RC rc = Traced(tags[0], r->Load(v, REC_BADCLUS, LOAD_IN_USE));
    if (rc == RC_OK) rc = Traced(tags[1], a->Open(r, RES_NONRESIDENT, AT_DATA, 4, BAD_NAME, OPEN_EXISTING));
    return rc;
}

// The entry grows first, so that the new area can be written; the files
// move within the old area; then $Bad, $Boot and $Bitmap take the new one
// and the boot sectors give the new size.
RC RESIZE::Grow() {
    // The new last sector holds the boot sector before the entry makes it
    // the partition's last.
    Pi->NumSects = NewSectors;
    RC rc = Traced("LSETP01", V->WriteSectors(NewSectors - 1, V->Boot, 1));
    Pi->NumSects = OldSectors;
    if (rc == RC_OK) rc = Traced("LSETP01", V->Changes->SetSize(Pi, NewSectors));
    if (rc != RC_OK) return rc;
    Pi->NumSects = NewSectors;
    Pi->FreeSects += NewSectors - OldSectors;
    rc = Traced("LMOVE01", NtfsEvacuateReserved(V, Outer, 60, 80));
    if (rc != RC_OK) return rc;
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    const char* tags[2] = {"LBADC01", "LBADC02"};
    rc = OpenBad(V, &r, &bad, tags);
    BAD_SECTOR_LIST inside;
    for (uint32_t i = 0; rc == RC_OK && i < Added.Count; i++)
        if (Added.Items[i] / Spc >= OldClusters && Added.Items[i] / Spc < NewClusters) rc = inside.Add(Added.Items[i]);
    inside.Sort();
    const uint32_t had = uint32_t(bad.GetAllocatedSize() / Bpc);
    if (rc == RC_OK) rc = Traced("LBADC05", V->AddBadClusters(&bad, had, NewClusters, &inside));
    uint64_t count = 0;
    for (const NTFS_RUN* run = bad.FirstRun; run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn)) count += run->Length;
    if (rc == RC_OK)
        rc = Traced("LBADC06", bad.SetSizes(uint64_t(NewClusters) * Bpc, uint64_t(NewClusters) * Bpc, count * Bpc, true, false));
    if (rc == RC_OK) rc = Traced("LBADC08", r.Store());
    (void)bad.Close();   // the first failure is the result
    if (rc == RC_OK && Centre && NewCentre != OldCentre) rc = PlaceCentre();
    if (rc == RC_OK) rc = PutBitmap(NewClusters);
    if (rc == RC_OK) rc = WriteBoots();
    return rc;
}

// The files leave the cut region first; only then are $Bad and $Boot
// shortened, the smaller boot sector written, the bitmap cut and the entry
// shrunk. A failure keeps the old bitmap and entry, and puts the old $Bad
// back.
RC RESIZE::Shrink() {
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    const char* tags[2] = {"SBADC01", "SBADC01"};
    RC rc = OpenBad(V, &r, &bad, tags);
    // Bad clusters of the cut region are no files' to move: they stay, and
    // stay set in the bitmap.
    for (const NTFS_RUN* run = bad.FirstRun; rc == RC_OK && run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn) && run->Lcn + run->Length > NewClusters) {
            const uint32_t from = run->Lcn > NewClusters ? run->Lcn : NewClusters;
            rc = CutBad.Add(from, run->Lcn + run->Length - from);
        }
    V->Staying = &CutBad;
    if (rc == RC_OK) rc = Traced("SCLR101", NtfsEvacuateReserved(V, Outer, 40, 80));
    V->Staying = nullptr;
    if (rc != RC_OK) return rc;
    OldBad[0] = bad.GetStreamSize();
    OldBad[1] = bad.GetAllocatedSize();
    OldBad[2] = bad.GetInitializedSize();
    if (bad.TotalClusters() > NewClusters) {
        BadCut = true;
        rc = Traced("SBADC01", bad.FreeFrom(NewClusters));
        for (uint32_t i = 0; i < CutBad.Count; i++) V->UsedMap->SetRange(CutBad.Items[i][0], CutBad.Items[i][1]);
    }
    uint64_t count = 0;
    for (const NTFS_RUN* run = bad.FirstRun; run; run = run->Next)
        if (IsAllocatedLcn(run->Lcn)) count += run->Length;
    if (rc == RC_OK)
        rc = Traced("SBADC02", bad.SetSizes(uint64_t(NewClusters) * Bpc, uint64_t(NewClusters) * Bpc, count * Bpc, true, false));
    if (rc == RC_OK) rc = Traced("SBADC03", r.Store());
    (void)bad.Close();   // the first failure is the result
    if (rc == RC_OK && Centre && NewCentre != OldCentre) rc = PlaceCentre();
    if (rc == RC_OK) rc = PutBitmap(NewClusters, &RESIZE::WriteBoots);
    if (rc == RC_OK) rc = Traced("SSETP01", V->Changes->SetSize(Pi, NewSectors));
    if (rc == RC_OK) {
        Pi->NumSects = NewSectors;
        const uint32_t cut = OldSectors - NewSectors;
        Pi->FreeSects = Pi->FreeSects > cut ? Pi->FreeSects - cut : 0;
    }
    return rc;
}

// $Bad from the new cluster count on as it was: the cut region's bad
// clusters at their own numbers, unallocated runs between, the old sizes.
RC RESIZE::PutBackBad() {
    NTFS_FRS r;
    NTFS_ATTRIBUTE bad;
    const char* tags[2] = {"SBADC01", "SBADC01"};
    RC rc = OpenBad(V, &r, &bad, tags);
    // The record as the disk holds it: cut, or still whole when its write failed.
    if (rc == RC_OK && bad.TotalClusters() > NewClusters) rc = Traced("SBADC01", bad.FreeFrom(NewClusters));
    uint32_t position = rc == RC_OK ? bad.TotalClusters() : 0;
    for (uint32_t i = 0; rc == RC_OK && i < CutBad.Count; i++) {
        const uint32_t first = CutBad.Items[i][0], n = CutBad.Items[i][1];
        if (first > position) rc = bad.AppendRun(LCN_NONE, first - position);
        if (rc == RC_OK) rc = bad.AppendRun(first, n);
        position = first + n;
    }
    const uint64_t end = OldBad[1] / Bpc;
    if (rc == RC_OK && position < end) rc = bad.AppendRun(LCN_NONE, uint32_t(end - position));
    if (rc == RC_OK) rc = Traced("SBADC02", bad.SetSizes(OldBad[0], OldBad[1], OldBad[2], true, false));
    if (rc == RC_OK) rc = Traced("SBADC03", r.Store());
    RC closed = bad.Close();
    return rc != RC_OK ? rc : closed;
}

}  // namespace

RC NtfsResize(PARTITION_INFO* pi, uint32_t newSectors, uint32_t flags) {
    RESIZE z(pi, newSectors, flags);
    z.Outer = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (!z.Outer) return Traced("INIT101", RC_NO_MEMORY_NO_CHANGE);
    RC rc = z.FirstCheck();
    if (rc == RC_OK) {
        z.Outer->SetRange(30, 35);
        rc = z.Measure();
    }
    bool changed = false;
    if (rc == RC_OK && z.NewClusters != z.OldClusters) {
        if (rc == RC_OK && z.Grows() && (flags & 1)) {
            z.Outer->SetRange(35, 45);
            const uint32_t saved = pi->NumSects;
            pi->NumSects = newSectors;
            rc = Traced("IBADC02", TestSectors(&z.Added, z.V->Slot, saved, newSectors - saved, MSG_BAD_SECTORS,
                                               TEST_NO_LIMIT));
            pi->NumSects = saved;
        }
        if (rc == RC_OK) rc = z.PlanBitmap();
        if (rc == RC_OK) rc = z.Prepare();
        if (rc == RC_OK) rc = z.Outer->Report(35, 0);
        // From here the resize runs to its end.
        if (rc == RC_OK) {
            changed = true;
            (void)z.Outer->DisallowCancel();   // past the point of no return
            z.Outer->SetRange(45, 65);
            PROGRESS_NODE change(PROGRESS_NO_CANCEL);
            change.SetMessage(z.Grows() ? MSG_CHANGING : MSG_CLEARING);
            rc = Traced("PAGEF01", z.MarkDirty(true));
            if (rc == RC_OK) rc = z.Grows() ? z.Grow() : z.Shrink();
            if (rc != RC_OK) (void)z.Recover();   // the first failure is the one reported
            // A failure leaves the volume whole at the old size (a growth in
            // the larger partition) or the new: the mark goes in either case.
            RC clean = z.MarkDirty(false);
            // A failed write of the pair leaves the $MFT and its mirror
            // agreeing, on the mark as the $MFT holds it.
            if (clean != RC_OK) (void)z.V->RefreshMirror();   // best effort: the mark's failure is reported
            if (rc == RC_OK) rc = clean;
            (void)change.Finish();   // the display only, at the end
            (void)z.Outer->AllowCancel();   // the display only
        }
    }
    if (z.V) {
        (void)z.V->Close();   // the first failure is the result
        delete z.V;
        z.V = nullptr;
    }
    if (rc == RC_OK && changed) {
        g_ErrorCounter->SetLimits(RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT);
        z.Outer->SetRange(70, 100);
        rc = kvNtfsCheckDisk(pi, nullptr);
    }
    if (rc == RC_OK) rc = z.Outer->Finish();
    delete z.Outer;
    return rc;
}
