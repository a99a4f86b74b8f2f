// CORVALOT's switch check, its log and error-code files, and the end of a
// run: the engine stopped, the stop error or the reboot notice.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/kvlib.h"
#include "engine/prefs/preferences.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/tty/console_fixture.h"
#include "tty/startup.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so existence
// has to be checked separately with access() or stat().
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The codes of the error reports on the screen, in order.
std::string ErrorsShown(const std::string& screen) {
    std::string codes;
    std::regex report("ERROR #([0-9]+)");
    // The iterators keep pointing into screen and report, so both must stay alive and unchanged
    // during the loop. Group 1 is the number alone; two reports give, for example, "955 956".
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), report); it != std::sregex_iterator(); ++it)
        codes += (codes.empty() ? "" : " ") + (*it)[1].str();
    return codes;
}

class Startup : public ConsoleFixture {
protected:
    fixtures::TempDir dir;

    void SetUp() override {
        ConsoleFixture::SetUp();
        // The switches leave their results in globals such as g_RebootAllowed, so each test starts
        // and ends with them reset.
        ResetStartupState();
        Keys("");
    }
    void TearDown() override {
        ResetStartupState();
        ConsoleFixture::TearDown();
    }
    RC Parse(std::vector<std::string> args) {
        // The program name goes in before any pointer is taken: a later insert could move the
        // strings and leave argv dangling. The count passed on does not include the closing null
        // pointer.
        args.insert(args.begin(), "corvalot");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ParseCommandLine(int(args.size()), argv.data());
    }
    std::string P(const std::string& name) { return dir.file(name); }
};

TEST_F(Startup, SwitchCheckResultsAndReports) {
    WriteFile(P("norun"), "");
    // A link to a name that does not exist. An existence test that followed it would report
    // nothing there, and an open for writing that followed it would create the target, which the
    // loop below checks for.
    ASSERT_EQ(symlink(P("nowhere").c_str(), P("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(P("dir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    // The check goes on past a failed switch, reports each one in order and returns the last
    // failure: XYZ then /ABC shows 955 and 956 and returns the code of the second. /IIS, before or
    // after, turns a failed switch into RC_OK but keeps its report; it does not override a no-run
    // file that was found.
    struct CASE {
        std::vector<std::string> args;
        RC result;
        std::string shown;
        uint8_t rebootAllowed;
    } cases[] = {
        {{}, RC_OK, "", 1},
        {{"/XYZ"}, RC_UNKNOWN_PARAMETER, "956", 1},
        {{"XYZ"}, RC_INVALID_PARAMETER, "955", 1},
        {{"XYZ", "/ABC"}, RC_UNKNOWN_PARAMETER, "955 956", 1},
        {{"/ABC", "XYZ"}, RC_INVALID_PARAMETER, "956 955", 1},
        {{"/IIS", "/XYZ"}, RC_OK, "956", 1},
        {{"/XYZ", "-iis"}, RC_OK, "956", 1},
        {{"/nrb"}, RC_OK, "", 0},
        {{"-NrB", "/PAM", "/MUP", "/IPE", "/IEB", "/NBS", "/SCO"}, RC_OK, "", 0},
        {{"/NRBX"}, RC_UNKNOWN_PARAMETER, "956", 1},
        {{"/PAM=4096"}, RC_UNKNOWN_PARAMETER, "956", 1},
        {{"/PAM", "4096"}, RC_INVALID_PARAMETER, "955", 1},
        {{"/DBG"}, RC_UNKNOWN_PARAMETER, "956", 1},
        {{"/LOG"}, RC_UNKNOWN_PARAMETER, "956", 1},
        {{"/NRF=" + P("norun")}, RC_NO_RUN_FILE, "959", 1},
        {{"/NRF=" + P("missing")}, RC_OK, "", 1},
        {{"/NRF=" + P("dangling")}, RC_NO_RUN_FILE, "959", 1},
        {{"/NRF=" + P("fifo")}, RC_NO_RUN_FILE, "959", 1},   // tested without opening it
        {{"/NRF=" + P("norun"), "/IIS"}, RC_NO_RUN_FILE, "959", 1},
        // Once the no-run file is found, nothing after it lets the run go on.
        {{"/NRF=" + P("norun"), "/XYZ", "/IIS"}, RC_NO_RUN_FILE, "959 956", 1},
        {{"/NRF=" + P("norun"), "/XYZ"}, RC_UNKNOWN_PARAMETER, "959 956", 1},
        {{"/LOG=" + P("dir")}, RC_LOG_FILE, "957", 1},
        {{"/LOG="}, RC_LOG_FILE, "957", 1},
        // Regular in name only: a write fails, or is a command to the kernel.
        {{"/LOG=/proc/version"}, RC_LOG_FILE, "957", 1},
        {{"/LOG=/proc/self/comm"}, RC_LOG_FILE, "957", 1},
        {{"/ERR=" + P("dir")}, RC_ERROR_FILE, "966", 1},
        {{"/ERR=" + P("dangling")}, RC_ERROR_FILE, "966", 1},
        // A failed switch is returned before the files are opened.
        {{"/XYZ", "/LOG=" + P("dir")}, RC_UNKNOWN_PARAMETER, "956", 1},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        // Without this the rows with /NRB would leave g_RebootAllowed at 0 for the rows after
        // them.
        ResetStartupState();
        size_t before = screen.Text().size();
        EXPECT_EQ(Parse(c.args), c.result) << line;
        EXPECT_EQ(ErrorsShown(screen.Text().substr(before)), c.shown) << line;
        EXPECT_EQ(g_RebootAllowed, c.rebootAllowed) << line;
        EXPECT_TRUE(access(P("nowhere").c_str(), F_OK) != 0) << line << ": a link was followed";
        EXPECT_FALSE(ConsoleLogOpen()) << line;
    }
}

TEST_F(Startup, LogIsAppendedPrivateAndGetsEverythingPrinted) {
    std::string log = P("run.log");
    EXPECT_EQ(Parse({"-log=" + log}), RC_OK);
    ASSERT_TRUE(ConsoleLogOpen());
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PrintAndLog("first run\n");
    EXPECT_EQ(ReadFile(log), "first run\n") << "flushed after every write";
    CloseLogFile();
    EXPECT_FALSE(ConsoleLogOpen());

    EXPECT_EQ(Parse({"/LOG=" + log}), RC_OK);
    PrintAndLog("second run\n");
    CloseLogFile();
    EXPECT_EQ(ReadFile(log), "first run\nsecond run\n");
}

TEST_F(Startup, LogRefusedThroughALinkAndForAFifo) {
    // This text must survive: a log opened through the link would add to it or empty it.
    WriteFile(P("target"), "keep");
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    EXPECT_EQ(Parse({"/LOG=" + P("link")}), RC_LOG_FILE);
    EXPECT_EQ(ReadFile(P("target")), "keep");
    EXPECT_EQ(Parse({"/LOG=" + P("fifo")}), RC_LOG_FILE) << "refused without waiting for a reader";
    EXPECT_FALSE(ConsoleLogOpen());
}

// A log write that fails later (the device is full) is told once on the
// screen; nothing more goes to the log, and the run goes on.
TEST_F(Startup, LogWriteThatFailsLaterIsToldOnce) {
    // /dev/full can be opened, but data written to it fails with "no space left", so the failure
    // comes at the write and not when the log is attached.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    ConsoleAttachLog(full);
    const std::string told = "Could not write to the log file. Nothing more is logged.";
    auto times = [&] {
        const std::string text = screen.Text();
        size_t n = 0;
        for (size_t at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) n++;
        return n;
    };
    PrintAndLog("first line\n");
    EXPECT_EQ(times(), 1u);
    PrintAndLog("second line\n");
    DisplayError(RC_SAME_VALUE);
    EXPECT_EQ(times(), 1u);
    EXPECT_NE(screen.Text().find("second line\n\n\n  ERROR #952"), std::string::npos) << screen.Text();
    // After the failure the stream is still attached. ConsoleDetachLog hands it back and the test
    // closes it.
    EXPECT_EQ(ConsoleDetachLog(), full);
    fclose(full);

    // A new log starts afresh.
    WithLog();
    PrintAndLog("logged\n");
    EXPECT_EQ(log.Text(), "logged\n");
    EXPECT_EQ(times(), 1u);
}

TEST_F(Startup, ErrorFileHoldsTheSwitchFailureOrIsRemoved) {
    std::string err = P("err");
    WriteFile(err, "old\n");
    EXPECT_EQ(Parse({"/ERR=" + err}), RC_OK);
    EXPECT_EQ(ReadFile(err), "") << "made afresh and left empty during the run";
    // With RC_OK the file is removed; with a failure it stays and holds the code as a line of
    // text, as the next case shows with 956.
    EXPECT_EQ(FinishErrorFile(RC_OK), RC_OK);
    EXPECT_NE(access(err.c_str(), F_OK), 0);

    ResetStartupState();
    EXPECT_EQ(Parse({"/ERR=" + err, "/XYZ"}), RC_UNKNOWN_PARAMETER);
    EXPECT_EQ(FinishErrorFile(RC_UNKNOWN_PARAMETER), RC_UNKNOWN_PARAMETER);
    EXPECT_EQ(ReadFile(err), "956\n");

    // A file that became something else during the run is not removed.
    ResetStartupState();
    EXPECT_EQ(Parse({"-Err=" + err}), RC_OK);
    // The path now names a directory. RC_OK leaves it in place without a report; a failing code
    // cannot be written there, so RC_ERROR_FILE replaces the code passed in and 966 is shown.
    unlink(err.c_str());
    ASSERT_EQ(mkdir(err.c_str(), 0700), 0);
    EXPECT_EQ(FinishErrorFile(RC_OK), RC_OK);
    EXPECT_EQ(FinishErrorFile(RC_NO_RUN_FILE), RC_ERROR_FILE);
    struct stat st;
    EXPECT_TRUE(stat(err.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(ErrorsShown(screen.Text()), "956 966");

    // Without the switch nothing is written.
    ResetStartupState();
    EXPECT_EQ(FinishErrorFile(RC_UNKNOWN_PARAMETER), RC_UNKNOWN_PARAMETER);
}

TEST(ExitStatus, ZeroOnlyForSuccess) {
    EXPECT_EQ(ExitStatus(RC_OK), 0);
    // Unix keeps the low 8 bits of an exit status, so 256 and 512 passed on unchanged would both
    // look like success.
    for (RC code : {RC(1), RC(RC_REBOOT), RC(256), RC(512), RC(RC_UNKNOWN_PARAMETER), RC(RC_NO_RUN_FILE)})
        EXPECT_NE(ExitStatus(code), 0) << code;
}

// The end of a run on an opened engine whose tables changed (reboot needed).
class EndOfRun : public Startup {
protected:
    PREFERENCES prefs;
    std::string image;

    void SetUp() override {
        Startup::SetUp();
        image = dir.file("disk.img");
        // 63 + 160587 = 160650 sectors, ten cylinders of 16065, so the partition ends on a
        // cylinder boundary halfway through the disk.
        drivefix::MakeDisk(image, 20, "start=63, size=160587, type=6, bootable\n");
        ASSERT_EQ(drivefix::OpenEngine({image}), 0u);
        g_Prefs = &prefs;
        // Set by hand, since the test itself changes no table; it is what sends EndRun down the
        // reboot path.
        g_LibFlags |= LF_REBOOT_NEEDED;
    }
    void TearDown() override {
        g_Prefs = nullptr;
        Startup::TearDown();
    }
};

TEST_F(EndOfRun, RebootNotAllowedShowsTheReasonAndFails) {
    std::string log = P("run.log");
    ASSERT_EQ(Parse({"/NRB", "/LOG=" + log}), RC_OK);
    // The run itself succeeded, but the restart it needs is forbidden by /NRB, so RC_REBOOT
    // replaces the RC_OK passed in.
    EXPECT_EQ(EndRun(RC_OK), RC_REBOOT);
    EXPECT_EQ(ErrorsShown(screen.Text()), "33");
    EXPECT_FALSE(ConsoleLogOpen());
    EXPECT_EQ(ErrorsShown(ReadFile(log)), "33 33") << "the stop error reaches the log, twice like every report";
}

// The restart is asked for and the process ends. The notice that the user
// must restart by hand is shown and logged only when the request fails.
TEST_F(EndOfRun, RebootAsksForTheRestartAndEndsTheProcess) {
    struct {
        const char* what;
        uint32_t deviceError;
        bool told;
    } cases[] = {{"the request is made", 0, false}, {"the reboot device cannot be opened", ERROR_ACCESS_DENIED, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One log for each row: /LOG= appends, so in a shared file the text of the first row would
        // be found again in the second.
        std::string log = P(std::string("run-") + (c.told ? "failed" : "made") + ".log");
        ResetStartupState();
        ASSERT_EQ(Parse({"/LOG=" + log}), RC_OK);
        Keys("H\nk\nR\n");
        // Set before EXPECT_EXIT, whose child process inherits it; 0 means no failure.
        plat::FailRebootDevice(c.deviceError);
        // EndRun ends the process, so it runs in a child. What it adds to the child's screen is
        // lost to the test, which reads the log file on disk instead. The pattern is matched
        // against stderr: "^$" expects nothing there.
        if (c.told)
            EXPECT_EXIT((void)EndRun(RC_OK), ::testing::ExitedWithCode(0), "unable to reboot");
        else
            EXPECT_EXIT((void)EndRun(RC_OK), ::testing::ExitedWithCode(0), "^$");
        plat::FailRebootDevice(0);
        std::string text = ReadFile(log);
        EXPECT_NE(text.find("--- Reboot Machine ---"), std::string::npos);
        EXPECT_NE(text.find("Norton Disk Doctor and Norton AntiVirus Users"), std::string::npos) << "the help page";
        EXPECT_EQ(text.find("The program was unable to reboot") != std::string::npos, c.told);
    }
}

}  // namespace
