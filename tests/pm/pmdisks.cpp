// The main window tests' disks and fixture.
#include "tests/pm/pmdisks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstring>

#include "engine/core/charset.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/operationcommands.h"
#include "pm/partitionrows.h"
#include "pm/queryexit.h"
#include "pm/startup.h"
#include "pm/windowmanager.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

using fixtures::Quote;
using fixtures::RunOk;

namespace pmdisks {
namespace {

// It also names the directory that keeps the finished set, so changing the name leaves the old set
// unused and has a new one made.
constexpr const char* SET_NAME = "pm-disks-1";
constexpr uint32_t FIRST_CYLINDERS = 300;
// Three cylinders of 16 heads and 32 sectors: 1536 sectors, or 768 KiB.
constexpr uint32_t TINY_SECTORS = 3 * 16 * 32;

// Cylinders of the first disk: primaries 1-10 and 11-16, the extended
// partition 17-100 with logical partitions up to cylinder 59.
const char* const FIRST_KEYS =
    "o\n"
    "n\np\n1\n\n10\n"
    "n\np\n2\n\n16\n"
    "n\ne\n3\n\n100\n"
    "n\nl\n\n22\n"
    "n\nl\n\n40\n"
    "n\nl\n\n46\n"
    "n\nl\n\n50\n"
    "n\nl\n\n53\n"
    "n\nl\n\n56\n"
    "n\nl\n\n59\n"
    "t\n1\n6\n"
    "t\n2\n16\n"
    "t\n5\n6\n"
    "t\n6\nb\n"
    "t\n7\n7\n"
    "t\n8\n7\n"
    "t\n9\n6\n"
    "t\n10\n83\n"
    "t\n11\n1\n"
    "a\n1\n"
    "w\n";

// An unset and an empty CORVALE_BUILD_DIR count the same: the set then goes below the current
// directory.
std::string Directory() {
    const char* build = getenv("CORVALE_BUILD_DIR");
    std::string base = build && *build ? std::string(build) + "/tests" : QDir::currentPath().toStdString();
    return base + "/" + SET_NAME;
}

// Formats one partition inside the whole disk image. The start serves twice, as the hidden sectors
// in the boot sector (-h) and as the place to write (--offset), both in sectors. mkfs.fat takes
// its size in blocks of 1 KiB, hence the halving: 1504 sectors become 752 blocks, and an odd last
// sector is left out.
void Fat(const std::string& img, const ptfix::Part& p, int bits, const std::string& label, uint32_t serial,
         const char* geometry = "255/63", const char* more = "") {
    char id[16];
    snprintf(id, sizeof id, "%08X", serial);
    RunOk("mkfs.fat -F " + std::to_string(bits) + " " + more + " -g " + geometry + " -h " + std::to_string(p.start) + " -n " +
          Quote(label) + " -i " + id + " --offset=" + std::to_string(p.start) + " " + Quote(img) + " " +
          std::to_string(p.size / 2) + " >/dev/null");
}

void Fill(const std::string& img, const ptfix::Part& p, const std::string& tree) {
    RunOk("mcopy -s -i " + Quote(img + "@@" + std::to_string(p.start * 512)) + " " + Quote(tree) + "/* ::/");
}

// mkntfs gets a scratch file as large as the partition, which dd then copies into place.
// seek_bytes makes the seek count bytes although the block size is 1 MiB, notrunc keeps the rest
// of the image, and sparse skips blocks of zeros, which is right only while the target area still
// reads as zeros.
void Ntfs(const std::string& img, const ptfix::Part& p, const std::string& scratch) {
    fixtures::MakeSparseFile(scratch, p.size * 512);
    RunOk("mkntfs -q -F -Q -H 255 -S 63 -p " + std::to_string(p.start) + " -L WINDOWS " + Quote(scratch) +
          " >/dev/null 2>&1 && dd if=" + Quote(scratch) + " of=" + Quote(img) + " bs=1M oflag=seek_bytes seek=" +
          std::to_string(p.start * 512) + " conv=notrunc,sparse status=none");
    unlink(scratch.c_str());
}

// The total sectors field of a FAT16 boot sector raised past the partition.
void ClaimMoreSectors(const std::string& img, const ptfix::Part& p) {
    std::vector<uint8_t> boot = fixtures::ReadImage(img, p.start, 1);
    const uint32_t claimed = uint32_t(p.size) + 4000;
    // The field at bytes 19 and 20 has 16 bits, low byte first. A partition of 48000 sectors would
    // claim 52000, which is 0xCB20, stored as 0x20 and then 0xCB.
    ASSERT_LT(claimed, 65536u);
    boot[19] = uint8_t(claimed);
    boot[20] = uint8_t(claimed >> 8);
    fixtures::WriteImage(img, p.start, boot);
}

// The engine finds the partition by its start sector in the table of the image, so the image must
// be partitioned before this runs.
void HpfsByTheEngine(const std::string& img, const ptfix::Part& p) {
    RECORDING_CALLBACK cb;
    ASSERT_EQ(drivefix::OpenEngine({img}), 0u);
    PARTITION_INFO* pi = drivefix::RecordAt(0, uint32_t(p.start));
    ASSERT_TRUE(pi);
    EXPECT_EQ(enFormat(pi, FS_HPFS, "OS2", 0), RC_OK);
    drivefix::CloseEngine();
}

// Builds both images in `dir`. The second image is begun only when the first is finished, which is
// why MakeDisks can take tiny.img as the marker of a whole set.
void MakeSet(const std::string& dir) {
    const std::string first = dir + "/first.img", tiny = dir + "/tiny.img", tree = dir + "/tree";
    RunOk("mkdir -p " + Quote(tree + "/DOCS"));
    RunOk("head -c 300000 /dev/urandom > " + Quote(tree + "/DATA.BIN") + " && printf 'notes\\n' > " +
          Quote(tree + "/DOCS/README.TXT"));

    fixtures::MakeSparseFile(first, uint64_t(FIRST_CYLINDERS) * ptfix::CYL * 512);
    ptfix::FdiskDos(first, FIRST_KEYS);
    // Sorting by start makes the indexes below independent of fdisk's numbering: parts[i] is row i
    // + 1 of the first disk. The ten are two primaries, the extended partition and seven logical
    // ones; the extended partition and the Linux one get no file system.
    const std::vector<ptfix::Part> parts = ptfix::ByStart(ptfix::SfdiskParts(first));
    ASSERT_EQ(parts.size(), 10u) << ptfix::ToString(parts);
    // In start order: SYSTEM, HIDDEN, extended, DATA, FAT32, NTFS, HPFS, BROKEN, Linux, SMALL.
    Fat(first, parts[0], 16, "SYSTEM", 0x1111AAAA);
    Fill(first, parts[0], tree);
    Fat(first, parts[1], 16, "HIDDEN", 0x2222BBBB);
    Fat(first, parts[3], 16, "DATA & CO", 0x3333CCCC);
    Fill(first, parts[3], tree);
    // Clusters of one sector: enough of them for FAT32.
    Fat(first, parts[4], 32, "BIGFAT", 0x4444DDDD, "255/63", "-s 1");
    Fill(first, parts[4], tree);
    Ntfs(first, parts[5], dir + "/ntfs.part");
    Fat(first, parts[7], 16, "TOOBIG", 0x5555EEEE);
    ClaimMoreSectors(first, parts[7]);
    Fat(first, parts[9], 12, "SMALL", 0x6666FFFF);
    HpfsByTheEngine(first, parts[6]);

    fixtures::MakeSparseFile(tiny, uint64_t(TINY_SECTORS) * 512);
    // With a single partition fdisk's t command asks for no number, so the 1 after it is the type,
    // FAT12.
    RunOk("printf 'o\\nn\\np\\n1\\n\\n\\nt\\n1\\nw\\n' | fdisk -c=dos -u=cylinders -H 16 -S 32 " + Quote(tiny) +
          " >/dev/null 2>&1");
    // The partition starts one track of 32 sectors in, and 1536 - 32 = 1504 sectors remain.
    Fat(tiny, ptfix::Part{32, TINY_SECTORS - 32, 1, false}, 12, "TINY", 0x7777ABCD, "16/32");
    RunOk("rm -rf " + Quote(tree));
}

}  // namespace

// Returns `dir` on failure too, so a caller learns of trouble from the test failures and not from
// the result.
std::string MadeOnce(const std::string& dir, const std::string& marker, void (*make)(const std::string&)) {
    struct stat st;
    if (stat((dir + "/" + marker).c_str(), &st) == 0) return dir;
    char scratch[] = "/tmp/pm-disks-XXXXXX";
    if (!mkdtemp(scratch)) {
        ADD_FAILURE() << "no scratch directory";
        return dir;
    }
    make(scratch);
    // The copy lies beside `dir` because rename cannot cross file systems, and /tmp may be another
    // one. The process id keeps tests running at the same time apart.
    const std::string aside = dir + ".new." + std::to_string(getpid());
    RunOk("cp -r --sparse=always " + Quote(scratch) + " " + Quote(aside) + " && rm -rf " + Quote(scratch));
    // The rename fails when another process has already put its full directory there; that set is
    // used and this copy dropped.
    if (rename(aside.c_str(), dir.c_str()) != 0) RunOk("rm -rf " + Quote(aside));
    return dir;
}

// Tests may write to the disks, so each works on copies and the shared set stays as it was made.
DISKS MakeDisks(const fixtures::TempDir& tmp) {
    const std::string set = MadeOnce(Directory(), "tiny.img", MakeSet);
    DISKS d{tmp.file("first.img"), tmp.file("tiny.img")};
    RunOk("cp --sparse=always " + Quote(set + "/first.img") + " " + Quote(d.First) + " && cp " +
          Quote(set + "/tiny.img") + " " + Quote(d.Tiny));
    return d;
}

}  // namespace pmdisks

namespace {

// Arrays and not literals, because argv points to writable characters.
char g_program[] = "corvaleo";
char g_nss[] = "/NSS";
char* g_argv[] = {g_program, g_nss, nullptr};

// A plain function pointer carries no data of its own, so each operation gets its own instance
// with its number built in.
template <int N>
void StandIn() {
    pmdisks::OperationsCalled().push_back(N);
}

template <int... N>
void SetStandIns(std::integer_sequence<int, N...>) {
    (SetOperationCallback(OPERATION(N), StandIn<N>), ...);
}

}  // namespace

pmdisks::IN_MEMORY::IN_MEMORY() {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
}

// One list for the whole process; TearDown empties it so that no calls reach the next test.
std::vector<int>& pmdisks::OperationsCalled() {
    static std::vector<int> called;
    return called;
}

void MainWindowTest::SetUp() {
    GuiTest::SetUp();
    // Must come before Start, which loads the preferences.
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    disks = pmdisks::MakeDisks(dir);
    Start();
}

void MainWindowTest::Start(std::vector<std::string> names) {
    if (names.empty()) names = {disks.First, disks.Tiny + pmdisks::TINY_GEOMETRY};
    fixtures::UseDisks(names);
    // Cuts the geometry off: "tiny.img@16/32" becomes "tiny.img". Without an @ the whole name
    // stays.
    firstDisk = names.front().substr(0, names.front().find('@'));
    ResetExitState();
    // Where the preferences live is looked for again on these disks.
    g_PrefLocation = 0;
    g_CurrentDisk = 1;
    g_CurrentPartition = 1;
    void* out = nullptr;
    ASSERT_EQ(enStartEngine(START_HAS_ARGV, nullptr, 2, g_argv, CS_LATIN1, &out, 2), RC_OK);
    SetEngineStarted(true);
    (void)prefs.Load();   // the defaults cover every failure
    UpdateBootManagerFlag();
    STARTUP_SEQUENCE sequence(false);
    sequence.Start();
    for (int i = 0; i < 5; i++) sequence.Tick();
    Drain();
    // The cast gives null for a missing window and for one of another class, so the assertion
    // below catches both.
    main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->isVisible());
    QApplication::setActiveWindow(main);
}

// Pointers a test took from the old window are dead after this; Start sets `main` anew.
void MainWindowTest::Restart(const std::vector<std::string>& names) {
    (void)EndEngineRun();   // tear-down
    delete MainWindow();
    Drain();
    Start(names);
}

PREFERENCE_RECORD MainWindowTest::StoredPreferences() const {
    PREFERENCE_RECORD r{};
    // Sector 0 holds the partition table, so the search covers sectors 1 to 62, the rest of the
    // first track. The mark is at byte 400 and the record at byte 408, which leaves it at most 104
    // bytes of the sector.
    for (uint64_t sector = 1; sector < 63; sector++) {
        const std::vector<uint8_t> s = fixtures::ReadImage(firstDisk, sector, 1);
        if (memcmp(&s[400], "CVR2", 4) == 0) {
            memcpy(&r, &s[408], sizeof r);
            return r;
        }
    }
    FILE* f = fopen(PreferencesFile().c_str(), "rb");
    if (f) {
        // A file too short for a whole record gives a zeroed one, not a half-filled one; no file
        // at all gives the same.
        if (fread(&r, sizeof r, 1, f) != 1) r = PREFERENCE_RECORD{};
        fclose(f);
    }
    return r;
}

void MainWindowTest::TearDown() {
    (void)EndEngineRun();   // tear-down
    // The callbacks outlive the fixture, so they are taken back for the next test.
    for (int op = 0; op < int(OPERATION::COUNT); op++) SetOperationCallback(OPERATION(op), nullptr);
    pmdisks::OperationsCalled().clear();
    main = nullptr;
    GuiTest::TearDown();
}

std::string MainWindowTest::PreferencesFile() const { return dir.file("config") + "/corvale/KVDATA.002"; }

void MainWindowTest::StandInForEveryOperation() {
    SetStandIns(std::make_integer_sequence<int, int(OPERATION::COUNT)>());
    // Run again so that the menu is worked out with the callbacks in place.
    EnableMenuItems(g_CurrentPartition);
}

void MainWindowTest::SaveScreenshot(QWidget* w, const std::string& name) {
    QDir().mkpath(QStringLiteral("pm-screenshots"));
    // Keeps the passes from overwriting each other: "main" at scale 2 on a low screen is saved as
    // main.scale2.small.png.
    QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? QStringLiteral(".scale") + qEnvironmentVariable("QT_SCALE_FACTOR") : QString();
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->geometry().height() < 600)
        scale += QStringLiteral(".small");
    EXPECT_TRUE(Grab(w).save(QStringLiteral("pm-screenshots/%1%2.png").arg(QString::fromStdString(name), scale)));
}
