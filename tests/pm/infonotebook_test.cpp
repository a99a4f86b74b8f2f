// The information notebook from the keyboard: the pages of each kind in
// their order, the FAT page's figures as fsck.fat -n -v, minfo and mdir
// read the volume, FAT32's unlimited root, the HPFS and NTFS pages as the
// engine's own statistics give them, a volume over 4 GiB, the pictures at
// key pixels, Ctrl+Tab and the Previous and Next buttons, Esc, and the
// notebook closed while its statistics are fetched.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <regex>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/bargraph.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/helpwindow.h"
#include "pm/infonotebook.h"
#include "pm/infopages.h"
#include "pm/infowindow.h"
#include "pm/legendspot.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/palettes.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/piechart.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/pm/volumedisks.h"
#include "tests/pm/pmdisks.h"
#include "tests/support/fixtures.h"
#include "tests/support/ntfsfixtures.h"
#include "tests/support/recording_callback.h"

using volumedisks::EXTENT;

namespace {

// Compares what the information notebook shows with other readings of the same volume:
// command-line tools run on the disk image, or the engine's statistics fetched directly. A window
// test chooses a row, which makes it the current partition, takes its reference figures and then
// opens the notebook, which fetches its own statistics while opening. Controls are found by object
// name and compared as text, so digit grouping and wording are checked along with the values. The
// closing test needs no window and checks the byte arithmetic alone.
class InfoNotebook : public MainWindowTest {
protected:
    // The selection must reach g_CurrentPartition, because the tests read the current record after
    // it. A failed ASSERT leaves only this helper; the calling test goes on.
    void Choose(int row) {
        main->List()->ChooseRow(row);
        ASSERT_EQ(g_CurrentPartition, row);
    }
    // Returns null when the notebook refuses to open. The window is made active because the
    // keyboard tests depend on focus, which belongs to the active window.
    INFO_WINDOW* Open() {
        INFO_WINDOW* w = OpenInfoNotebook();
        Drain();
        if (w) QApplication::setActiveWindow(w);
        return w;
    }
    static QTabWidget* Notebook(INFO_WINDOW* w) { return FindControl<QTabWidget>(w, "INFO_NOTEBOOK"); }
    // Object names in tab order. A missing notebook gives an empty list, so the comparison fails
    // instead of crashing.
    static QStringList Pages(INFO_WINDOW* w) {
        QStringList ids;
        QTabWidget* n = Notebook(w);
        for (int i = 0; n && i < n->count(); i++) ids << n->widget(i)->objectName();
        return ids;
    }
    static QString Text(INFO_WINDOW* w, const char* id) { return ControlText(FindControl(w, id)); }
    // A number as the pages write it.
    static QString N(uint64_t v) { return GroupedNumber(v); }
    // Returns the first capture group as a number. Without a match it returns the largest 64-bit
    // value, so a tool that words its output differently shows up as a failed comparison and not
    // as a plausible zero.
    static uint64_t Field(const std::string& text, const char* pattern) {
        std::smatch m;
        if (!std::regex_search(text, m, std::regex(pattern))) return ~0ull;
        return std::stoull(m[1]);
    }
};

TEST_F(InfoNotebook, TheFatPagesReadAsFsckMinfoAndMdir) {
    using namespace pmdisks;
    Choose(ROW_DATA);
    const EXTENT e = volumedisks::Extent(1, ROW_DATA);
    std::string fsck;
    ASSERT_EQ(volumedisks::FsckFat(disks.First, e, &fsck, true), 0) << fsck;
    INFO_WINDOW* w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(Pages(w), (QStringList{"USAGE_PAGE", "CLUSTWASTE_PAGE", "ERROR_PAGE", "PI_PAGE", "FAT_PAGE"}));
    EXPECT_EQ(Notebook(w)->currentWidget()->objectName(), "FAT_PAGE") << "the last page is shown first";
    EXPECT_TRUE(w->FetchDone);
    EXPECT_TRUE(FindControl(w, "IFAT_BIF_VAL")->isEnabled());

    // fsck.fat gives the FAT's size in bytes while the page counts sectors: 10240 bytes become 20.
    const uint64_t perFat = Field(fsck, R"((\d+) bytes per FAT)") / 512;
    const uint64_t fats = Field(fsck, R"((\d+) FATs)");
    const uint64_t reserved = Field(fsck, R"((\d+) reserved sectors)");
    const uint64_t rootEntries = Field(fsck, R"((\d+) root directory entries)");
    const uint64_t dataSector = Field(fsck, R"(Data area starts at byte \d+ \(sector (\d+)\))");
    const uint64_t rootSector = Field(fsck, R"(Root directory starts at byte \d+ \(sector (\d+)\))");
    const uint64_t clusterBytes = Field(fsck, R"((\d+) bytes per cluster)");
    const uint64_t usedClusters = Field(fsck, R"(\d+ files, (\d+)/\d+ clusters)");
    const uint64_t totalClusters = Field(fsck, R"(\d+ files, \d+/(\d+) clusters)");
    const uint64_t entries = Field(fsck, R"((\d+) files, \d+/\d+ clusters)");
    EXPECT_EQ(Text(w, "IFAT_PER_FAT"), QStringLiteral("%1 in each of %2 FATs").arg(N(perFat), N(fats)));
    // The fixed root directory lies between the last FAT and the data area, so the distance
    // between the two starts is its length. With 512 entries of 32 bytes that is 32 sectors.
    EXPECT_EQ(Text(w, "IFAT_ROOT"),
              QStringLiteral("%1 entries in %2 sectors").arg(N(rootEntries), N(dataSector - rootSector)));
    // Sectors count from 0 and the first FAT follows the reserved ones, so their number is also
    // the first FAT's sector.
    EXPECT_EQ(Text(w, "IFAT_FIRST_FAT"), N(reserved));
    EXPECT_EQ(Text(w, "IFAT_FIRST_DATA"), N(dataSector));
    // The Partition Info page as minfo reads the boot sector.
    const std::string minfo = volumedisks::Minfo(disks.First, e);
    std::smatch serial;
    // minfo prints the eight hex digits in one run, while the page puts a colon in the middle:
    // 1A2B3C4D reads 1A2B:3C4D.
    ASSERT_TRUE(std::regex_search(minfo, serial, std::regex("serial number: ([0-9A-F]{4})([0-9A-F]{4})")));
    EXPECT_EQ(Text(w, "PI_SERIAL"), QString::fromStdString(serial[1].str() + ":" + serial[2].str()));
    EXPECT_EQ(Text(w, "PI_TOTAL"), N(Field(minfo, R"(big size: (\d+) sectors)")));
    EXPECT_EQ(Text(w, "PI_FIRST"), N(Field(minfo, R"(hidden sectors: (\d+))")));
    EXPECT_EQ(Text(w, "IFAT_PER_FAT"), QStringLiteral("%1 in each of %2 FATs")
                                           .arg(N(Field(minfo, R"(sectors per fat: (\d+))")), N(Field(minfo, R"(fats: (\d+))"))));

    // Files and directories as mdir lists them; their bytes as the clusters
    // their sizes take.
    const std::string listing = fixtures::RunOk("mdir -/ -b -i " + fixtures::Quote(disks.First + "@@" + std::to_string(e.Start * 512)) + " ::");
    uint64_t files = 0, dirs = 0;
    // The bare listing has one path per line, and a directory's path ends in a slash, so the
    // character before the line end decides which counter grows.
    for (size_t at = 0, eol; (eol = listing.find('\n', at)) != std::string::npos; at = eol + 1)
        (listing[eol - 1] == '/' ? dirs : files)++;
    EXPECT_GE(entries, files + dirs) << "fsck.fat counts both";
    EXPECT_TRUE(Text(w, "IFAT_BYTES_IN_FILES").startsWith(QStringLiteral("bytes in %1 files (").arg(N(files))))
        << Text(w, "IFAT_BYTES_IN_FILES").toStdString();
    EXPECT_TRUE(Text(w, "IFAT_BYTES_IN_DIRS").startsWith(QStringLiteral("bytes in %1 directories (").arg(N(dirs))));
    fixtures::TempDir out;
    // Copies the whole tree out of the image so that find can report exact file sizes.
    fixtures::RunOk("mcopy -s -n -i " + fixtures::Quote(disks.First + "@@" + std::to_string(e.Start * 512)) + " ::/ " +
                    fixtures::Quote(out.path() + "/v") + " 2>/dev/null");
    const std::string sizes = fixtures::RunOk("find " + fixtures::Quote(out.path() + "/v") + " -type f -printf '%s\\n'");
    uint64_t fileBytes = 0, slack = 0;
    for (size_t at = 0, eol; (eol = sizes.find('\n', at)) != std::string::npos; at = eol + 1) {
        const uint64_t size = std::stoull(sizes.substr(at, eol - at));
        // Rounds up to whole clusters: with 2048-byte clusters a file of 5000 bytes takes 6144 and
        // wastes 1144. An empty file takes none.
        const uint64_t taken = (size + clusterBytes - 1) / clusterBytes * clusterBytes;
        fileBytes += taken;
        slack += taken - size;
    }
    EXPECT_EQ(Text(w, "IFAT_BIF_VAL"), N(fileBytes));

    // Disk usage and cluster waste.
    EXPECT_EQ(Text(w, "USAGE_USED_BYTES"), N(usedClusters * clusterBytes));
    EXPECT_EQ(Text(w, "USAGE_FREE_BYTES"), N((totalClusters - usedClusters) * clusterBytes));
    EXPECT_EQ(Text(w, "ICLST_TOTALBYTES"), N(usedClusters * clusterBytes));
    // The waste is that of files alone; directories count in the used clusters above but add
    // nothing to the slack.
    EXPECT_EQ(Text(w, "ICLST_WASTEBYTES"), N(slack));
    EXPECT_EQ(Text(w, "ICLST_SIZE"), QStringLiteral("Current Cluster Size: %1 K").arg(clusterBytes / 1024));

    // The pictures: the pie's sectors and the waste bar's split.
    QTabWidget* n = Notebook(w);
    // Page 0 is the usage page by the order checked above. It must be the current page, with its
    // events handled, before the pie is grabbed.
    n->setCurrentIndex(0);
    Drain();
    auto* pie = FindControl<PIE_CHART>(w, "USAGE_PIE");
    ASSERT_TRUE(pie);
    SaveScreenshot(w, "info-usage");
    const QImage usage = Grab(pie);
    for (const PIE_SECTOR& s : pie->Sectors()) {
        // In a sector under 20 degrees the probe could land on an edge or in a neighbour's colour.
        if (s.End - s.Start < 20) continue;
        // Probes halfway through the sector's angle at 0.6 of the radius, clear of centre and rim.
        // The vertical part is negated because y grows downwards. A sector from 0 to 90 degrees
        // with both radii 100 is probed at 42 right and 42 up.
        const double t = (s.Start + s.End) / 2.0 * M_PI / 180;
        const QPoint at = pie->Centre() + QPoint(int(pie->RadiusX() * 0.6 * std::cos(t)), -int(pie->RadiusY() * 0.6 * std::sin(t)));
        EXPECT_TRUE(SameColour(PixelAt(usage, at), PIE_CHART::TopColour(s.Item))) << s.Item;
    }
    n->setCurrentIndex(1);
    Drain();
    auto* bar = FindControl<BAR_GRAPH>(w, "ICLST_BARGRAPH");
    SaveScreenshot(w, "info-waste");
    const QImage waste = Grab(bar);
    // The pixel where the colour changes: 75 percent of a bar 200 wide gives 150, and the probes
    // then look at x = 147 and x = 153.
    const int split = bar->FirstPercent() * bar->width() / 100;
    // The probe three pixels left of the split must still lie inside the bar.
    ASSERT_GT(split, 4) << "the data part is drawn";
    EXPECT_TRUE(SameColour(PixelAt(waste, QPoint(split - 3, 3)), KitColour(KIT_LIGHT_BLUE)));
    // A waste part of four pixels or less is too narrow to probe and is left out.
    if (bar->width() - split > 4) {
        EXPECT_TRUE(SameColour(PixelAt(waste, QPoint(split + 3, 3)), KitColour(KIT_LIGHT_CYAN)));
    }
    // Every page: its legend spots and separators in their colours inside
    // their frames, on the page as it is drawn.
    for (int i = 0; i < n->count(); i++) {
        n->setCurrentIndex(i);
        Drain();
        QWidget* page = n->currentWidget();
        SCOPED_TRACE(page->objectName().toStdString());
        SaveScreenshot(w, "info-" + page->objectName().toStdString());
        // Grabs the page and not the single spot, so a control drawn over a spot would show as a
        // wrong colour.
        const QImage shot = Grab(page);
        const QList<PIE_LEGEND_SPOT*> spots = page->findChildren<PIE_LEGEND_SPOT*>();
        if (page->objectName() != "ERROR_PAGE") {
            EXPECT_FALSE(spots.isEmpty());
        }
        for (PIE_LEGEND_SPOT* spot : spots) {
            const QPoint centre = spot->mapTo(page, spot->rect().center());
            EXPECT_TRUE(SameColour(PixelAt(shot, centre), KitColour(spot->Colour())))
                << spot->Colour() << " at " << centre.x() << "," << centre.y();
        }
    }
    const int spotColours[] = {KIT_LIGHT_BLUE, KIT_LIGHT_MAGENTA, KIT_WHITE};
    std::vector<int> legend;
    // Spots and separators share one class and differ in height, so the height filter leaves only
    // the spots. Comparing vectors checks their order as well as their colours.
    for (PIE_LEGEND_SPOT* spot : n->widget(0)->findChildren<PIE_LEGEND_SPOT*>())
        if (spot->height() > PIE_LEGEND_SPOT::SEPARATOR_HEIGHT) legend.push_back(spot->Colour());
    EXPECT_EQ(legend, std::vector<int>(std::begin(spotColours), std::end(spotColours)));
}

TEST_F(InfoNotebook, FileSystemPagesByKind) {
    using namespace pmdisks;
    const struct {
        int Row;
        QStringList Pages;
    } cases[] = {
        {ROW_FAT32, {"USAGE_PAGE", "CLUSTWASTE_PAGE", "ERROR_PAGE", "PI_PAGE", "FAT_PAGE"}},
        {ROW_HPFS, {"USAGE_PAGE", "ERROR_PAGE", "PI_PAGE", "HPFS_PAGE"}},
        {ROW_LINUX, {"PI_PAGE"}},
        {ROW_EXTENDED, {"PI_PAGE"}},
        {ROW_FREE, {"PI_PAGE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row);
        Choose(c.Row);
        CHECK_STATISTICS own{};
        // The kinds with more than one page are those with statistics to fetch; for the others
        // FetchDone has to stay false.
        const bool fetches = c.Pages.size() > 1;
        if (fetches) {
            // Lives only for the direct engine call and is gone before the notebook opens.
            RECORDING_CALLBACK quiet;
            ASSERT_EQ(enGetFsStatistics(CurrentRecord(), &own, 0), RC_OK);
            EXPECT_TRUE(quiet.Errors.empty());
        }
        // Makes the row current again, so the notebook does not depend on what the direct engine
        // call left selected.
        Choose(c.Row);
        // Turns null when the window is deleted, which is how the check after Esc tells a closed
        // notebook from a hidden one.
        QPointer<INFO_WINDOW> w = Open();
        ASSERT_TRUE(w);
        EXPECT_EQ(Pages(w), c.Pages);
        EXPECT_EQ(w->FetchDone, fetches);
        // The meaning of a word depends on the file system. Here the file count is word 18 and the
        // files' sectors word 10; the NTFS test reads the file count from 16 and the clusters from
        // 9.
        const uint32_t* s = own.Words;
        if (c.Row == ROW_FAT32) {
            EXPECT_EQ(Text(w, "IFAT_ROOT"), "Unlimited");
        } else if (c.Row == ROW_HPFS) {
            EXPECT_EQ(Text(w, "IHPFS_BIF_VAL"), N(s[1]));
            EXPECT_EQ(Text(w, "IHPFS_UNUSED_VAL"), N(s[2]));
            EXPECT_EQ(Text(w, "IHPFS_BID_VAL"), N(s[3]));
            EXPECT_EQ(Text(w, "IHPFS_BIF"), QStringLiteral("bytes in %1 files (%2 sectors)").arg(N(s[18]), N(s[10])));
            EXPECT_EQ(Text(w, "IHPFS_BID"), QStringLiteral("bytes in %1 directories (%2 sectors)").arg(N(s[19]), N(s[11])));
            EXPECT_EQ(Text(w, "IHPFS_FNODES_VAL"), N(s[4]));
            EXPECT_EQ(Text(w, "IHPFS_FNODES"), QStringLiteral("bytes in file/dir Fnodes (%1 sectors)").arg(N(s[12])));
            EXPECT_EQ(Text(w, "IHPFS_SYSTEM_VAL"), N(s[5]));
            EXPECT_EQ(Text(w, "IHPFS_SYSTEM"), QStringLiteral("bytes reserved by system (%1 sectors)").arg(N(s[13])));
            EXPECT_EQ(Text(w, "IHPFS_EAS_VAL"), N(s[20]));
            // These figures come from the notebook's own details, so the three comparisons check
            // only how they are written. The two checks for values above zero make sure that the
            // details were filled in at all.
            const HPFS_DETAILS& h = w->Details.Hpfs;
            EXPECT_EQ(Text(w, "IHPFS_DIRBAND"), QStringLiteral("%1 - %2").arg(N(h.DirBandFirst), N(h.DirBandLast)));
            EXPECT_EQ(Text(w, "IHPFS_FREE_DIRBLKS"), QStringLiteral("%1 out of %2").arg(N(h.DirBandFree), N(h.DirBandBlocks)));
            EXPECT_EQ(Text(w, "IHPFS_HOTFIXES"), QStringLiteral("%1 out of %2").arg(N(h.HotFixesUsed), N(h.HotFixes)));
            EXPECT_GT(h.DirBandBlocks, 0u);
            EXPECT_GT(h.HotFixes, 0u);
        } else {
            // One page: OK and Help only.
            EXPECT_FALSE(FindControl(w, "INFO_PREVIOUS_BUTN"));
            EXPECT_FALSE(FindControl(w, "INFO_NEXT_BUTN"));
        }
        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w.data(), Qt::Key_Escape);
        Drain();
        EXPECT_FALSE(w) << "Esc closes the notebook";
    }
}

// The list of the Errors page.
QStringList ErrorLines(INFO_WINDOW* w) {
    QStringList lines;
    // A missing list gives no lines, which the callers' size check then reports.
    auto* list = FindControl<QListWidget>(w, "ERR_LIST");
    for (int i = 0; list && i < list->count(); i++) lines << list->item(i)->text();
    return lines;
}

TEST_F(InfoNotebook, DetailsTheEngineCannotHaveOpenNoNotebook) {
    // mkntfs's volume has records of a later layout than the engine reads.
    Choose(pmdisks::ROW_NTFS);
    QString shown;
    // Set up before the notebook is asked for, because the error box blocks inside
    // OpenInfoNotebook. The captured string outlives the box for the same reason.
    WithNextModal([&shown](QWidget* box) {
        shown = ControlText(FindControl(box, "ERR_DLG_TEXT"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(OpenInfoNotebook(), nullptr);
    Drain();
    EXPECT_TRUE(shown.startsWith("Error #1501")) << shown.toStdString();
    EXPECT_FALSE(FindWindow("INFO_WIN"));
}

// An NTFS volume that ntfs-3g filled, alone on a disk.
class NtfsInfoNotebook : public InfoNotebook {};

TEST_F(NtfsInfoNotebook, ThePagesReadAsNtfsinfoAndTheEngine) {
    ntfsfixtures::Fixture f;
    NTFS_FIXTURE_OR_SKIP("v30", f);
    ntfstest::NtfsDisk disk;
    disk.Make(f.image, 10);
    // Starts again with this disk alone, which puts the volume in row 1.
    Restart({disk.DiskName()});
    Choose(1);
    ASSERT_EQ(CurrentRecord()->Kind, FS_NTFS);
    CHECK_STATISTICS own{};
    std::vector<ERROR_CALL> found;
    {
        // The block ends the recording before the notebook opens; the errors are copied out first
        // because they go with the recorder.
        RECORDING_CALLBACK quiet;
        ASSERT_EQ(enGetFsStatistics(CurrentRecord(), &own, 0), RC_OK);
        found = quiet.Errors;
    }
    Choose(1);
    QPointer<INFO_WINDOW> w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(Pages(w), (QStringList{"USAGE_PAGE", "ERROR_PAGE", "PI_PAGE", "NTFS_PAGE"}));
    EXPECT_TRUE(w->FetchDone);

    std::map<std::string, std::string> info = ntfstest::MftInfo(f.image);
    EXPECT_EQ(Text(w, "INTFS_VERSION"), QString::fromStdString(info["Volume Version"]));
    const uint64_t cluster = std::stoull(info["Cluster Size"]);
    // ntfsinfo gives bytes: 4096 reads as 4 K bytes and 8 sectors per cluster.
    EXPECT_EQ(Text(w, "INTFS_CLUSTER"), QStringLiteral("%1 K bytes (%2 sectors per cluster)").arg(cluster / 1024).arg(cluster / 512));
    EXPECT_EQ(Text(w, "INTFS_SECTOR"), QStringLiteral("%1 (512 bytes per physical sector)").arg(QString::fromStdString(info["Sector Size"])));
    EXPECT_EQ(Text(w, "INTFS_MFT"), N(std::stoull(info["LCN of Data Attribute for FILE_MFT"])));
    EXPECT_EQ(Text(w, "INTFS_RECORD"), QStringLiteral("%1 K bytes").arg(std::stoull(info["MFT Record Size"]) / 1024));

    const uint32_t* s = own.Words;
    EXPECT_EQ(Text(w, "INTFS_BIF_VAL"), N(s[1]));
    EXPECT_EQ(Text(w, "INTFS_BIF"), QStringLiteral("bytes in %1 files (%2 clusters)").arg(N(s[16]), N(s[9])));
    EXPECT_EQ(Text(w, "INTFS_UNUSED_VAL"), N(s[2]));
    EXPECT_EQ(Text(w, "INTFS_BID_VAL"), N(s[3]));
    EXPECT_EQ(Text(w, "INTFS_BID"), QStringLiteral("bytes in %1 indexes (%2 clusters)").arg(N(s[18]), N(s[10])));
    EXPECT_EQ(Text(w, "INTFS_SYSTEM_VAL"), N(s[4]));
    EXPECT_EQ(Text(w, "INTFS_SYSTEM"), QStringLiteral("bytes reserved by system (%1 clusters)").arg(N(s[11])));
    // ntfs-3g's files, each counted once.
    EXPECT_EQ(s[16], f.files.size());
    // Only a lower bound, since NTFS keeps indexes of its own besides those of the directories the
    // fixture made.
    EXPECT_GE(s[18], f.directories.size());
    // What the check reports is listed (ntfs-3g's upper-case table draws a
    // warning), not shown in boxes.
    const QStringList lines = ErrorLines(w);
    // With nothing found the list still holds one line, the placeholder, hence at least 1. The
    // ASSERT also keeps the indexing below within the list.
    ASSERT_EQ(size_t(lines.size()), std::max<size_t>(found.size(), 1));
    if (found.empty()) {
        EXPECT_EQ(lines, QStringList{"<None Found>"});
    }
    // The lines must come in the order in which the engine reported. Only the end is compared:
    // code 650 needs a line ending in " #650".
    for (size_t i = 0; i < found.size(); i++)
        EXPECT_TRUE(lines[int(i)].endsWith(QStringLiteral(" #%1").arg(found[i].Code))) << lines[int(i)].toStdString();
    EXPECT_EQ(Text(w, "PI_TOTAL"), N(disk.sectors));
}

TEST_F(InfoNotebook, PagesFromTheKeyboard) {
    Choose(pmdisks::ROW_DATA);
    QPointer<INFO_WINDOW> w = Open();
    ASSERT_TRUE(w);
    QTabWidget* n = Notebook(w);
    const int last = n->count() - 1;
    ASSERT_EQ(n->currentIndex(), last);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "INFO_OK_BUTN");
    // Each page has its own buttons under the same object names, so the search starts at the page;
    // from the window it could find another page's button.
    EXPECT_FALSE(FindControl(n->widget(last), "INFO_NEXT_BUTN")->isEnabled());
    EXPECT_FALSE(FindControl(n->widget(0), "INFO_PREVIOUS_BUTN")->isEnabled());
    // Previous from the keyboard, then Ctrl+Tab round to the first page.
    auto* previous = FindControl<QPushButton>(n->widget(last), "INFO_PREVIOUS_BUTN");
    previous->setFocus();
    QTest::keyClick(previous, Qt::Key_Space);
    EXPECT_EQ(n->currentIndex(), last - 1);
    // Sent to whatever holds the focus after the page change, as a real key press would be. Unlike
    // the buttons, which are disabled at either end, Ctrl+Tab wraps from the last page to the
    // first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(n->currentIndex(), last);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(n->currentIndex(), 0);
    // Next from the keyboard through every page: the keys go on working on
    // the page shown, whose Help opens its own topic.
    const uint32_t topics[] = {24, 18, 19, 23, 20};
    // The topics are listed in tab order, one for each page, so the count must match before they
    // are indexed.
    ASSERT_EQ(n->count(), 5);
    for (int i = 0; i < n->count(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(n->currentIndex(), i);
        auto* help = FindControl<QPushButton>(n->widget(i), "INFO_HELP_BUTN");
        help->setFocus();
        QTest::keyClick(help, Qt::Key_Space);
        // The help window may come up only after further events, so the loop is run for up to two
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenHelpWindow() != nullptr; }, 2000));
        EXPECT_EQ(OpenHelpWindow()->CurrentTopic(), topics[i]);
        // Closed and drained so that the next round waits for a new help window and does not find
        // this one. The notebook then has to be made active again for its buttons to take the
        // keys.
        OpenHelpWindow()->close();
        Drain();
        QApplication::setActiveWindow(w);
        // The last page's Next button is disabled, so there is nothing to press.
        if (i + 1 == n->count()) break;
        auto* next = FindControl<QPushButton>(n->widget(i), "INFO_NEXT_BUTN");
        next->setFocus();
        QTest::keyClick(next, Qt::Key_Space);
        ASSERT_TRUE(QApplication::focusWidget());
        // If the focus stayed on the page just left, the next key press would go to a hidden
        // button.
        EXPECT_TRUE(n->currentWidget()->isAncestorOf(QApplication::focusWidget()))
            << QApplication::focusWidget()->objectName().toStdString();
    }
    n->setCurrentIndex(1);
    // OK closes.
    auto* ok = FindControl<QPushButton>(n->widget(1), "INFO_OK_BUTN");
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Space);
    Drain();
    EXPECT_FALSE(w);
}

TEST_F(InfoNotebook, ClosedWhileTheStatisticsAreFetched) {
    Choose(pmdisks::ROW_DATA);
    bool seen = false, inside = false, hidden = false;
    // Esc as soon as the fetch runs (from inside its progress reports).
    QTimer poll;
    // With an interval of 0 the timer fires whenever events are handled, and so also while the
    // engine call pumps them during OpenInfoNotebook.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* w = qobject_cast<INFO_WINDOW*>(FindWindow("INFO_WIN"));
        // The window can exist before its fetch starts; Esc at that point would not test the
        // cancel.
        if (!w || !w->FetchRunning) return;
        seen = true;
        inside = EngineCallRunning();
        // Stopped before the key is sent, because handling the key may run events and enter this
        // handler a second time.
        poll.stop();
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_Escape);
        hidden = !w->isVisible();
    });
    poll.start(0);
    // Called directly and not through Open, whose Drain would delete the window before its hidden
    // state could be checked.
    QPointer<INFO_WINDOW> w = OpenInfoNotebook();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(inside) << "Esc came during the engine call";
    EXPECT_TRUE(hidden) << "the window goes out of sight at once";
    // Both are right at this point: already deleted, or hidden and waiting for the deletion that
    // Drain carries out.
    EXPECT_TRUE(!w || !w->isVisible());
    EXPECT_FALSE(QApplication::activeModalWidget()) << "a cancel is no error";
    Drain();
    EXPECT_FALSE(w);
    // The next notebook fetches again.
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->FetchDone);
    // Two dashes stand for an unknown figure, so this shows that nothing of the cancelled fetch is
    // carried over.
    EXPECT_NE(ControlText(FindControl(w, "IFAT_BIF_VAL")), "--");
}

TEST_F(InfoNotebook, AVolumeOver4GiB) {
    // A sparse disk of 783 cylinders (6 GiB) with one FAT32 partition and a file on it.
    const std::string big = dir.file("big.img");
    // 255 heads of 63 sectors make 16065 sectors a cylinder, so the disk has 783 * 16065 =
    // 12578895 sectors, or 6440394240 bytes.
    const uint64_t cylinders = 783, cylinder = 255 * 63;
    fixtures::RunOk("truncate -s " + std::to_string(cylinders * cylinder * 512) + " " + fixtures::Quote(big));
    // The partition starts at sector 63, after the first track, and runs to the end of the disk:
    // 12578832 sectors.
    const uint64_t sectors = cylinders * cylinder - 63;
    fixtures::RunOk("echo 'start=63, size=" + std::to_string(sectors) + ", type=c' | sfdisk -q " + fixtures::Quote(big));
    // mkfs.fat takes the size in blocks of 1024 bytes, hence half the sector count, but the offset
    // in sectors.
    fixtures::RunOk("mkfs.fat -F 32 -n BIG -g 255/63 -h 63 --offset=63 " + fixtures::Quote(big) + " " +
                    std::to_string(sectors / 2) + " >/dev/null");
    const std::string at = fixtures::Quote(big + "@@" + std::to_string(63 * 512));
    fixtures::RunOk("head -c 300000 /dev/urandom > " + fixtures::Quote(dir.file("f.bin")) + " && mcopy -i " + at + " " +
                    fixtures::Quote(dir.file("f.bin")) + " ::/");
    Restart({big});
    // The FAT partition's row is not assumed, since free space may have rows too. The record is
    // read only when the row could be fetched.
    for (int row = 1; row <= RowCount(1); row++) {
        PARTITION_INFO* pi = nullptr;
        if (GetPartitionRow(1, row, &pi, nullptr) && pi->Kind == FS_FAT) Choose(row);
    }
    ASSERT_EQ(CurrentRecord()->Kind, FS_FAT);
    INFO_WINDOW* w = Open();
    ASSERT_TRUE(w);
    const std::string listing = fixtures::RunOk("mdir -i " + at + " ::");
    std::smatch m;
    std::string digits;
    // mdir groups the digits with blanks, so the match takes blanks too and the loop below drops
    // them before the conversion.
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(([\d ]+) bytes free)")));
    for (char c : m[1].str())
        if (c != ' ') digits += c;
    const uint64_t freeBytes = std::stoull(digits);
    // Makes sure the volume tests what it is meant to: a free count that fits 32 bits would not
    // show a wrapped figure.
    ASSERT_GT(freeBytes, 0xFFFFFFFFull);
    EXPECT_EQ(Text(w, "USAGE_FREE_BYTES"), N(freeBytes));
    // The one file in whole clusters of 4096: 300000 / 4096 is 73, so 299008 bytes plus one more
    // cluster give 303104.
    EXPECT_EQ(Text(w, "IFAT_BIF_VAL"), N(300000 / 4096 * 4096 + 4096));
    EXPECT_EQ(Text(w, "PI_TOTAL"), N(sectors));
    // A megabyte is 2048 sectors; dividing by a floating-point number keeps the fraction, here
    // about 6142.008.
    EXPECT_EQ(Text(w, "PI_TOTAL_MB"), QStringLiteral("(%1 MB)").arg(MegabytesValueText(sectors / 2048.0)));

    // A check whose file bytes did not fit their word: no wrapped figure,
    // the used bytes from the details still whole.
    w->Stats.Words[1] = 0xFFFFFFFFu;
    // Writes the controls again from the changed statistics without fetching, so the altered word
    // reaches the pages.
    FillInfoPages(w);
    EXPECT_EQ(Text(w, "IFAT_BIF_VAL"), "--");
    EXPECT_EQ(Text(w, "ICLST_DATABYTES"), "--");
    // Widened before the multiplication, since 8388608 sectors of 512 bytes already pass 32 bits.
    EXPECT_EQ(Text(w, "ICLST_TOTALBYTES"), N(uint64_t(w->Details.Fat.UsedSects) * 512));
}

TEST(InfoFigures, ByteCountsPastTheirWordComeFromTheUnitsInSixtyFourBits) {
    // Word is a 32-bit byte count, Units and UnitBytes the way to work it out again. The word
    // stands while the product fits 32 bits: in the first case 300 * 512 is 153600, yet 123456 is
    // shown, and in the third 5 * 4096 leaves the 0 alone. Past that the product is shown, as
    // 9000000 * 512 = 4608000000 for a word of 0.
    const struct {
        uint32_t Word;
        uint64_t Units;
        uint32_t UnitBytes;
        uint64_t Shown;     // ~0 for "--"
    } cases[] = {
        {123456, 300, 512, 123456},
        {0, 0, 512, 0},
        {0, 5, 4096, 0},                                // a word of 0 that is the figure
        {0xFFFFFFFFu, 10000000, 512, 5120000000ull},    // saturated, sectors given
        {0, 9000000, 512, 4608000000ull},               // HPFS: 0 past 0x800000 sectors
        {0xFFFFFFFFu, 2000000, 4096, 8192000000ull},    // NTFS clusters
        {0xFFFFFFFFu, 0, 0, ~0ull},                     // no unit: unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Word);
        // A saturated word with no units has nothing to be worked out from, so the dashes are
        // expected and not 4294967295.
        EXPECT_EQ(StatisticsBytes(c.Word, c.Units, c.UnitBytes), c.Shown == ~0ull ? QStringLiteral("--") : GroupedNumber(c.Shown));
    }
}

}  // namespace
