// The command line of unattended runs, parsed as the system splits it.
#include <gtest/gtest.h>
#include "app/reportcommand.h"
#include "app/switches.h"

namespace {

struct SwitchCase {
    const wchar_t* line;
    // Expected flags; hasBoard is apart from the board's text because /board= names a board with
    // an empty id.
    bool help, unattended, hasBoard;
    const wchar_t* board;
    DWORD timeout;
    // The first switch not understood, as typed; empty when there is none.
    const wchar_t* unknown;
    // Defaulted and last, so only the rows about /pin spell them out.
    bool pin = false;
    const wchar_t* pinPath = L"";
};

std::ostream& operator<<(std::ostream& os, const SwitchCase& c)
{
    // Narrows the line for the test's output; a character outside ASCII becomes a question mark
    // rather than a wrong byte.
    for (const wchar_t* p = c.line; *p; ++p)
        os << static_cast<char>(*p < 128 ? *p : '?');
    return os;
}

class SwitchParsing : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchParsing, ParsesAsAScriptMeansIt)
{
    const SwitchCase& c = GetParam();
    // The whole command line goes in, program name included, as the first row with nothing but
    // that name shows.
    const Switches s = ParseSwitches(c.line);
    EXPECT_EQ(s.help, c.help);
    EXPECT_EQ(s.unattended, c.unattended);
    EXPECT_EQ(s.hasBoard, c.hasBoard);
    EXPECT_EQ(s.boardId, c.board);
    EXPECT_EQ(s.callTimeoutSeconds, c.timeout);
    EXPECT_EQ(s.unknown, c.unknown);
    EXPECT_EQ(s.pin, c.pin);
    EXPECT_EQ(s.pinPath, c.pinPath);
}

// Switches start with a slash or a dash and ignore case, and quotes may enclose the whole argument
// or just its value. Of two /board= the last wins, but of two unknown switches the first is kept:
// /fast /auto /slow reports /fast and still sets auto. A bad timeout leaves 300 in force and is
// reported as unknown. Names must match whole, so /autox is not /auto, and an argument without a
// slash or dash, such as an image's path, is passed over. /help does not stop the parse: /HELP
// /bogus gives both.
const SwitchCase kCases[] = {
    // line                                              help   auto   board  id            timeout unknown
    { L"Smpl_Kelvane.exe",                               false, false, false, L"",          300, L"" },
    { L"\"C:\\a b\\Smpl_Kelvane.exe\"",                  false, false, false, L"",          300, L"" },
    { L"x.exe /auto",                                    false, true,  false, L"",          300, L"" },
    { L"x.exe -AUTO",                                    false, true,  false, L"",          300, L"" },
    { L"x.exe   /Auto\t/auto  ",                         false, true,  false, L"",          300, L"" },
    { L"x.exe /board=SN42 /auto",                        false, true,  true,  L"SN42",      300, L"" },
    { L"x.exe \"/board=SN 42\"",                         false, false, true,  L"SN 42",     300, L"" },
    { L"x.exe /board=\"SN 42\"",                         false, false, true,  L"SN 42",     300, L"" },
    { L"x.exe /board=",                                  false, false, true,  L"",          300, L"" },
    { L"x.exe /board=A=B",                               false, false, true,  L"A=B",       300, L"" },
    { L"x.exe /board=first /board=second",               false, false, true,  L"second",    300, L"" },
    { L"x.exe /calltimeout=5",                           false, false, false, L"",          5,   L"" },
    { L"x.exe /calltimeout=0",                           false, false, false, L"",          300, L"/calltimeout=0" },
    { L"x.exe /calltimeout=abc",                         false, false, false, L"",          300, L"/calltimeout=abc" },
    { L"x.exe /?",                                       true,  false, false, L"",          300, L"" },
    { L"x.exe -? /auto",                                 true,  true,  false, L"",          300, L"" },
    { L"x.exe /HELP /bogus",                             true,  false, false, L"",          300, L"/bogus" },
    { L"x.exe C:\\images\\disk.fsf /auto",               false, true,  false, L"",          300, L"" },
    { L"x.exe \"C:\\my images\\disk.fsf\"",              false, false, false, L"",          300, L"" },
    { L"x.exe /fast /auto /slow",                        false, true,  false, L"",          300, L"/fast" },
    { L"x.exe /autox",                                   false, false, false, L"",          300, L"/autox" },
    { L"x.exe /",                                        false, false, false, L"",          300, L"/" },
    { L"x.exe - /auto",                                  false, true,  false, L"",          300, L"-" },
    { L"x.exe /pin",                                     false, false, false, L"",          300, L"",   true },
    { L"x.exe -PIN /auto",                               false, true,  false, L"",          300, L"",   true },
    { L"x.exe \"/pin=C:\\review\\new set.sha256\"",       false, false, false, L"",          300, L"",   true,
      L"C:\\review\\new set.sha256" },
    { L"x.exe /pin=",                                    false, false, false, L"",          300, L"/pin=" },
    { L"x.exe /pinned",                                  false, false, false, L"",          300, L"/pinned" },
};

// No name generator is given, so cases are numbered from 0 and the printed line tells which one
// failed.
INSTANTIATE_TEST_SUITE_P(, SwitchParsing, testing::ValuesIn(kCases));

// The station window takes /calltimeout= and nothing else of a single run's.
struct StationCase {
    const wchar_t* line;
    bool station;
    // Whether a timeout was typed at all; the value alone cannot tell, because it is 300 by
    // default.
    bool hasTimeout;
    // The clash as it is reported: /station first, then the switches it cannot go with, each as
    // typed but without quotes.
    const wchar_t* conflicting;
};

TEST(StationSwitches, CombineOnlyWithACallTimeout)
{
    // The station switch leads even when typed later: /board=SN1 -Station gives "-Station
    // /board=SN1". The last row has no /station, so /auto and /board= do not clash.
    const StationCase cases[] = {
        { L"x.exe /station", true, false, L"" },
        { L"x.exe -STATION /calltimeout=30", true, true, L"" },
        { L"x.exe /station /auto", true, false, L"/station /auto" },
        { L"x.exe /board=SN1 -Station", true, false, L"-Station /board=SN1" },
        { L"x.exe /auto /station \"/board=SN 1\"", true, false, L"/station /auto /board=SN 1" },
        { L"x.exe /auto /board=SN1", false, false, L"" },
    };
    for (const StationCase& c : cases) {
        const Switches s = ParseSwitches(c.line);
        // One test walks all rows, so the command line is added to the message; EXPECT lets the
        // later rows run after a failure.
        EXPECT_EQ(s.station, c.station) << testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(s.hasCallTimeout, c.hasTimeout) << testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(s.conflicting, c.conflicting) << testing::PrintToString(std::wstring(c.line));
    }
}

} // namespace

namespace {

// /report takes /from=, /to= and /journal= and nothing else; those three
// are nothing without it; a malformed one is an unknown switch.
TEST(ReportSwitches, CombineOnlyWithTheirOwn)
{
    struct Case {
        const wchar_t* line;
        bool report;
        const wchar_t* path;
        // Only the number of /journal= paths is checked, not their text or order.
        size_t journals;
        const wchar_t* unknown;
        const wchar_t* conflicting;
        // Switches that need /report, given without it; kept apart from conflicting, which lists
        // what cannot go with a /report that is there.
        const wchar_t* reportOnly;
    };
    // A /report without a path leaves report false and becomes the unknown switch, while a bad
    // /from or /to leaves report true and is reported itself. Month 13, 30 February, day-first
    // order and hour 24 are all refused. Repeated /journal= adds up, giving 2 in the second row,
    // unlike /board= where the last wins. /report leads a clash even when /station was typed
    // first. Without /report the values are still parsed: the /from and /journal row counts 1
    // journal and lists both switches in reportOnly.
    const Case cases[] = {
        { L"x.exe /report=r.html", true, L"r.html", 0, L"", L"", L"" },
        { L"x.exe -REPORT=r.html /From=2026-12-17 /to=2026-12-18T06:00 /journal=a.csv \"/journal=b c.csv\"", true,
          L"r.html", 2, L"", L"", L"" },
        { L"x.exe /report=", false, L"", 0, L"/report=", L"", L"" },
        { L"x.exe /report", false, L"", 0, L"/report", L"", L"" },
        { L"x.exe /report=r.html /from=2026-13-01", true, L"r.html", 0, L"/from=2026-13-01", L"", L"" },
        { L"x.exe /report=r.html /to=2026-02-30", true, L"r.html", 0, L"/to=2026-02-30", L"", L"" },
        { L"x.exe /report=r.html /from=17.12.2026", true, L"r.html", 0, L"/from=17.12.2026", L"", L"" },
        { L"x.exe /report=r.html /to=2026-12-17T24:00", true, L"r.html", 0, L"/to=2026-12-17T24:00", L"", L"" },
        { L"x.exe /report=r.html /journal=", true, L"r.html", 0, L"/journal=", L"", L"" },
        { L"x.exe /report=r.html /auto /board=SN1", true, L"r.html", 0, L"", L"/report=r.html /auto /board=SN1", L"" },
        { L"x.exe /station /report=r.html", true, L"r.html", 0, L"", L"/report=r.html /station", L"" },
        { L"x.exe /report=r.html /calltimeout=5", true, L"r.html", 0, L"", L"/report=r.html /calltimeout=5", L"" },
        { L"x.exe /report=r.html /pin", true, L"r.html", 0, L"", L"/report=r.html /pin", L"" },
        { L"x.exe /from=2026-12-17 /journal=a.csv", false, L"", 1, L"", L"", L"/from=2026-12-17 /journal=a.csv" },
        { L"x.exe /auto /to=2026-12-17", false, L"", 0, L"", L"", L"/to=2026-12-17" },
    };
    for (const Case& c : cases) {
        const Switches s = ParseSwitches(c.line);
        const std::string line = testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(s.report, c.report) << line;
        EXPECT_EQ(s.reportPath, c.path) << line;
        EXPECT_EQ(s.journals.size(), c.journals) << line;
        EXPECT_EQ(s.unknown, c.unknown) << line;
        EXPECT_EQ(s.conflicting, c.conflicting) << line;
        EXPECT_EQ(s.reportOnly, c.reportOnly) << line;
    }
}

// /send takes /outbox= and /history and nothing else; those two are nothing without it.
TEST(SendSwitches, CombineOnlyWithTheirOwn)
{
    struct Case {
        const wchar_t* line;
        bool send;
        const wchar_t* outbox;
        bool history;
        const wchar_t* conflicting;
        // Switches that need /send, given without it.
        const wchar_t* sendOnly;
    };
    // A /from beside /send is a clash and appears in conflicting after /send. In the last row
    // /send is absent, yet the outbox path and history are still filled in, so a caller has to
    // look at sendOnly before using them. The quoted path keeps its space and loses its quotes.
    const Case cases[] = {
        { L"x.exe /send", true, L"", false, L"", L"" },
        { L"x.exe -SEND \"/outbox=D:\\old pc\\outbox\" /history", true, L"D:\\old pc\\outbox", true, L"", L"" },
        { L"x.exe /send /auto", true, L"", false, L"/send /auto", L"" },
        { L"x.exe /send /station", true, L"", false, L"/send /station", L"" },
        { L"x.exe /send /report=r.html", true, L"", false, L"/send /report=r.html", L"" },
        { L"x.exe /send /from=2026-12-17", true, L"", false, L"/send /from=2026-12-17", L"" },
        { L"x.exe /outbox=o /history", false, L"o", true, L"", L"/outbox=o /history" },
    };
    for (const Case& c : cases) {
        const Switches s = ParseSwitches(c.line);
        const std::string line = testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(s.send, c.send) << line;
        EXPECT_EQ(s.outboxPath, c.outbox) << line;
        EXPECT_EQ(s.history, c.history) << line;
        EXPECT_EQ(s.conflicting, c.conflicting) << line;
        EXPECT_EQ(s.sendOnly, c.sendOnly) << line;
    }
}

TEST(ReportSwitches, LocalTimesAsWritten)
{
    struct Case {
        const wchar_t* text;
        // dateOnly tells a bare date from one with a time of 00:00; ReportRange needs the
        // difference for /to.
        bool ok, dateOnly;
        WORD year, month, day, hour, minute, second;
    };
    // Seconds may be left out but minutes may not, the T is required, and month and day take two
    // digits. Days are checked against the calendar: 29 February passes in 2028, a leap year, and
    // fails in 2027. The year 1600 is refused; FILETIME counts from 1601.
    const Case cases[] = {
        { L"2026-12-17", true, true, 2026, 12, 17, 0, 0, 0 },
        { L"2026-12-17T22:00", true, false, 2026, 12, 17, 22, 0, 0 },
        { L"2028-02-29T23:59:59", true, false, 2028, 2, 29, 23, 59, 59 },
        { L"2027-02-29", false, false, 0, 0, 0, 0, 0, 0 },
        { L"2026-04-31", false, false, 0, 0, 0, 0, 0, 0 },
        { L"2026-12-17 22:00", false, false, 0, 0, 0, 0, 0, 0 },
        { L"2026-12-17T22", false, false, 0, 0, 0, 0, 0, 0 },
        { L"2026-12-17T22:60", false, false, 0, 0, 0, 0, 0, 0 },
        { L"2026-1-17", false, false, 0, 0, 0, 0, 0, 0 },
        { L"1600-12-17", false, false, 0, 0, 0, 0, 0, 0 },
        { L"", false, false, 0, 0, 0, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SYSTEMTIME t{};
        bool dateOnly = false;
        const std::string text = testing::PrintToString(std::wstring(c.text));
        // ASSERT ends the whole test here, because the fields below mean nothing when the parse
        // itself went wrong.
        ASSERT_EQ(ParseLocalTime(c.text, t, dateOnly), c.ok) << text;
        // A refused text says nothing about what is left in t, so its fields are not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(dateOnly, c.dateOnly) << text;
        EXPECT_EQ(t.wYear, c.year) << text;
        EXPECT_EQ(t.wMonth, c.month) << text;
        EXPECT_EQ(t.wDay, c.day) << text;
        EXPECT_EQ(t.wHour, c.hour) << text;
        EXPECT_EQ(t.wMinute, c.minute) << text;
        EXPECT_EQ(t.wSecond, c.second) << text;
    }
}

// The range the switches name: a date alone in /to takes in its whole day,
// /to before /from is refused, and without them it is today until now.
TEST(ReportSwitches, RangeInUtc)
{
    // Both are in FILETIME units of 100 nanoseconds: 3600 seconds times 10,000,000 make the hour.
    // A fixed now keeps the results independent of the day the test runs.
    const ULONGLONG hour = 36000000000ull, now = 134100000000000000ull;   // December 2025
    struct Case {
        const wchar_t* line;
        bool ok;
        // Only the length is compared, since the UTC ends themselves depend on the time zone of
        // the machine.
        ULONGLONG length;   // to - from, when ok
    };
    // A bare /to reaches the end of its day, so the same date twice gives 24 hours, on a day
    // without a clock change. Equal times give an empty range, which is accepted. The row with
    // /to=2026-12-16 is the subtle one: that day ends at the very midnight where /from=2026-12-17
    // begins, so comparing the computed ends alone would see a length of 0 and let it pass, yet it
    // must be refused.
    const Case cases[] = {
        { L"x.exe /report=r /from=2026-12-17 /to=2026-12-17", true, 24 * hour },
        { L"x.exe /report=r /from=2026-12-17T22:00 /to=2026-12-18T06:00", true, 8 * hour },
        { L"x.exe /report=r /from=2026-12-17T22:00 /to=2026-12-17T22:00", true, 0 },
        { L"x.exe /report=r /from=2026-12-17 /to=2026-12-16T23:59", false, 0 },
        { L"x.exe /report=r /from=2026-12-17 /to=2026-12-16", false, 0 },   // days the wrong way round
        { L"x.exe /report=r /from=2026-12-17", false, 0 },   // /to is now, a year before
    };
    for (const Case& c : cases) {
        ShiftRange range;
        const std::string line = testing::PrintToString(std::wstring(c.line));
        // Stops at a wrong answer, since the range would have no meaning to compare.
        ASSERT_EQ(ReportRange(ParseSwitches(c.line), now, range), c.ok) << line;
        if (c.ok) {
            EXPECT_EQ(range.to - range.from, c.length) << line;
        }
    }
    ShiftRange today;
    // With neither /from nor /to the end is exactly the now that was passed in.
    ASSERT_TRUE(ReportRange(ParseSwitches(L"x.exe /report=r"), now, today));
    EXPECT_EQ(today.to, now);
    // The extra hour allows for a local day of 25 hours when the clocks go back. The subtraction
    // is unsigned, so a start later than now would wrap to a huge number and fail here too.
    EXPECT_LE(now - today.from, 24 * hour + hour) << "from the last local midnight";
}

} // namespace
