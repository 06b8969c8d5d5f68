// The path each file-system call of the journal, and of the station's journal
// follower, receives, recorded through the calls' seam. On Windows a path of
// MAX_PATH - 12 characters or more works only in the \\?\ form (the manifest
// does not opt in to long paths); Wine takes any, so the form itself is
// checked. The share and the drive are folders of the test's own behind the
// seam, so every call really happens and each step runs as it would there.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include "config_station.h"
#include "journal/journal.h"
#include "journal/journalindex.h"
#include "journal/longpath.h"
#include "journal_support.h"

using namespace journaltest;

namespace {

struct Call {
    std::string fn;
    std::wstring path;
};

std::vector<Call> g_calls;
std::vector<std::pair<std::wstring, std::wstring>> g_places;   // a share or drive -> the folder standing in

// Where a call really goes: the share or drive replaced by its folder, in the
// same form.
std::wstring Real(const std::wstring& path)
{
    std::wstring p = path;
    const bool longForm = p.compare(0, 4, L"\\\\?\\") == 0;
    if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        p = L"\\\\" + p.substr(8);
    else if (longForm)
        p = p.substr(4);
    for (const auto& place : g_places)
        if (p.compare(0, place.first.size(), place.first) == 0) {
            p = place.second + p.substr(place.first.size());
            break;
        }
    return longForm ? L"\\\\?\\" + p : p;
}

// Notes the path a call receives, then makes the call where it really goes.
template <typename R, typename... Args>
R Record(const char* fn, R(WINAPI* call)(LPCWSTR, Args...), LPCWSTR path, Args... args)
{
    g_calls.push_back({ fn, path });
    return call(Real(path).c_str(), args...);
}

HANDLE WINAPI RecordCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                               DWORD flags, HANDLE templ)
{
    return Record("CreateFileW", ::CreateFileW, path, access, share, sa, disposition, flags, templ);
}
BOOL WINAPI RecordCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES sa)
{
    return Record("CreateDirectoryW", ::CreateDirectoryW, path, sa);
}
DWORD WINAPI RecordGetFileAttributes(LPCWSTR path)
{
    return Record("GetFileAttributesW", ::GetFileAttributesW, path);
}
HANDLE WINAPI RecordFindFirstFile(LPCWSTR path, LPWIN32_FIND_DATAW found)
{
    return Record("FindFirstFileW", ::FindFirstFileW, path, found);
}
BOOL WINAPI RecordDeleteFile(LPCWSTR path)
{
    return Record("DeleteFileW", ::DeleteFileW, path);
}

const longpath::Calls kRecording = { RecordCreateFile, RecordCreateDirectory, RecordGetFileAttributes,
                                     RecordFindFirstFile, RecordDeleteFile };

bool StartsWith(const std::wstring& s, const std::wstring& head)
{
    return s.compare(0, head.size(), head) == 0;
}

// Folders added to base until the path is exactly `length` characters.
std::wstring Deep(std::wstring base, size_t length)
{
    while (base.size() + 32 < length)
        base += L"\\a folder of the line's share";
    base += L'\\';
    base.append(length - base.size(), L'x');
    return base;
}

enum class Kind { Deep, Share, Root };

struct Place {
    const char* name;
    Kind kind;
};

std::ostream& operator<<(std::ostream& os, const Place& p) { return os << p.name; }

// What a call of a step must receive at least once: a file of the folder
// ("" the folder itself), in the form the place gives it.
struct Expected {
    const char* step;
    const char* fn;
    std::wstring file;
    bool root;   // the drive's root alone, or all other places alone
};

class JournalLongPaths : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override { longpath::SetCallsForTests(&kRecording); }
    void TearDown() override
    {
        longpath::SetCallsForTests(nullptr);
        g_calls.clear();
        g_places.clear();
    }
};

TEST_P(JournalLongPaths, EveryCallGetsTheFormItsPathNeeds)
{
    TempStation station;
    station.Add(L"share\\");
    station.Add(L"E\\");
    std::wstring folder, formed;   // as configured, and as the calls must receive it
    switch (GetParam().kind) {
    case Kind::Deep:
        folder = Deep(station.Folder() + L"logs", 300);
        formed = L"\\\\?\\" + folder + L"\\";
        break;
    case Kind::Share:
        folder = Deep(L"\\\\server\\share\\logs", 300);
        formed = L"\\\\?\\UNC\\" + folder.substr(2) + L"\\";
        g_places.push_back({ L"\\\\server\\share", station.Folder() + L"share" });
        break;
    case Kind::Root:
        folder = L"E:\\";
        formed = folder;
        g_places.push_back({ L"E:", station.Folder() + L"E" });
        break;
    }
    ASSERT_EQ(folder.size(), GetParam().kind == Kind::Root ? 3u : 300u);

    RunRecord run, killed;
    FillBeginning(run, 31, 1);
    FillBeginning(killed, 31, 2);
    run.station = killed.station = L"ST";
    Journal journal(folder);
    const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
        { "probe", [&] { return !journal.Probe(L"ST").Failed(); } },
        { "append", [&] { return !AppendSample(journal, 31, 0).Failed(); } },
        { "run", [&] { return !journal.BeginRun(run).Failed() && !journal.EndRun(run).Failed(); } },
        { "killed run", [&] { return !Journal(folder).BeginRun(killed).Failed(); } },
        { "claim", [&] { return Journal(folder).ClaimInterrupted(L"ST").appended == 1; } },
        { "follower", [&] {
             JournalFollower follower(journal.FilePath(), L"ST");
             return follower.Update() && follower.Runs().size() == 2;
         } },
    };
    std::vector<std::pair<std::string, Call>> seen;
    for (const auto& step : steps) {
        g_calls.clear();
        EXPECT_TRUE(step.second()) << step.first;
        for (const Call& c : g_calls)
            seen.push_back({ step.first, c });
    }

    const std::wstring marker = L"ST_" + run.runId + L".run", killedMarker = L"ST_" + killed.runId + L".run";
    const Expected table[] = {
        { "probe", "CreateDirectoryW", L"", false },
        { "probe", "GetFileAttributesW", L"", true },
        { "probe", "CreateFileW", L"runs.csv", false },
        { "probe", "CreateFileW", L"runs.csv", true },
        { "append", "CreateDirectoryW", L"", false },
        { "append", "GetFileAttributesW", L"", false },   // the folder already exists
        { "append", "GetFileAttributesW", L"", true },
        { "append", "CreateFileW", L"runs.csv", false },
        { "append", "CreateFileW", L"runs.csv", true },
        { "run", "CreateFileW", marker, false },
        { "run", "CreateFileW", marker, true },
        { "killed run", "CreateFileW", killedMarker, false },
        { "killed run", "CreateFileW", killedMarker, true },
        { "claim", "FindFirstFileW", L"ST_*.run", false },
        { "claim", "FindFirstFileW", L"ST_*.run", true },
        { "claim", "CreateFileW", killedMarker, false },
        { "claim", "CreateFileW", killedMarker, true },
        { "follower", "CreateFileW", L"runs.csv", false },
        { "follower", "CreateFileW", L"runs.csv", true },
    };
    const bool root = GetParam().kind == Kind::Root;
    for (const Expected& e : table) {
        if (e.root != root)
            continue;
        // The folder itself without its separator, but for a root.
        const std::wstring path = e.file.empty() && !root ? formed.substr(0, formed.size() - 1) : formed + e.file;
        bool found = false;
        for (const auto& s : seen)
            found = found || (s.first == e.step && s.second.fn == e.fn && s.second.path == path);
        EXPECT_TRUE(found) << e.step << ": " << e.fn << " never received " << testing::PrintToString(path);
    }
    // And whatever else a step called: every long path in the long form, the
    // share's as a share; a root is never made.
    for (const auto& s : seen) {
        const std::wstring& p = s.second.path;
        const std::string where = s.first + ": " + s.second.fn + " " + testing::PrintToString(p);
        if (p.size() >= MAX_PATH - 12) {
            EXPECT_TRUE(StartsWith(p, L"\\\\?\\")) << where;
        }
        if (GetParam().kind == Kind::Share) {
            EXPECT_TRUE(StartsWith(p, L"\\\\?\\UNC\\server\\share\\") || StartsWith(p, L"\\\\server\\share\\")) << where;
        }
        if (root) {
            EXPECT_NE(s.second.fn, "CreateDirectoryW") << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalLongPaths,
                         ::testing::Values(Place{ "DeepFolder", Kind::Deep }, Place{ "Share", Kind::Share },
                                           Place{ "DriveRoot", Kind::Root }),
                         [](const ::testing::TestParamInfo<Place>& p) { return std::string(p.param.name); });

// The form itself: short paths as given, long ones made full first.
TEST(JournalLongForm, OfAPath)
{
    const std::wstring deep = Deep(L"C:\\logs", 300);
    const std::wstring share = Deep(L"\\\\server\\share", 300);
    const std::pair<std::wstring, std::wstring> cases[] = {
        { L"C:\\logs\\runs.csv", L"C:\\logs\\runs.csv" },
        { L"\\\\server\\share\\runs.csv", L"\\\\server\\share\\runs.csv" },
        { L"E:\\", L"E:\\" },
        { deep, L"\\\\?\\" + deep },
        { share, L"\\\\?\\UNC\\" + share.substr(2) },
        { L"\\\\?\\" + deep, L"\\\\?\\" + deep },
        { L"//server/share/" + share.substr(15), L"\\\\?\\UNC\\" + share.substr(2) },   // slashes made backslashes
        { deep + L"\\sub\\..\\runs.csv", L"\\\\?\\" + deep + L"\\runs.csv" },        // which \\?\ does not resolve
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongForm(c.first), c.second) << testing::PrintToString(c.first);
}

}  // namespace
