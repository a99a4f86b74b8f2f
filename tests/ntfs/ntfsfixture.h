// NTFS test fixtures: a disk image holding one NTFS partition copied from a
// fixture volume that ntfs-3g filled, the engine opened over it, and the
// judges (ntfsinfo, ntfsfix -n, ntfsresize --check, ntfscat) run on the
// partition.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"
#include "tests/support/fixtures.h"

class NTFS_VOLUME;
class RECORDING_CALLBACK;

namespace ntfstest {

// The disk's geometry puts the partition of a 128 MiB volume on whole
// cylinders from its second track, so the partition is exactly the volume
// image and its last sector the volume's backup boot sector.
constexpr uint32_t HEADS = 3, SECTORS = 32;
constexpr uint32_t START = SECTORS;
constexpr uint32_t CYLINDER = HEADS * SECTORS;

// One file of a fixture's manifest.
struct ManifestFile {
    std::string path;       // "/" separated, relative to the root
    uint64_t size;
    std::string md5;
};

// A fixture volume: its partition image and manifest; empty path when the
// fixture cannot be made here (the reason is in `skip`).
struct Fixture {
    std::string image;
    std::vector<ManifestFile> files;
    std::map<std::string, std::string> info;   // what the fixture tool says is where
    std::string skip;
};
// "12", "30" or "31", made once per build tree.
const Fixture& GetFixture(const std::string& flavour);

class NtfsDisk {
public:
    fixtures::TempDir tmp;
    std::string disk = tmp.file("disk.img");
    // The disk as CORVALE_DISKS names it, with its geometry.
    // The geometry; one sector per cylinder lets a partition have any size.
    uint32_t heads = HEADS, spt = SECTORS;
    std::string DiskName() const { return disk + "@" + std::to_string(heads) + "/" + std::to_string(spt); }
    uint32_t sectors = 0;   // of the partition
    PARTITION_INFO pi{};
    bool open = false;

    // The disk image: an MBR and the fixture's volume at START.
    void Make(const std::string& partitionImage, uint32_t freeCylinders = 200);
    // The disk image: an MBR with one empty partition of type 7 at START and
    // free cylinders behind it.
    void MakeTable(uint32_t partitionSectors, uint32_t freeCylinders);
    // Points the engine at the image and fills `pi` from the table reader.
    void OpenEngine();
    void CloseEngine();
    // The partition as a file of its own, for ntfs-3g's tools.
    std::string Extract();
    // Partition-relative sectors.
    std::vector<uint8_t> Read(uint32_t sector, uint32_t count);
    void Write(uint32_t sector, const std::vector<uint8_t>& data);
    // A checksum of the whole disk image.
    std::string DiskSum();
};

// The judges on a partition image: exit status 0 of each.
struct Verdict {
    bool ntfsinfo = false;
    bool ntfsfix = false;
    bool ntfsresize = false;
    std::string output;
};
// With badSectors, ntfsresize is told that the volume has bad clusters.
Verdict Judge(const std::string& partitionImage, bool badSectors = false);
// ntfsinfo -m output as key -> value ("Cluster Size", "Free Clusters", ...).
std::map<std::string, std::string> MftInfo(const std::string& partitionImage);
// ntfscat of one file and its md5; "" when ntfscat fails. A dirty volume
// is read with -f.
std::string NtfscatSum(const std::string& partitionImage, const std::string& path, bool dirty = false);
// Names ntfsls gives in one directory ("/" for the root), system files included.
std::vector<std::string> NtfslsNames(const std::string& partitionImage, const std::string& dir);

// The engine started on the disk (as CORVALE_DISKS names it) the way a
// program starts it, then stopped; false when it did not start. `plan`
// sets the fault plan just before.
bool StartEngine(const std::string& diskName, const std::function<void()>& plan = {});

// md5 of a byte string, as the manifests give it.
std::string Sum(const std::string& data);

// The engine's record of the disk's partition of that kind at `start`; for
// free space the first one past `start`.
PARTITION_INFO* Listed(uint8_t kind, uint32_t start);

// The findings a callback recorded: " code/severity(first,second)" each.
std::string Findings(const ::RECORDING_CALLBACK& cb);

// The engine's check of the partition finds nothing above a warning.
void ExpectCheckedClean(PARTITION_INFO* pi);

}  // namespace ntfstest
