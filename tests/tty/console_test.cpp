// The console: line and key input from a scripted source, the answer keys,
// numbers, the encoding and the error report.
#include <locale.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/core/kvlib.h"
#include "engine/messages/messages.h"
#include "tests/tty/console_fixture.h"

namespace {

using namespace std::string_literals;
using Console = ConsoleFixture;

// Feeds scripted key bytes to the console and compares the results with what reached the screen
// and the log. Each row of the line table runs as a test of its own; the other tests call the
// console functions directly. The two memory streams keep growing during a test, so exact
// comparisons come before the next call that prints, and later checks search for a part of the
// text. Installing a new key script also lifts the end-of-input state left by one that ran out.
struct LINE_CASE {
    const char* Name;
    std::string Keys;
    uint16_t Capacity;
    bool Raw;
    int Result;
    std::string Text;
    std::string Screen;         // what the screen got from this read
    std::string Log;            // what the log got
    int NextResult;             // a second ReadLine on what is left
    std::string NextText;
};

// Capacity counts the terminator: with 4 the buffer holds "abc", the 'd' that finds it full ends
// the read and is lost, and the next read gets "ef". Some literals are split because a hex escape
// would swallow following letters such as a and b as further digits. The s suffix keeps the zero
// byte in ControlKeysInsertNothing, where a plain literal would be cut short.
const LINE_CASE LINE_CASES[] = {
    {"Enter", "abc\r", 80, false, 1, "abc", "abc\n", "abc\n", 0, ""},
    {"EscAfterText", "abc\x1b", 80, false, 0, "abc", "abc", "abc\n", 0, ""},
    {"EscThenLetterStays", "ab\x1bx\r", 80, false, 0, "ab", "ab", "ab\n", 1, "x"},
    {"CrLfIsOneEnter", "ab\r\ncd\r", 80, false, 1, "ab", "ab\n", "ab\n", 1, "cd"},
    {"LfAloneIsEnter", "ab\n\n", 80, false, 1, "ab", "ab\n", "ab\n", 1, ""},
    {"FullBufferEndsWithoutStoring", "abcdef\r", 4, false, 1, "abc", "abc", "abc\n", 1, "ef"},
    {"BackspaceOnFullBufferEnds", "abc\x7fz\r", 4, false, 1, "abc", "abc", "abc\n", 1, "z"},
    {"BackspaceAtStartIgnored", "\x7f\x08" "ab\x7f" "c\r", 80, false, 1, "ac", "ab\b \bc\n", "ac\n", 0, ""},
    {"FunctionKeysInsertNothing", "a\x1b[11~b\x1bOPc\x1b[A\r", 80, false, 1, "abc", "abc\n", "abc\n", 0, ""},
    {"LinuxConsoleF1", "a\x1b[[Ab\r", 80, false, 1, "ab", "ab\n", "ab\n", 0, ""},
    {"TabAsBlank", "a\tb\r", 80, false, 1, "a b", "a b\n", "a b\n", 0, ""},
    {"RawKeepsTabAndNoLineFeed", "a\tb\r", 80, true, 1, "a\tb", "a\tb", "a\tb\n", 0, ""},
    {"ControlKeysInsertNothing", "a\x01\x00" "b\r"s, 80, false, 1, "ab", "ab\n", "ab\n", 0, ""},
    {"EndOfInput", "ab", 80, false, 0, "ab", "ab", "ab\n", 0, ""},
    {"CtrlC", "ab\x03" "cd\r", 80, false, 0, "ab", "ab", "ab\n", 1, "cd"},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LINE_CASE; failures then show the row's name.
void PrintTo(const LINE_CASE& c, std::ostream* os) { *os << c.Name; }

class LineCases : public Console, public ::testing::WithParamInterface<LINE_CASE> {};

TEST_P(LineCases, ReadLine) {
    const LINE_CASE& c = GetParam();
    Keys(c.Keys);
    WithLog();
    char buffer[80];
    // Leaves no zero byte in the buffer, so the end that std::string finds below is a terminator
    // written by the read itself.
    memset(buffer, 'x', sizeof buffer);
    int result = c.Raw ? ReadLineRaw(buffer, c.Capacity) : ReadLine(buffer, c.Capacity);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(std::string(buffer), c.Text);
    // Must come before the second ReadLine, which echoes into the same streams. A read ended by
    // Esc puts no line feed on the screen but does put one in the log: "abc" against "abc\n".
    EXPECT_EQ(screen.Text(), c.Screen);
    EXPECT_EQ(log.Text(), c.Log);
    EXPECT_EQ(kvTestUserBreak(), RC_OK) << "a break is taken by the read that saw it";
    char next[80];
    EXPECT_EQ(ReadLine(next, sizeof next), c.NextResult);
    EXPECT_EQ(std::string(next), c.NextText) << "nothing of the first answer is left over";
}

INSTANTIATE_TEST_SUITE_P(Console, LineCases, ::testing::ValuesIn(LINE_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// The end of input is sticky: once a read has met it, keys appended to the same source are no
// longer delivered. That keeps a question from being asked forever, as CheckYesNoAnswer gives 0
// for "x" here.
TEST_F(Console, EndOfInputStaysSeen) {
    Keys("a");
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_FALSE(ConsoleInputEnded());
    EXPECT_EQ(ReadKey(), KEY_END);
    EXPECT_TRUE(ConsoleInputEnded());
    static_cast<SCRIPT_KEY_SOURCE*>(ConsoleKeySource())->Append("b\r");
    char buffer[80];
    for (int i = 0; i < 3; i++) EXPECT_EQ(ReadLine(buffer, sizeof buffer), 0);
    EXPECT_EQ(ReadKey(), KEY_END);
    WaitForKey();   // returns at once
    EXPECT_EQ(CheckYesNoAnswer(strcpy(buffer, "x")), 0);
}

TEST_F(Console, KeyDecoding) {
    struct KEY_CASE {
        std::string Bytes;
        std::vector<int> Keys;
    };
    // A sequence that breaks off comes back key by key: ESC O CR gives KEY_ESC, 'O', KEY_ENTER.
    // KEY_END closes each list so that leftover bytes fail the comparison.
    const KEY_CASE cases[] = {
        {"\x1b[11~", {KEY_NO_CHAR, KEY_END}},
        {"\x1bOP", {KEY_NO_CHAR, KEY_END}},
        {"\x1b[1;5A", {KEY_NO_CHAR, KEY_END}},
        {"\x1b", {KEY_ESC, KEY_END}},
        {"\x1b\x1b", {KEY_ESC, KEY_ESC, KEY_END}},
        {"\x1bO\r", {KEY_ESC, 'O', KEY_ENTER, KEY_END}},
        {"\x1b[\r", {KEY_ESC, '[', KEY_ENTER, KEY_END}},
        {"\r\n\n\r", {KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_END}},
        {"\x7f\x08\t", {KEY_BACKSPACE, KEY_BACKSPACE, KEY_TAB, KEY_END}},
        {"\x03", {KEY_BREAK, KEY_END}},
    };
    for (const KEY_CASE& c : cases) {
        Keys(c.Bytes);
        std::vector<int> got;
        for (size_t i = 0; i < c.Keys.size(); i++) got.push_back(ReadKey());
        EXPECT_EQ(got, c.Keys) << "bytes of length " << c.Bytes.size();
        while (kvTestUserBreak() != RC_OK) {}
    }
}

// The five bytes of the escape sequence count as one key. If just the ESC were taken, the ReadKey
// at the end would give '[' and not 'y'.
TEST_F(Console, WaitForKeyTakesOneWholeKey) {
    Keys("\x1b[11~y");
    WithLog();
    WaitForKey();
    EXPECT_EQ(screen.Text(), "\nPress Any Key to Continue\n");
    EXPECT_EQ(log.Text(), "\nPress Any Key to Continue\n");
    EXPECT_EQ(ReadKey(), 'y');
}

// The answer slots outlast a call: LoadAnswerKeys overwrites the slots its message has tags for
// and keeps the rest, so the order of the loads below matters.
TEST_F(Console, HotKeysAndAnswerTags) {
    EXPECT_EQ(HotKeyOf(1186), 'X');
    EXPECT_STREQ(MenuTextUntagged(1186), "X - Exit Corvale");
    EXPECT_EQ(HotKeyOf(0), 0);

    LoadAnswerKeys(1031);   // (&1I/&2N/&3T)
    LoadAnswerKeys(1253);   // (&1L/&2R/&3C): slots 4 and 5 untouched
    EXPECT_EQ(AnswerKey(1), 'L');
    EXPECT_EQ(AnswerKey(2), 'R');
    EXPECT_EQ(AnswerKey(3), 'C');
    EXPECT_EQ(AnswerKey(4), 0);
    LoadAnswerKeys(1179);   // '&C' goes into slot 1
    EXPECT_EQ(AnswerKey(1), 'C');
    EXPECT_EQ(AnswerKey(2), 'R');
    EXPECT_STREQ(StripAnswerTags(1351), "Invalid answer - Enter 'Y' for Yes or 'N' for No: ");

    LoadAnswerKeys(1351);
    EXPECT_TRUE(AnswerIs("yes", 1));
    EXPECT_TRUE(AnswerIs("Nope", 2));
    EXPECT_FALSE(AnswerIs("", 1));
    EXPECT_FALSE(AnswerIs(" y", 1));
    // Slot 4 holds 0 and an empty string begins with 0, so comparing first characters alone would
    // call this a match.
    EXPECT_FALSE(AnswerIs("", 4)) << "an empty answer never matches an empty slot";
}

// The result is 1 for Yes, 2 for No and 0 for giving up. A usable answer is judged without output;
// any other brings the prompt and a new read.
TEST_F(Console, CheckYesNoAnswer) {
    char answer[ANSWER_CAPACITY];
    EXPECT_EQ(CheckYesNoAnswer(strcpy(answer, "yes")), 1);
    EXPECT_EQ(CheckYesNoAnswer(strcpy(answer, "No")), 2);
    EXPECT_EQ(screen.Text(), "");

    Keys("\x1b[11~n\r");
    EXPECT_EQ(CheckYesNoAnswer(strcpy(answer, "x")), 2);
    EXPECT_EQ(screen.Text(), "\nInvalid answer - Enter 'Y' for Yes or 'N' for No: n\n");

    Keys("maybe\x1b");
    EXPECT_EQ(CheckYesNoAnswer(strcpy(answer, "x")), 0) << "Esc gives up";
}

// The return value tells whether an answer was taken. The flag is 1 after an empty answer with 2
// as second argument, but also after 'y' with 0, so it cannot be read as Yes or No without knowing
// that argument.
TEST_F(Console, AskYesNoDefaultNo) {
    uint8_t flags = 0;
    Keys("\r");
    EXPECT_EQ(AskYesNoDefaultNo(&flags, 2), 1);
    EXPECT_EQ(flags, 1) << "empty means No";
    EXPECT_EQ(screen.Text(), "N\n");
    flags = 0;
    Keys("q\ry\r");
    EXPECT_EQ(AskYesNoDefaultNo(&flags, 0), 1);
    EXPECT_EQ(flags, 1);
    flags = 0;
    Keys("\x1b");
    EXPECT_EQ(AskYesNoDefaultNo(&flags, 0), 0);
    EXPECT_EQ(flags, 0);
}

TEST_F(Console, Numbers) {
    struct THOUSANDS {
        const char* In;
        const char* Out;
    };
    for (const THOUSANDS& t : {THOUSANDS{"1234567", "1,234,567"}, {"999", "999"}, {"1234.5", "1,234.5"},
                               {"12", "12"}, {"100000", "100,000"}, {"1000", "1,000"}, {"", ""},
                               {".5", ".5"}, {"4294967295", "4,294,967,295"}})
        EXPECT_STREQ(FormatThousands(t.In), t.Out) << t.In;
    // 71 digits take (71 - 1) / 3 = 23 commas, 94 characters in all. The 74 digits below would
    // need 24 commas and 98 characters, so a length of 94 again shows the cut.
    std::string longest(71, '9');
    EXPECT_EQ(strlen(FormatThousands(longest.c_str())), 71u + 23u);
    EXPECT_EQ(strlen(FormatThousands((longest + "999").c_str())), 71u + 23u) << "cut at 71";

    struct UNSIGNED {
        const char* In;
        bool Ok;
        uint32_t Value;
    };
    // Failure stores 0xFFFFFFFF, which "4294967295" also yields as a valid number, so the return
    // value has to be checked. A line feed ends the number, yet the text behind it still counts:
    // "12\n34" passes as 12, "12\nx" fails.
    for (const UNSIGNED& u : {UNSIGNED{"1,024", true, 1024}, {"1.5", false, 0xFFFFFFFFu},
                              {"", false, 0xFFFFFFFFu}, {"12\n", true, 12}, {"12\n34", true, 12},
                              {"12\nx", false, 0xFFFFFFFFu}, {" 1", false, 0xFFFFFFFFu},
                              {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", false, 0xFFFFFFFFu},
                              {"99999999999999999999", false, 0xFFFFFFFFu}, {"0", true, 0}}) {
        uint32_t v = 7;
        EXPECT_EQ(ParseUnsigned(u.In, &v), u.Ok) << u.In;
        EXPECT_EQ(v, u.Value) << u.In;
    }
    struct DECIMAL {
        const char* In;
        bool Ok;
        double Value;
    };
    // A minus sign is refused, so the -1 stored on failure cannot be mistaken for a parsed number.
    // A second point ends the number: "1.2.3" gives 1.2.
    for (const DECIMAL& d : {DECIMAL{"2.5", true, 2.5}, {"-1", false, -1.0}, {"1,024.5", true, 1024.5},
                             {"1.2.3", true, 1.2}, {".", false, -1.0}, {"", false, -1.0},
                             {"7\n", true, 7.0}}) {
        double v = 3;
        EXPECT_EQ(ParseDecimal(d.In, &v), d.Ok) << d.In;
        EXPECT_DOUBLE_EQ(v, d.Value) << d.In;
    }
    char small[4];
    CopyBounded(small, "abcdef", sizeof small);
    EXPECT_STREQ(small, "abc");
    CopyBounded(small, nullptr, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST_F(Console, EncodingOnOutputAndInput) {
    EXPECT_EQ(EncodingFromName("UTF-8"), TERM_UTF8);
    EXPECT_EQ(EncodingFromName("utf8"), TERM_UTF8);
    EXPECT_EQ(EncodingFromName("ISO-8859-1"), TERM_LATIN1);
    EXPECT_EQ(EncodingFromName("ANSI_X3.4-1968"), TERM_OEM);
    EXPECT_EQ(EncodingFromName(nullptr), TERM_OEM);
    struct LOCALE_CASE {
        const char* Lang;
        int Encoding;
    };
    // LC_ALL and LC_CTYPE take precedence over LANG, so a value inherited from the environment
    // would hide the one set in the loop.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    for (const LOCALE_CASE& l : {LOCALE_CASE{"C.UTF-8", TERM_UTF8}, {"C", TERM_OEM},
                                 {"xx_NOWHERE.UTF-8@euro", TERM_UTF8}, {"xx_NOWHERE.ISO-8859-1", TERM_LATIN1},
                                 {"xx_NOWHERE", TERM_OEM}}) {
        setenv("LANG", l.Lang, 1);
        EXPECT_EQ(EncodingFromLocale(), l.Encoding) << l.Lang;
    }
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C") << "the program's own locale is left alone";

    SetConsoleEncoding(TERM_UTF8);
    WithLog();
    PrintAndLog("Name \x8e\n");     // 850: A with diaeresis
    EXPECT_EQ(screen.Text(), "Name \xc3\x84\n");
    EXPECT_EQ(log.Text(), "Name \xc3\x84\n") << "the log gets what the screen got";

    // The first two bytes become the single byte 0x84. The euro sign and the broken lead byte
    // leave one '_' between them, and the '(' that breaks the sequence survives as a key of its
    // own.
    Keys("\xc3\xa4" "\xe2\x82\xac" "\xc3(\r");   // a with diaeresis, euro sign, broken sequence
    char buffer[80];
    EXPECT_EQ(ReadLine(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), "\x84_(") << "typed text comes back in 850";
    EXPECT_NE(screen.Text().find("\xc3\xa4_(\n"), std::string::npos) << "the echo is UTF-8";

    SetConsoleEncoding(TERM_LATIN1);
    EXPECT_EQ(OemToTerminal("\x8e\x84"), "\xc4\xe4");
    Keys("\xe4\r");
    EXPECT_EQ(ReadLine(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), "\x84");

    SetConsoleEncoding(TERM_OEM);
    EXPECT_EQ(OemToTerminal("\x8e"), "\x8e");
}

TEST_F(Console, ErrorReportReachesTheLogTwice) {
    Keys("k");
    WithLog();
    DisplayError(1609, ERROR_KIND_NUMBERS, nullptr, 5, 9);
    const std::string report = "\n\n  ERROR #1609: Lost cluster(s), Clusters 5 - 9\n\n";
    const std::string wait = "\nPress Any Key to Continue\n";
    EXPECT_EQ(screen.Text(), report + wait);
    EXPECT_EQ(log.Text(), report + report + wait);
    // Taking the last key does not yet count as the end; a read that finds nothing does. This
    // check therefore has to precede the ReadKey below.
    EXPECT_TRUE(ConsoleInputEnded() == false);
    EXPECT_EQ(ReadKey(), KEY_END) << "the key wait took the one key";

    // With an empty script the key wait in the following reports meets the end of input and
    // returns without a key.
    Keys("");
    DisplayError(1609);     // kind 0 leaves the conversions alone
    EXPECT_NE(screen.Text().find("ERROR #1609: Lost cluster(s), Clusters %lu - %lu\n"), std::string::npos);
    DisplayError(10005);
    EXPECT_NE(screen.Text().find("ERROR #10005: \n"), std::string::npos);
}

TEST_F(Console, DiscardBreak) {
    EXPECT_FALSE(ConsoleDiscardBreak());
    kvBreakHandler(SIGINT);
    EXPECT_TRUE(UserBreakPending());
    EXPECT_TRUE(UserBreakPending()) << "looking does not clear it";
    // Tells whether a break was pending and clears it, so the kvTestUserBreak after it finds none.
    EXPECT_TRUE(ConsoleDiscardBreak());
    EXPECT_EQ(kvTestUserBreak(), RC_OK);
}

}  // namespace

namespace {

// Every message the console and the callback show is in CORVALOT's table.
TEST(ConsoleMessages, AreInTheProgramTable) {
    for (uint32_t n : {561u, 666u, 668u, 669u, 672u, 673u, 870u, 884u, 1156u, 1183u, 1184u, 1185u,
                       1262u, 1263u, 1268u, 1349u, 1351u}) {
        ASSERT_LT(n, ProgramMessageCount());
        EXPECT_STRNE(ProgramMessage(n), "") << n;
    }
}

}  // namespace
