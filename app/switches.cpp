/*
 * Turns the command line into a Switches value and shows nothing itself. The loop takes each
 * argument in turn, storing its value and often its typed text in a group: for a run, for the
 * report or for the sender. Once all are read, the groups are compared, so the order in which
 * switches are typed does not matter to these checks. What is wrong is left as text in unknown,
 * conflicting, reportOnly or sendOnly for the caller to refuse. The time parser writes its results
 * once everything has passed.
 */
#include "app/switches.h"
#include <shellapi.h>
#include <cwchar>
#include <memory>

namespace {

// Frees what CommandLineToArgvW allocated.
struct ArgvDeleter {
    // One LocalFree is enough: the pointer array and the strings it points to are a single block.
    void operator()(LPWSTR* p) const { ::LocalFree(p); }
};

bool SameText(const std::wstring& a, const wchar_t* b)
{
    // -1 has b measured up to its terminator; TRUE ignores case, so /AUTO and /auto are one
    // switch.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// "name=value" split at the first '='; false when there is none.
bool SplitValue(const std::wstring& body, const wchar_t* name, std::wstring& value)
{
    const size_t eq = body.find(L'=');
    if (eq == std::wstring::npos || !SameText(body.substr(0, eq), name))
        return false;
    // A value may hold further equals signs or be empty: board=A=1 gives A=1, and board= gives an
    // empty value and true. Callers that need some text test for it themselves.
    value = body.substr(eq + 1);
    return true;
}

// A whole number of seconds from 1 to one day; false for anything else.
bool ParseSeconds(const std::wstring& text, DWORD& seconds)
{
    // Five characters hold the largest value, 86400, and keep v at 99999 or below, so the sum
    // cannot overflow. Leading zeros count towards the length: 00060 is 60 seconds, 000060 is
    // refused.
    if (text.empty() || text.size() > 5)
        return false;
    DWORD v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        v = v * 10 + static_cast<DWORD>(c - L'0');
    }
    if (v == 0 || v > 86400)
        return false;
    seconds = v;
    return true;
}

// n digits at text[at]; false when any is not a digit.
bool DigitsAt(const std::wstring& text, size_t at, size_t n, WORD& value)
{
    // On failure value may hold the digits read so far, so it is meaningful after true alone. Four
    // digits reach 9999, well inside a WORD.
    if (at + n > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        value = static_cast<WORD>(value * 10 + (text[i] - L'0'));
    }
    return true;
}

} // namespace

bool ParseLocalTime(const std::wstring& text, SYSTEMTIME& time, bool& dateOnly)
{
    SYSTEMTIME t{};
    // The length picks the form: 10 for 2026-12-17, 16 with T22:00 added, 19 with T22:00:30. It
    // also keeps the fixed positions read below inside the text.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19)
        return false;
    if (!DigitsAt(text, 0, 4, t.wYear) || text[4] != L'-' || !DigitsAt(text, 5, 2, t.wMonth) || text[7] != L'-' ||
        !DigitsAt(text, 8, 2, t.wDay))
        return false;
    if (text.size() > 10 && (text[10] != L'T' || !DigitsAt(text, 11, 2, t.wHour) || text[13] != L':' ||
                             !DigitsAt(text, 14, 2, t.wMinute) || t.wHour > 23 || t.wMinute > 59))
        return false;
    if (text.size() == 19 && (text[16] != L':' || !DigitsAt(text, 17, 2, t.wSecond) || t.wSecond > 59))
        return false;
    static const WORD kDays[12] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    // The month is tested before it indexes kDays, where 0 or 13 would read outside the table.
    // February has 29 days there, so common years need the last test: 2028-02-29 passes,
    // 2027-02-29 does not. FILETIME counts from 1601, hence the lowest year.
    if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > kDays[t.wMonth - 1] ||
        (t.wMonth == 2 && t.wDay == 29 && !leap))
        return false;
    time = t;
    dateOnly = text.size() == 10;
    return true;
}

Switches ParseSwitches(const wchar_t* commandLine)
{
    Switches s;
    if (!commandLine || !*commandLine)
        return s;
    int argc = 0;
    std::unique_ptr<LPWSTR, ArgvDeleter> argv(::CommandLineToArgvW(commandLine, &argc));
    if (!argv)
        return s;
    std::wstring stationArg, others, reportArg, reportOnly, timeoutArg, sendArg, sendOnly;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv.get()[i];
        // Words that begin with neither / nor - are passed over, not reported as unknown.
        if (arg.empty() || (arg[0] != L'/' && arg[0] != L'-'))
            continue;
        const std::wstring body = arg.substr(1);
        std::wstring value;
        bool dateOnly = false;
        // The tests run in turn, and one that fails on its value falls on through the chain:
        // /calltimeout=0, /from=yesterday and /pin= all end as unknown. A repeated switch keeps
        // its last value, except /journal, which adds one each time.
        if (body == L"?" || SameText(body, L"help")) {
            s.help = true;
        } else if (SameText(body, L"auto")) {
            s.unattended = true;
            others += L" " + arg;
        } else if (SameText(body, L"station")) {
            s.station = true;
            stationArg = arg;
        } else if (SplitValue(body, L"board", value)) {
            s.hasBoard = true;
            s.boardId = value;
            others += L" " + arg;
        } else if (SplitValue(body, L"calltimeout", value) && ParseSeconds(value, s.callTimeoutSeconds)) {
            s.hasCallTimeout = true;
            // Kept out of others because /station accepts a time limit; the report and the sender
            // refuse it below.
            timeoutArg = L" " + arg;
        } else if (SplitValue(body, L"report", value) && !value.empty()) {
            s.report = true;
            s.reportPath = value;
            reportArg = arg;
        } else if (SplitValue(body, L"from", value) && ParseLocalTime(value, s.from, dateOnly)) {
            // dateOnly is dropped here: a date alone already means its midnight, the time fields
            // being 0.
            s.hasFrom = true;
            reportOnly += L" " + arg;
        } else if (SplitValue(body, L"to", value) && ParseLocalTime(value, s.to, s.toIsDate)) {
            s.hasTo = true;
            reportOnly += L" " + arg;
        } else if (SplitValue(body, L"journal", value) && !value.empty()) {
            s.journals.push_back(value);
            reportOnly += L" " + arg;
        } else if (SameText(body, L"send")) {
            s.send = true;
            sendArg = arg;
        } else if (SplitValue(body, L"outbox", value) && !value.empty()) {
            s.outboxPath = value;
            sendOnly += L" " + arg;
        } else if (SameText(body, L"history")) {
            s.history = true;
            sendOnly += L" " + arg;
        } else if (SameText(body, L"pin")) {
            s.pin = true;
            others += L" " + arg;
        } else if (SplitValue(body, L"pin", value) && !value.empty()) {
            s.pin = true;
            s.pinPath = value;
            others += L" " + arg;
        } else if (s.unknown.empty()) {
            // Later unknown switches are not kept, so the text names the first one typed.
            s.unknown = arg;
        }
    }
    // The station window runs board after board: a switch for one run has no place there.
    if (s.station && !others.empty())
        s.conflicting = stationArg + others;
    // The report reads the journal and nothing else: no run, no window, no set.
    if (s.report && (s.station || !others.empty() || s.hasCallTimeout))
        s.conflicting = reportArg + (s.station ? L" " + stationArg : L"") + others + timeoutArg;
    // Each entry was added with a space before it, and substr(1) drops the leading one:
    // /from=2026-12-17 without /report leaves just that text here.
    if (!s.report && !reportOnly.empty())
        s.reportOnly = reportOnly.substr(1);
    // The sender delivers what waits and nothing else.
    if (s.send && (s.station || s.report || !others.empty() || s.hasCallTimeout || !reportOnly.empty()))
        s.conflicting = sendArg + (s.station ? L" " + stationArg : L"") + (s.report ? L" " + reportArg : L"") + others +
                        timeoutArg + reportOnly;
    // /outbox and /history do not start the sender by themselves, so without /send they are handed
    // back for refusal.
    if (!s.send && !sendOnly.empty())
        s.sendOnly = sendOnly.substr(1);
    return s;
}

const wchar_t* SwitchesHelpText()
{
    // The text repeats by hand what is decided elsewhere: the limit in ParseSeconds, the codes in
    // exitcode.h and their order in DecideExitCode. A change to one of these needs its line here
    // changed too.
    return L"Smpl_Kelvane [/auto] [/board=TEXT] [/calltimeout=SECONDS] [/pin[=PATH]]\n"
           L"Smpl_Kelvane /station [/calltimeout=SECONDS]\n"
           L"Smpl_Kelvane /report=PATH [/from=WHEN] [/to=WHEN] [/journal=PATH]...\n"
           L"Smpl_Kelvane /send [/outbox=PATH] [/history]\n"
           L"\n"
           L"/auto\tRuns the restore at once, without a click, and ends by itself;\n"
           L"\tno message box waits for a person. A run journal is always kept.\n"
           L"/board=TEXT\tRecords TEXT (a board's serial number) in the run's journal line.\n"
           L"/calltimeout=SECONDS\tWith /auto or /station: a device call that has not\n"
           L"\treturned after SECONDS (1 to 86400; with /auto 300 if not given) ends the run.\n"
           L"/station\tThe station window: board after board, each serial scanned,\n"
           L"\tthe verdict large, the day's counts. A run journal is always kept.\n"
           L"/pin\tWrites images.sha256: the approved library, usbubp.ini and images.\n"
           L"/pin=PATH\tWrites it to PATH instead, for review.\n"
           L"/report=PATH\tWrites the shift report (one HTML file) from the run journal.\n"
           L"/from=WHEN, /to=WHEN\tIts range, local time: 2026-12-17 or 2026-12-17T22:00\n"
           L"\t(a date alone in /to takes in that whole day; default: today until now).\n"
           L"/journal=PATH\tReads this journal instead of usbubp.ini's (may be repeated).\n"
           L"/send\tDelivers the records waiting on this PC to the journal and the\n"
           L"\tfactory's database ([DATABASE] in usbubp.ini), then ends.\n"
           L"/outbox=PATH\tWith /send: that outbox instead (a replaced PC's copy).\n"
           L"/history\tWith /send: also the journal's rows the database lacks.\n"
           L"/?\tShows this list.\n"
           L"\n"
           L"Exit codes:\n"
           L"0\tverified (without /auto also: ended before any run began)\n"
           L"1\tverify mismatch\n"
           L"2\tdevice never opened\n"
           L"3\ta transfer failed (with /station: the window could not start)\n"
           L"4\timage files or configuration not usable (also an empty image,\n"
           L"\tor one changed during the run)\n"
           L"5\tcancelled (with /auto: the window was asked to close)\n"
           L"6\trun journal not writable (with /auto); with /report: not readable\n"
           L"7\tdevice library missing, unloadable or incomplete\n"
           L"8\tunknown switch, switches that cannot be combined, or a second\n"
           L"\tstation window on this PC\n"
           L"9\ta file is not the approved one (images.sha256)\n"
           L"10\tthe report file cannot be written (/report)\n"
           L"11\trecords still wait, or another sender has the outbox (/send)\n"
           L"When several apply: 8, then 9 at start-up, 6, 7, 4, then the run's own;\n"
           L"with /report: 8, then 6, then 10; with /send: 8, then 4, then 11.";
}
