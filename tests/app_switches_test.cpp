// The command line of unattended runs, parsed as the system splits it.
#include <gtest/gtest.h>
#include "app/switches.h"

namespace {

struct SwitchCase {
    const wchar_t* line;
    bool help, unattended, hasBoard;
    const wchar_t* board;
    DWORD timeout;
    const wchar_t* unknown;
    bool pin = false;
    const wchar_t* pinPath = L"";
};

std::ostream& operator<<(std::ostream& os, const SwitchCase& c)
{
    for (const wchar_t* p = c.line; *p; ++p)
        os << static_cast<char>(*p < 128 ? *p : '?');
    return os;
}

class SwitchParsing : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchParsing, ParsesAsAScriptMeansIt)
{
    const SwitchCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(, SwitchParsing, testing::ValuesIn(kCases));

// The station window takes /calltimeout= and nothing else of a single run's.
struct StationCase {
    const wchar_t* line;
    bool station;
    bool hasTimeout;
    const wchar_t* conflicting;
};

TEST(StationSwitches, CombineOnlyWithACallTimeout)
{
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
        EXPECT_EQ(s.station, c.station) << testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(s.hasCallTimeout, c.hasTimeout) << testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(s.conflicting, c.conflicting) << testing::PrintToString(std::wstring(c.line));
    }
}

} // namespace
