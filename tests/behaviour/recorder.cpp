// The behaviour record: the real executable and the simulator driven through a
// table of cases, each written down as it can be seen from outside: the
// device's call log, the texts the operator reads (each control's in order,
// a text given twice in a row counted once), the dialogs and how they were
// answered, the journal's rows less what differs from run to run and machine
// to machine, and the exit code. tests/behaviour_record.sh compares a fresh
// record with tests/behaviour/expected.txt.
//   kv_recorder OUT [CASE...]      (cases: names, or the beginnings of names)
//
// Whatever a case waits on is an event of the product (a dialog, a journal
// row, a call the simulator holds with block_at), not a time, so the record is
// the same run after run; the one pause, after a second press, only leaves
// room for a worker that must not start.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>
#include "resources/resource.h"
#include "tests/journal_reader.h"
#include "tests/journal_support.h"
#include "tests/product_texts.h"
#include "tests/station.h"
#include "tests/station_window_kit.h"

using namespace station;
using namespace product_text;

namespace {

constexpr DWORD kWindowMs = 20000;
constexpr DWORD kRunMs = 60000;
constexpr DWORD kEndMs = 20000;

std::string Utf8(const std::wstring& w)
{
    if (w.empty())
        return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string Quoted(const std::string& s)
{
    std::string q = "\"";
    for (char c : s)
        q += c == '\n' ? std::string("\\n") : std::string(1, c);
    return q + "\"";
}

// The text hook (kv_texthook.dll, beside this program) and the file it appends to.
class TextHook {
public:
    TextHook()
    {
        wchar_t self[MAX_PATH * 2];
        std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2));
        path = path.substr(0, path.find_last_of(L'\\') + 1) + L"kv_texthook.dll";
        m_dll = ::LoadLibraryW(path.c_str());
        m_proc = m_dll ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(m_dll, "KvTextHook")))
                       : nullptr;
        if (!m_proc)
            std::fprintf(stderr, "recorder: %ls or its hook could not be loaded\n", path.c_str());
    }
    ~TextHook()
    {
        Unhook();
        if (m_dll)
            ::FreeLibrary(m_dll);
    }
    // Texts go to file, from processes started after this.
    void LogTo(const std::wstring& file) { ::SetEnvironmentVariableW(L"KV_TEXT_LOG", file.c_str()); }
    bool Hook(DWORD thread)
    {
        Unhook();
        m_hook = m_proc ? ::SetWindowsHookExW(WH_CALLWNDPROC, m_proc, m_dll, thread) : nullptr;
        if (!m_hook)
            std::fprintf(stderr, "recorder: hooking thread %lu failed, error %lu\n", thread, ::GetLastError());
        return m_hook != nullptr;
    }
    void Unhook()
    {
        if (m_hook)
            ::UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
    }

private:
    HMODULE m_dll = nullptr;
    HOOKPROC m_proc = nullptr;
    HHOOK m_hook = nullptr;
};

TextHook* g_hook = nullptr;

// One case's record, section by section.
struct Record {
    std::wstring folder;                  // the station's, written <station>
    std::string library;                  // the simulator's SHA-256, which its build decides
    std::vector<std::string> dialogs;
    std::vector<std::string> exits;
    std::vector<std::string> notes;       // what a case saw besides

    // What differs from run to run and build to build: the station's folder,
    // the library's fingerprint, durations, clock times.
    std::string Plain(const std::string& text) const
    {
        std::string s = text;
        auto hide = [&s](const std::string& what, const char* as) {
            for (size_t at; !what.empty() && (at = s.find(what)) != std::string::npos;)
                s.replace(at, what.size(), as);
        };
        hide(Utf8(folder), "<station>");
        hide(library, "<library>");
        hide(library.substr(0, 16), "<library>");   // the short form the boxes show
        static const std::regex duration("\\b(in|median) (\\d+ min )?\\d+ s\\b");
        static const std::regex clock("\\b\\d{1,2}:\\d{2}(:\\d{2})?\\b");
        static const std::regex date("\\b\\d{4}-\\d{2}-\\d{2}\\b");
        s = std::regex_replace(s, duration, "$1 <duration>");
        s = std::regex_replace(s, clock, "<time>");
        return std::regex_replace(s, date, "<date>");
    }
    std::string Plain(const std::wstring& text) const { return Plain(Utf8(text)); }
};

// The dialogs of a process as they come: each new one read (its caption once
// it has painted, its message, its buttons) and written down.
class Dialogs {
public:
    Dialogs(Record& rec, DWORD pid) : m_rec(rec), m_pid(pid) {}

    // The program's own windows are not dialogs: the main dialog and the station window.
    static bool IsMainWindow(HWND h)
    {
        return ::GetDlgItem(h, IDC_PROGRESS) != nullptr;
    }
    // The next dialog within ms, written down; null when none came.
    HWND Next(DWORD ms)
    {
        HWND found = nullptr;
        WaitFor([&] { return (found = NewOne()) != nullptr; }, ms);
        if (found)
            Write(found);
        else
            m_rec.dialogs.push_back("(none within " + std::to_string(ms / 1000) + " s)");
        return found;
    }
    // Any dialog that has come, written down; null when none.
    HWND Poll()
    {
        HWND found = NewOne();
        if (found)
            Write(found);
        return found;
    }
    void Answer(HWND dlg, const std::wstring& button)
    {
        std::string& line = m_rec.dialogs.back();
        line += PressButton(dlg, button) ? " -> " + Utf8(button) : " -> (no " + Utf8(button) + " button)";
        WaitFor([&] { return !::IsWindow(dlg); }, 5000);
    }

private:
    HWND NewOne()
    {
        for (HWND h : TopWindows(m_pid)) {
            bool seen = false;
            for (HWND s : m_seen)
                seen = seen || s == h;
            // Visible still after the check: the main window, as it is
            // destroyed, loses its controls once hidden, and would otherwise
            // pass for a new dialog.
            if (!seen && !IsMainWindow(h) && ::IsWindowVisible(h))
                return h;
        }
        return nullptr;
    }
    void Write(HWND h)
    {
        m_seen.push_back(h);
        // The outcome dialog's caption is set as it paints.
        WaitFor([&] { return !::IsWindow(h) || !::GetUpdateRect(h, nullptr, FALSE); }, 5000);
        std::string line = Quoted(m_rec.Plain(TextOf(h)));
        const std::wstring message = MessageBoxText(h);
        if (!message.empty())
            line += ": " + Quoted(m_rec.Plain(message));
        for (HWND c : Children(h))
            if (ClassOf(c) == L"Button" && ::IsWindowVisible(c))
                line += " [" + Utf8(TextOf(c)) + "]";
        m_rec.dialogs.push_back(line);
    }

    Record& m_rec;
    DWORD m_pid;
    std::vector<HWND> m_seen;
};

// The journal has n rows: the last run's record is written, its worker at its end.
bool JournalRows(const Station& st, size_t n, Record& rec, DWORD ms = kRunMs)
{
    const std::wstring journal = st.PathOf(L"logs\\runs.csv");
    const bool came = WaitFor([&] { return journal_test::ReadJournal(journal).records.size() >= n; }, ms);
    if (!came)
        rec.notes.push_back("no journal row " + std::to_string(n) + " within " + std::to_string(ms / 1000) + " s");
    return came;
}

// A launch of the product in a station, its UI thread hooked before it runs.
class Run {
public:
    Run(Station& st, Record& rec) : m_st(st), m_rec(rec) {}
    ~Run() { g_hook->Unhook(); }

    bool Start(const std::wstring& args = std::wstring(), int show = -1)
    {
        m_proc = m_st.Launch(std::wstring(), args, show, [](DWORD thread) { g_hook->Hook(thread); });
        if (m_proc)
            m_dialogs = std::make_unique<Dialogs>(m_rec, m_proc->Pid());
        return m_proc != nullptr;
    }
    // The main dialog; boxes before it are written down and answered OK.
    bool Main()
    {
        WaitFor([&] {
            if (HWND box = m_dialogs->Poll())
                m_dialogs->Answer(box, L"OK");
            m_main = FindWindowOf(m_proc->Pid(), kTitle);
            return m_main && Dialogs::IsMainWindow(m_main) && ::IsWindowVisible(m_main);
        }, kWindowMs);
        if (!m_main)
            m_rec.notes.push_back("no main dialog within " + std::to_string(kWindowMs / 1000) + " s");
        return m_main != nullptr;
    }
    // The button, handled by the time this returns.
    void Press() const
    {
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(::GetDlgItem(m_main, IDC_RESTORE), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &result);
    }
    // Esc goes to the focused button, which the dialog turns into its cancel.
    void Esc() const { ::PostMessageW(::GetDlgItem(m_main, IDC_RESTORE), WM_KEYDOWN, VK_ESCAPE, 0); }
    void Close() const { ::PostMessageW(m_main, WM_CLOSE, 0, 0); }
    HWND MainWindow() const { return m_main; }
    void Note(const std::string& text) const { m_rec.notes.push_back(text); }

    HWND Dialog(DWORD ms = kRunMs) { return m_dialogs->Next(ms); }
    void Answer(HWND dlg, const wchar_t* button) { if (dlg) m_dialogs->Answer(dlg, button); }
    void AnswerNext(const wchar_t* button, DWORD ms = kRunMs) { Answer(Dialog(ms), button); }

    bool Rows(size_t n, DWORD ms = kRunMs) const { return JournalRows(m_st, n, m_rec, ms); }
    // The call block_at holds has begun.
    bool Blocked(DWORD ms = kRunMs) const
    {
        const bool came = WaitFor([&] {
            for (const std::string& line : m_st.Device().ReadLogLines())
                if (line.find("BLOCKED") != std::string::npos)
                    return true;
            return false;
        }, ms);
        if (!came)
            m_rec.notes.push_back("no call blocked within " + std::to_string(ms / 1000) + " s");
        return came;
    }
    // Waits for the process to end, writing down the dialogs that come
    // meanwhile (a verdict that closes itself); then its exit code.
    void End(DWORD ms = kEndMs)
    {
        if (!m_proc)
            return;
        const bool ended = WaitFor([&] {
            m_dialogs->Poll();
            return !m_proc->Running();
        }, ms);
        m_rec.exits.push_back(ended ? std::to_string(m_proc->ExitCode())
                                    : "still running after " + std::to_string(ms / 1000) + " s");
        g_hook->Unhook();
    }

private:
    Station& m_st;
    Record& m_rec;
    std::unique_ptr<Process> m_proc;
    std::unique_ptr<Dialogs> m_dialogs;
    HWND m_main = nullptr;
};

// --- how a case is played -----------------------------------------------------

// A run to its verdict, Done pressed.
void ToTheVerdict(Run& r)
{
    if (!r.Start() || !r.Main())
        return;
    r.Press();
    r.AnswerNext(L"&Done");
    r.End();
}

// A run that ends early: the failure stays in the bar until the operator
// closes the window, which asks first.
void EndsEarly(Run& r)
{
    if (!r.Start() || !r.Main())
        return;
    r.Press();
    if (r.Rows(1)) {
        r.Close();
        r.AnswerNext(L"&Yes", kWindowMs);
    }
    r.End();
}

// ... and the button pressed again after it: nothing starts.
void PressedAgainAfterAnEarlyEnd(Run& r)
{
    if (!r.Start() || !r.Main())
        return;
    r.Press();
    if (r.Rows(1)) {
        r.Press();
        ::Sleep(1500);   // room for a worker's first calls, should one start
        r.Close();
        r.AnswerNext(L"&Yes", kWindowMs);
    }
    r.End();
}

// Esc, or the window's close, while the device holds a call that never
// returns; the question answered Yes.
template <void (Run::*Ask)() const>
void CancelledWhileACallIsHeld(Run& r)
{
    if (!r.Start() || !r.Main())
        return;
    r.Press();
    if (r.Blocked()) {
        (r.*Ask)();
        r.AnswerNext(L"&Yes", kWindowMs);
    }
    r.End();
}

// The main window closed from its system menu while the verdict is up.
void MainClosedUnderTheVerdict(Run& r)
{
    if (!r.Start() || !r.Main())
        return;
    r.Press();
    if (r.Dialog())
        ::PostMessageW(r.MainWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
    r.End();
}

// Minimised before the press; the verdict comes over it.
void MinimisedRun(Run& r)
{
    if (!r.Start() || !r.Main())
        return;
    // Asked again each second until it holds: a window of another process,
    // which may be slow to answer under load.
    ULONGLONG asked = 0;
    if (!WaitFor([&] {
            if (::IsIconic(r.MainWindow()))
                return true;
            if (::GetTickCount64() - asked >= 1000) {
                ::ShowWindow(r.MainWindow(), SW_MINIMIZE);
                asked = ::GetTickCount64();
            }
            return false;
        }, kWindowMs)) {
        r.Note("the main dialog did not minimise");
        return;
    }
    r.Press();
    r.AnswerNext(L"&Done");
    r.End();
}

// A line's script starting it: nobody answers anything.
void Unattended(Run& r)
{
    if (r.Start(L"/auto /board=SN-A1"))
        r.End(kRunMs);
}

// A close request (taskkill without /F, Alt+F4) while the device holds a call.
void AutoClosedDuringTheRun(Run& r)
{
    if (!r.Start(L"/auto /board=SN-A3") || !r.Main())
        return;
    if (r.Blocked())
        r.Close();
    r.End(kRunMs);
}

// /pin: the approved set written, said in a box.
void Pin(Run& r)
{
    if (!r.Start(L"/pin"))
        return;
    r.AnswerNext(L"OK", kWindowMs);
    r.End();
}

// --- the cases ------------------------------------------------------------------

struct Setting {
    const wchar_t* key;
    const wchar_t* value;
};

// A station laid out for a whole run with the images below, changed by
// arrange and the settings, then played.
struct Case {
    const char* name;
    std::vector<Setting> settings;            // the simulator's sim.ini
    void (*play)(Station&, Record&);
    void (*arrange)(Station&) = nullptr;      // what differs from a good station
    devsim::Variant variant = devsim::Variant::Cdecl;
    bool journal = true;                      // [LOG] in usbubp.ini
};

// Chunks of 16 KiB: the loader's Program calls are 1-3, the writer's 4-6, the
// disk's 7-11 (its last one short); its Read calls 1-5; Program and Read
// counted together, 1-16.
const size_t kLoaderBytes = 40000, kWriterBytes = 40000, kDiskBytes = 70000;

template <void (*Play)(Run&)>
void Once(Station& st, Record& rec)
{
    Run r(st, rec);
    Play(r);
}

void PinThenRun(Station& st, Record& rec)
{
    Once<Pin>(st, rec);
    std::string disk = journaltest::ReadBytes(st.PathOf(L"output\\disk.fsf"));
    disk[disk.size() / 2] ^= 0x01;
    st.WriteFile(L"output\\disk.fsf", disk);
    Run r(st, rec);
    if (r.Start() && r.Main()) {
        r.Press();
        r.AnswerNext(L"OK");
    }
    r.End();
}

void NoWriterImage(Station& st) { ::DeleteFileW(st.PathOf(L"ImageWriter\\writer.bin").c_str()); }

const Case kCases[] = {
    { "run.cdecl", {}, Once<ToTheVerdict> },
    { "run.stdcall", {}, Once<ToTheVerdict>, nullptr, devsim::Variant::Stdcall },
    { "run.unjournalled", {}, Once<ToTheVerdict>, nullptr, devsim::Variant::Cdecl, false },
    { "program_fail.first", { { L"program_fail_at", L"1" } }, Once<EndsEarly> },
    { "program_fail.middle", { { L"program_fail_at", L"9" } }, Once<ToTheVerdict> },
    { "program_fail.last", { { L"program_fail_at", L"11" } }, Once<ToTheVerdict> },
    { "short_count.first", { { L"short_count_at", L"1" } }, Once<EndsEarly> },
    { "short_count.middle", { { L"short_count_at", L"9" } }, Once<ToTheVerdict> },
    { "short_count.last", { { L"short_count_at", L"16" } }, Once<ToTheVerdict> },
    { "corrupt_read.first", { { L"corrupt_read_at", L"1" } }, Once<ToTheVerdict> },
    { "corrupt_read.middle", { { L"corrupt_read_at", L"3" } }, Once<ToTheVerdict> },
    { "corrupt_read.last", { { L"corrupt_read_at", L"5" } }, Once<ToTheVerdict> },
    { "read_untouched.first", { { L"read_untouched_at", L"1" } }, Once<ToTheVerdict> },
    { "read_untouched.middle", { { L"read_untouched_at", L"3" } }, Once<ToTheVerdict> },
    { "read_untouched.last", { { L"read_untouched_at", L"5" } }, Once<ToTheVerdict> },
    { "read_fail_count.first", { { L"read_fail_count_at", L"1" } }, Once<ToTheVerdict> },
    { "read_fail_count.middle", { { L"read_fail_count_at", L"3" } }, Once<ToTheVerdict> },
    { "read_fail_count.last", { { L"read_fail_count_at", L"5" } }, Once<ToTheVerdict> },
    { "open_refused.some", { { L"open_refusals", L"2" } }, Once<ToTheVerdict> },
    { "open_refused.all", { { L"open_refusals", L"1000" } }, Once<EndsEarly> },
    { "writer_image_missing", {}, Once<EndsEarly>, NoWriterImage },
    { "cancel.before_the_disk", { { L"block_entry", L"TQ38M61Program" }, { L"block_at", L"5" } },
      Once<CancelledWhileACallIsHeld<&Run::Esc>> },
    { "cancel.during_the_disk", { { L"block_entry", L"TQ38M61Program" }, { L"block_at", L"9" } },
      Once<CancelledWhileACallIsHeld<&Run::Esc>> },
    { "wedged_call.yes", { { L"block_entry", L"TQ38M61Read" }, { L"block_at", L"3" } },
      Once<CancelledWhileACallIsHeld<&Run::Close>> },
    { "closed_under_the_verdict", {}, Once<MainClosedUnderTheVerdict> },
    { "pressed_again_after_an_early_end", { { L"program_fail_at", L"1" } }, Once<PressedAgainAfterAnEarlyEnd> },
    { "minimised", {}, Once<MinimisedRun> },
    { "auto.verified", {}, Once<Unattended> },
    { "auto.mismatch", { { L"corrupt_read_at", L"3" } }, Once<Unattended> },
    { "auto.closed_during_the_run", { { L"block_entry", L"TQ38M61Program" }, { L"block_at", L"9" } },
      Once<AutoClosedDuringTheRun> },
    { "pin", {}, Once<Pin> },
    { "pin.refused_after_a_change", {}, PinThenRun },
};

// --- writing a case down --------------------------------------------------------

std::string ReadUtf16File(const std::wstring& path)
{
    const std::string bytes = journaltest::ReadBytes(path);
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty())
        std::memcpy(&text[0], bytes.data(), text.size() * 2);
    return Utf8(text);
}

// Each control's texts in order, a text given twice in a row once. Controls
// apart: texts set from two threads may interleave either way.
void WriteTexts(const std::string& log, const Record& rec, std::string& out)
{
    static const std::map<int, const char*> kSources = {
        { IDC_PROGRESS, "bar" }, { IDC_STATION_BANNER, "banner" }, { IDC_STATION_VERDICT, "panel" } };
    std::map<int, std::vector<std::string>> texts;
    size_t from = 0;
    for (size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = log.substr(from, end - from);
        const size_t tab = line.find('\t');
        const int id = std::atoi(line.substr(0, tab).c_str());
        if (tab == std::string::npos || !kSources.count(id))
            continue;
        std::vector<std::string>& seq = texts[id];
        const std::string text = rec.Plain(line.substr(tab + 1));
        if (seq.empty() || seq.back() != text)
            seq.push_back(text);
    }
    out += "texts:\n";
    for (const auto& source : texts)
        for (const std::string& t : source.second)
            out += std::string("  ") + kSources.at(source.first) + ": \"" + t + "\"\n";
}

// Speeds are left out; these are written * when they hold anything.
bool Masked(const std::string& column)
{
    static const char* const kMasked[] = { "run_id", "started_utc", "ended_utc", "station", "user",
                                           "tool_version", "library_sha256" };
    for (const char* m : kMasked)
        if (column == m)
            return true;
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return column.size() >= n && column.compare(column.size() - n, n, tail) == 0;
    };
    return endsWith("_ms");
}

bool Dropped(const std::string& column)
{
    const std::string tail = "_mbps";
    return column.size() >= tail.size() && column.compare(column.size() - tail.size(), tail.size(), tail) == 0;
}

// The rows less times, run ids, speeds and what names the machine or the
// build. Empty cells are left out.
void WriteJournal(const std::wstring& path, const Record& rec, std::string& out)
{
    const journal_test::JournalFile journal = journal_test::ReadJournal(path);
    if (!journal.exists) {
        out += "journal: none\n";
        return;
    }
    out += "journal:\n";
    int n = 0;
    for (const auto& row : journal.records) {
        out += "  row " + std::to_string(++n) + ":\n";
        for (const std::string& column : journal.header) {
            const auto cell = row.find(column);
            if (cell == row.end() || cell->second.empty() || Dropped(column))
                continue;
            out += "    " + column + "=" + (Masked(column) ? std::string("*") : rec.Plain(cell->second)) + "\n";
        }
    }
}

void WriteCase(const char* name, const std::vector<std::string>& calls, const std::string& textLog,
               const std::wstring& journal, const Record& rec, std::string& out)
{
    out += std::string("== ") + name + "\ncalls:\n";
    for (const std::string& c : calls)
        out += "  " + c + "\n";
    WriteTexts(textLog, rec, out);
    out += "dialogs:\n";
    for (const std::string& d : rec.dialogs)
        out += "  " + d + "\n";
    WriteJournal(journal, rec, out);
    for (const std::string& a : rec.notes)
        out += "note: " + a + "\n";
    out += "exit:";
    for (const std::string& e : rec.exits)
        out += " " + e;
    out += "\n\n";
}

void RecordCase(const Case& c, std::string& out)
{
    Station st;
    st.InstallProduct();
    st.InstallSimulator(c.variant);
    st.LayOutImages(PatternBytes(kLoaderBytes, 1), PatternBytes(kWriterBytes, 2), PatternBytes(kDiskBytes, 3));
    if (c.journal)
        st.AppendFile(L"usbubp.ini", "[LOG]\r\n");
    if (c.arrange)
        c.arrange(st);
    for (const Setting& s : c.settings)
        st.Device().SetSetting(s.key, std::wstring(s.value));
    const std::wstring textLog = st.PathOf(L"texts.log");
    g_hook->LogTo(textLog);
    Record rec;
    rec.folder = st.Folder();
    rec.library = journal_test::Sha256Hex(journaltest::ReadBytes(st.PathOf(L"Kelvane.dll")));
    c.play(st, rec);
    WriteCase(c.name, st.Device().ReadLogLines(), ReadUtf16File(textLog), st.PathOf(L"logs\\runs.csv"), rec, out);
}

// Three boards in the station window: one verified, one failing its
// read-back, then the first again, which was done before and asks.
void RecordStation(std::string& out)
{
    StationOp op;
    Record rec;
    rec.folder = op.st.Folder();
    rec.library = journal_test::Sha256Hex(journaltest::ReadBytes(op.st.PathOf(L"Kelvane.dll")));
    const std::wstring textLog = op.st.PathOf(L"texts.log");
    g_hook->LogTo(textLog);
    if (op.Open()) {
        g_hook->Hook(::GetWindowThreadProcessId(op.wnd, nullptr));
        Dialogs dialogs(rec, op.proc->Pid());
        // A board is done once its row is in the journal and the panel has its verdict.
        auto board = [&](const wchar_t* serial, size_t rows, bool asks, const wchar_t* verdict) {
            if (!op.Scan(serial)) {
                rec.notes.push_back("the serial field did not take " + Utf8(serial));
                return;
            }
            if (asks) {
                HWND box = dialogs.Next(kWindowMs);
                if (box)
                    dialogs.Answer(box, L"&Yes");
            }
            if (JournalRows(op.st, rows, rec) && !op.PanelSays(verdict))
                rec.notes.push_back("the panel never said " + Utf8(verdict));
        };
        board(L"SN-0001", 1, false, L"PASS");
        op.st.Device().SetSetting(L"corrupt_read_at", 2u);
        board(L"SN-0002", 2, false, L"FAIL");
        op.st.Device().SetSetting(L"corrupt_read_at", 0u);
        board(L"SN-0001", 3, true, L"PASS");
        // The panel, the counts and the list once the journal's read has followed.
        WaitFor([&] { return ListRows(op.recent) == 3 && op.Panel().rfind(L"PASS\n", 0) == 0; }, kRunMs);
        rec.notes.push_back("panel: " + Quoted(rec.Plain(op.Panel())));
        rec.notes.push_back("this window: " + Quoted(rec.Plain(TextOf(op.session))));
        for (int row = 0; row < ListRows(op.recent); ++row)
            rec.notes.push_back("recent " + std::to_string(row + 1) + ": " + Utf8(ListText(op.recent, row, 1)) + " " +
                                Utf8(ListText(op.recent, row, 2)));
        ::PostMessageW(op.wnd, WM_CLOSE, 0, 0);
        HWND box = dialogs.Next(kWindowMs);
        if (box)
            dialogs.Answer(box, L"&Yes");
        const bool ended = op.proc->WaitExit(kEndMs);
        rec.exits.push_back(ended ? std::to_string(op.proc->ExitCode()) : "still running");
    } else {
        rec.notes.push_back("the station window did not open");
    }
    g_hook->Unhook();
    WriteCase("station.three_boards", op.st.Device().ReadLogLines(), ReadUtf16File(textLog), op.JournalPath(), rec, out);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_recorder OUT [CASE...]\n");
        return 2;
    }
    auto wanted = [&](const char* name) {
        if (argc == 2)
            return true;
        for (int i = 2; i < argc; ++i)
            if (std::string(name).rfind(Utf8(argv[i]), 0) == 0)
                return true;
        return false;
    };
    TextHook hook;
    g_hook = &hook;
    std::string out;
    int cases = 0;
    const ULONGLONG began = ::GetTickCount64();
    for (const Case& c : kCases) {
        if (!wanted(c.name))
            continue;
        const ULONGLONG start = ::GetTickCount64();
        RecordCase(c, out);
        ++cases;
        std::fprintf(stderr, "recorder: %s %.1f s\n", c.name, static_cast<double>(::GetTickCount64() - start) / 1000);
    }
    if (wanted("station.three_boards")) {
        const ULONGLONG start = ::GetTickCount64();
        RecordStation(out);
        ++cases;
        std::fprintf(stderr, "recorder: station.three_boards %.1f s\n", static_cast<double>(::GetTickCount64() - start) / 1000);
    }
    std::fprintf(stderr, "recorder: %d cases in %.1f s\n", cases, static_cast<double>(::GetTickCount64() - began) / 1000);
    FILE* f = _wfopen(argv[1], L"wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "recorder: %ls could not be written\n", argv[1]);
        return 1;
    }
    std::fclose(f);
    return 0;
}
