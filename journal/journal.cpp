#include "journal/journal.h"
#include <algorithm>
#include <unordered_map>
#include <cwchar>
#include <cwctype>
#include <vector>
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/longpath.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include <memory>
#include "platform/within.h"
#include "platform/filelock.h"
#include "platform/systemmessage.h"

namespace {

// Appenders lock one byte far past any data rather than the data itself, so
// readers (a spreadsheet opening the file, the claim's look-up) are never
// refused by the lock, only appenders wait for each other.
constexpr ULONGLONG kLockOffset = 0x4000000000000000ULL;
constexpr DWORD kRetryStepMs = 10;
constexpr DWORD kMaxMarkerBytes = 1 << 20;
constexpr size_t kRunIdChars = 36;

bool IsBusy(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

NewFileFn g_createNew = nullptr;
JournalReadFn g_read = nullptr;
MarkerWriteFn g_markerWrite = nullptr;

BOOL ReadJournal(HANDLE file, void* buffer, DWORD size, DWORD* got)
{
    return g_read ? g_read(file, buffer, size, got) : ::ReadFile(file, buffer, size, got, nullptr);
}

// A file of the journal's own beside runs.csv, made new and shared with nobody.
HANDLE CreateNewFile(const std::wstring& path, DWORD access, DWORD flags)
{
    if (g_createNew)
        return g_createNew(LongForm(path).c_str(), access, flags);
    return longpath::Create(path, access, 0, CREATE_NEW, flags);
}

bool IsSlash(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

// 8-4-4-4-12 hexadecimal digits.
bool IsRunId(const std::wstring& s)
{
    if (s.size() != kRunIdChars)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != L'-' : !std::iswxdigit(s[i]))
            return false;
    }
    return true;
}

std::wstring WideFromAscii(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

bool WriteAt(HANDLE file, ULONGLONG offset, const std::string& bytes, MarkerWriteFn write = nullptr)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (!(write ? write(file, bytes.data(), size, &written, &ov) : ::WriteFile(file, bytes.data(), size, &written, &ov)))
        return false;
    if (written != bytes.size()) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

bool ReadAt(HANDLE file, ULONGLONG offset, char* buf, DWORD size, DWORD* got)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    *got = 0;
    return ::ReadFile(file, buf, size, got, &ov) || ::GetLastError() == ERROR_HANDLE_EOF;
}

// Writes a marker's whole contents through to the disk.
bool WriteMarker(HANDLE file, const std::string& line)
{
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(line.size());
    return WriteAt(file, 0, line, g_markerWrite) && ::SetFileInformationByHandle(file, FileEndOfFileInfo, &eof, sizeof eof) &&
           ::FlushFileBuffers(file);
}

// Removes a file through the handle that holds it without sharing, so that no
// other process can take it between the close and the removal.
void RemoveHeldFile(UniqueFile& file, const std::wstring& path)
{
    FILE_DISPOSITION_INFO del{};
    del.DeleteFile = TRUE;
    const bool marked = ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &del, sizeof del) != 0;
    file.reset();
    if (!marked)
        longpath::Remove(path);
}

}  // namespace

void SetNewFileCreationForTests(NewFileFn create)
{
    g_createNew = create;
}

void SetJournalReadForTests(JournalReadFn read)
{
    g_read = read;
}

void SetMarkerWriteForTests(MarkerWriteFn write)
{
    g_markerWrite = write;
}

bool IsRootFolder(const std::wstring& folder)
{
    std::wstring path = folder;
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.compare(0, 4, L"\\\\?\\") == 0)
        path = path.substr(4);
    while (!path.empty() && IsSlash(path.back()))
        path.pop_back();
    if (path.empty())
        return !folder.empty();   // "\": the root of the current drive
    if (path.size() == 2 && path[1] == L':')
        return true;
    if (path.size() > 2 && IsSlash(path[0]) && IsSlash(path[1])) {
        // \\server\share, with nothing after the share.
        const size_t server = path.find_first_of(L"\\/", 2);
        return server != std::wstring::npos && server > 2 && server + 1 < path.size() &&
               path.find_first_of(L"\\/", server + 1) == std::wstring::npos;
    }
    return false;
}

const wchar_t* const Journal::kFileName = L"runs.csv";

Journal::Journal(std::wstring folder, DWORD busyMs) : m_folder(std::move(folder)), m_busyMs(busyMs)
{
    while (m_folder.size() > 3 && (m_folder.back() == L'\\' || m_folder.back() == L'/'))
        m_folder.pop_back();
}

std::wstring Journal::InFolder(const std::wstring& name) const
{
    // A root folder ("E:\\") already ends in its separator.
    return !m_folder.empty() && IsSlash(m_folder.back()) ? m_folder + name : m_folder + L'\\' + name;
}

std::wstring Journal::FilePath() const
{
    return InFolder(kFileName);
}

std::wstring Journal::MarkerPath(const std::wstring& station, const std::wstring& runId) const
{
    const std::wstring name = MarkerFileName(station, runId);
    return m_outbox.empty() ? InFolder(name) : Outbox(m_outbox).PathOf(name);
}

JournalError JournalFailure(DWORD code, const std::wstring& path, const std::wstring& why)
{
    JournalError e;
    e.code = code;
    e.text = L"Cannot write the run journal:\n" + path + L"\n" + (why.empty() ? SystemMessage(code) : why);
    return e;
}

JournalError Journal::Failure(DWORD code, const std::wstring& path) const
{
    return JournalFailure(code, path);
}

DWORD MakeFolderTree(const std::wstring& folder, bool* madeLeaf)
{
    if (madeLeaf)
        *madeLeaf = false;
    std::vector<std::wstring> missing;
    std::wstring path = folder;
    for (;;) {
        if (IsRootFolder(path)) {
            std::wstring root = path;
            if (!IsSlash(root.back()))
                root += L'\\';
            const DWORD attrs = longpath::Attributes(root);
            if (attrs == INVALID_FILE_ATTRIBUTES)
                return ::GetLastError();
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
                return ERROR_DIRECTORY;
            break;
        }
        if (longpath::MakeDirectory(path)) {
            if (madeLeaf && path == folder)
                *madeLeaf = true;
            break;
        }
        const DWORD e = ::GetLastError();
        if (e == ERROR_ALREADY_EXISTS) {
            const DWORD attrs = longpath::Attributes(path);
            if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
                return ERROR_DIRECTORY;
            break;
        }
        const size_t cut = path.find_last_of(L"\\/");
        if (e != ERROR_PATH_NOT_FOUND || cut == std::wstring::npos || cut == 0)
            return e;
        missing.push_back(path);
        // "E:\logs" gives "E:\", a root, not "E:", the drive's current folder.
        path.resize(IsRootFolder(path.substr(0, cut + 1)) ? cut + 1 : cut);
    }
    while (!missing.empty()) {
        if (!longpath::MakeDirectory(missing.back())) {
            if (::GetLastError() != ERROR_ALREADY_EXISTS)
                return ::GetLastError();
        } else if (madeLeaf && missing.back() == folder) {
            *madeLeaf = true;
        }
        missing.pop_back();
    }
    return ERROR_SUCCESS;
}

std::wstring FileNamePart(const std::wstring& text)
{
    std::wstring out = text.empty() ? L"unknown" : text;
    for (wchar_t& ch : out)
        if (ch < 32 || std::wcschr(L"\\/:*?\"<>|", ch))
            ch = L'-';
    return out;
}

std::wstring MarkerFileName(const std::wstring& station, const std::wstring& runId)
{
    return FileNamePart(station) + L'_' + FileNamePart(runId) + L".run";
}

// The journal's folder and its missing parents; the root of a drive or share is never made.
DWORD Journal::MakeFolder() const
{
    return MakeFolderTree(m_folder);
}

JournalError Journal::Probe(const std::wstring& station)
{
    if (!m_outbox.empty()) {
        const JournalError kept = Outbox(m_outbox).Probe();
        if (kept.Failed())
            return kept;
        // Markers live in the outbox: runs.csv only has to take lines, and a
        // share that does not answer holds nobody for long.
        auto answer = std::make_shared<JournalError>();
        const bool inTime = RunWithin(kDeliveryBoundMs, [answer, folder = m_folder, busy = m_busyMs] {
            *answer = Journal(folder, busy).AppendLine(std::string());
        });
        JournalError reached = inTime ? *answer : JournalFailure(ERROR_TIMEOUT, FilePath(), NotAnsweredText());
        if (reached.Failed()) {
            reached.waits = true;
            reached.text += L"\n\n";
            reached.text += KeptOnThisPcText();
        }
        return reached;
    }
    JournalError appended = AppendLine(std::string());
    if (appended.Failed())
        return appended;
    // Some shares let a station append to the journal but not create files:
    // a run there could leave no marker, and no record if it is killed.
    const std::wstring path = InFolder(FileNamePart(station) + L'_' + FileNamePart(NewRunId()) + L".probe");
    UniqueFile probe(CreateNewFile(path, GENERIC_WRITE | DELETE,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
    if (!probe)
        return Failure(::GetLastError(), path);
    return JournalError();
}

JournalError Journal::Append(const RunRecord& record)
{
    if (!m_outbox.empty())
        return KeepAndDeliver(CsvRecordLine(record), nullptr);
    return AppendLine(CsvRecordLine(record));
}

// The record kept in the outbox, its marker closed, then what waits appended.
JournalError Journal::KeepAndDeliver(const std::string& line, const RunRecord* record)
{
    OutboxRecord kept;
    const JournalError put = Outbox(m_outbox).Put(line, &kept);
    if (put.Failed()) {
        // The journal failing, as it is said; the record still goes where it can.
        JournalError e = put;
        const JournalError direct = record ? EndRunInJournal(*record) : AppendLine(line);
        if (direct.Failed())
            e.text += L"\n\n" + direct.text;
        return e;
    }
    EndHereForTests(L"outbox");
    // The record's one home is the outbox now; the marker goes once it is in.
    m_marker.reset();
    const Delivery d = DeliverWithin(kDeliveryBoundMs, m_outbox, m_folder, kept.name, m_busyMs, m_toDatabase);
    if (d.reached)
        return JournalError();
    JournalError waits = d.error;
    if (!waits.Failed()) {
        // Another sender had it and let it wait.
        waits = JournalFailure(ERROR_BUSY, FilePath());
    }
    waits.waits = true;
    waits.text += L"\n\n";
    waits.text += KeptOnThisPcText();
    return waits;
}

// Opens runs.csv shared for reading and writing (a program that holds it
// without sharing makes the open fail), takes the appenders' lock, and writes
// at the end found under it in one write: the byte-order mark and header when
// the file is empty, the end of a line a crash left cut, then the line.
JournalError Journal::AppendLine(const std::string& line)
{
    const std::wstring path = FilePath();
    if (const DWORD e = MakeFolder())
        return Failure(e, path);

    UniqueFile file;
    FileRangeLock lock;
    const ULONGLONG deadline = ::GetTickCount64() + m_busyMs;
    for (;;) {
        DWORD e = ERROR_SUCCESS;
        if (!file) {
            file.reset(longpath::Create(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL));
            if (!file)
                e = ::GetLastError();
        }
        if (file) {
            if (lock.Lock(file.get(), kLockOffset, 1, false))
                break;
            e = ::GetLastError();
        }
        if (!IsBusy(e) || ::GetTickCount64() >= deadline)
            return Failure(e, path);
        ::Sleep(kRetryStepMs);
    }

    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return Failure(::GetLastError(), path);
    const ULONGLONG end = static_cast<ULONGLONG>(size.QuadPart);
    std::string bytes;
    if (end == 0) {
        bytes.assign(kUtf8Bom, sizeof kUtf8Bom);
        bytes += CsvHeaderLine();
    } else {
        char last = 0;
        DWORD got = 0;
        if (!ReadAt(file.get(), end - 1, &last, 1, &got))
            return Failure(::GetLastError(), path);
        if (got == 1 && last != '\n')
            bytes = last == '\r' ? "\n" : "\r\n";
    }
    bytes += line;
    if (!bytes.empty() && !WriteAt(file.get(), end, bytes))
        return Failure(::GetLastError(), path);
    // On the disk before the next appender may write behind it.
    if (!bytes.empty() && !::FlushFileBuffers(file.get()))
        return Failure(::GetLastError(), path);
    lock.Unlock();
    return JournalError();
}

JournalError Journal::BeginRun(const RunRecord& record)
{
    m_marker.reset();   // a run never ended: its marker stays for the claim
    m_markerPath = MarkerPath(record.station, record.runId);
    if (const DWORD e = m_outbox.empty() ? MakeFolder() : Outbox(m_outbox).MakeFolder())
        return Failure(e, m_markerPath);
    UniqueFile marker(CreateNewFile(m_markerPath, GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH));
    if (!marker)
        return Failure(::GetLastError(), m_markerPath);
    if (!WriteMarker(marker.get(), CsvRecordLine(record))) {
        const DWORD e = ::GetLastError();
        RemoveHeldFile(marker, m_markerPath);
        return Failure(e, m_markerPath);
    }
    m_marker = std::move(marker);
    return JournalError();
}

JournalError Journal::EndRun(const RunRecord& record)
{
    if (!m_outbox.empty())
        return KeepAndDeliver(CsvRecordLine(record), &record);
    return EndRunInJournal(record);
}

JournalError Journal::EndRunInJournal(const RunRecord& record)
{
    const JournalError appended = AppendLine(CsvRecordLine(record));
    if (!m_marker)
        return appended;
    if (!appended.Failed()) {
        RemoveHeldFile(m_marker, m_markerPath);
        return appended;
    }
    if (WriteMarker(m_marker.get(), CsvRecordLine(record))) {
        m_marker.reset();
        return appended;
    }
    // Left as it is, the marker would have the next start record this run
    // as interrupted, whatever its outcome.
    const DWORD e = ::GetLastError();
    RemoveHeldFile(m_marker, m_markerPath);
    JournalError lost = appended;
    lost.text += L"\n\nThe run's record could not be kept for the next start either:\n" + m_markerPath + L"\n" +
                 SystemMessage(e);
    return lost;
}

void Journal::AbandonRun()
{
    if (m_marker)
        RemoveHeldFile(m_marker, m_markerPath);
}

bool Journal::HasRun(const std::wstring& runId) const
{
    return !LinesOfRun(runId).records.empty();
}

RunLines Journal::LinesOfRun(const std::wstring& runId) const
{
    RunLines found;
    if (runId.empty()) {
        // Nothing to look for; the file is still opened, as a caller may ask why it cannot be.
        UniqueFile file(longpath::Create(FilePath(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
        found.error = file ? ERROR_SUCCESS : ::GetLastError();
        found.readWhole = !file && (found.error == ERROR_FILE_NOT_FOUND || found.error == ERROR_PATH_NOT_FOUND);
        if (found.readWhole)
            found.error = ERROR_SUCCESS;
        return found;
    }
    RunsLines all = LinesOfRuns({ runId });
    found.readWhole = all.readWhole;
    found.error = all.error;
    found.records = std::move(all.records[runId]);
    return found;
}

RunsLines Journal::LinesOfRuns(const std::vector<std::wstring>& runIds) const
{
    RunsLines found;
    UniqueFile file(longpath::Create(FilePath(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file) {
        found.error = ::GetLastError();
        found.readWhole = found.error == ERROR_FILE_NOT_FOUND || found.error == ERROR_PATH_NOT_FOUND;
        if (found.readWhole)
            found.error = ERROR_SUCCESS;
        return found;
    }
    // Every record's line begins with its run_id, which never needs quoting.
    // None named: every run.
    const bool every = runIds.empty();
    std::unordered_map<std::string, std::wstring> wanted;
    for (const std::wstring& id : runIds)
        if (id.size() == kRunIdChars)
            wanted.emplace(ToUtf8(id), id);
    const size_t needle = kRunIdChars + 2;   // "\n<run_id>,"
    const size_t columns = JournalColumns().size();
    std::vector<CsvSpan> cells;
    std::string window, key;
    std::vector<char> chunk(1 << 16);
    bool atEnd = false;
    while (!atEnd) {
        DWORD got = 0;
        if (!ReadJournal(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
            found.error = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_READ_FAULT;
            return found;
        }
        atEnd = got == 0;
        window.append(chunk.data(), got);
        size_t keep = window.size() - std::min(window.size(), needle - 1);
        for (size_t at = window.find('\n'); at != std::string::npos && window.size() - at >= needle;
             at = window.find('\n', at + 1)) {
            if (window[at + 1 + kRunIdChars] != ',')
                continue;
            key.assign(window, at + 1, kRunIdChars);
            auto id = wanted.find(key);
            if (id == wanted.end()) {
                if (!every || !IsRunId(WideFromAscii(key)))
                    continue;
                id = wanted.emplace(key, WideFromAscii(key)).first;
            }
            const char* begin = window.data() + at + 1;
            const size_t taken = ParseCsvRecord(begin, window.data() + window.size(), cells);
            if (taken == 0 && !atEnd && window.size() - at < kMaxMarkerBytes) {
                keep = std::min(keep, at);   // the record's end is still to come
                break;
            }
            // A cut record (fewer cells, or quotes never closed) is not the run's.
            if (taken != 0 && cells.size() == columns)
                found.records[id->second].emplace_back(begin, taken);
        }
        window.erase(0, keep);
    }
    found.readWhole = true;
    return found;
}

namespace {

// The outcome a marker's line records: "interrupted" until the run's end rewrote it.
bool HoldsOnlyTheBeginning(const std::string& line)
{
    std::vector<CsvSpan> cells;
    if (ParseCsvRecord(line.data(), line.data() + line.size(), cells) == 0)
        return true;
    const std::vector<std::string>& names = JournalColumns();
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i)
        if (names[i] == "outcome")
            return CsvCellText(cells[i]) == OutcomeName(RunOutcome::interrupted);
    return true;
}

} // namespace

JournalClaim Journal::ClaimInterrupted(const std::wstring& station)
{
    JournalClaim claim;
    if (m_outbox.empty()) {
        bool kept = false;
        ClaimIn(m_folder, station, claim, kept);
        return claim;
    }
    // What waits goes first: its runs ended, whatever their markers say.
    DeliverWithin(kDeliveryBoundMs, m_outbox, m_folder, std::wstring(), m_busyMs, m_toDatabase);
    bool kept = false;
    ClaimIn(m_outbox, station, claim, kept);
    ClaimIn(m_folder, station, claim, kept);
    if (kept)
        DeliverWithin(kDeliveryBoundMs, m_outbox, m_folder, std::wstring(), m_busyMs, m_toDatabase);
    return claim;
}

void Journal::ClaimIn(const std::wstring& folder, const std::wstring& station, JournalClaim& claim, bool& kept)
{
    const auto inFolder = [&folder](const std::wstring& name) {
        return !folder.empty() && IsSlash(folder.back()) ? folder + name : folder + L'\\' + name;
    };
    const std::wstring prefix = FileNamePart(station) + L'_';
    WIN32_FIND_DATAW fd{};
    HANDLE find = longpath::FindFirst(inFolder(prefix + L"*.run"), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> names;
    do {
        const std::wstring name = fd.cFileName;
        // Another station's name may begin with this one's: the rest must be a run_id alone.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() == prefix.size() + kRunIdChars + 4 &&
            IsRunId(name.substr(prefix.size(), kRunIdChars)))
            names.push_back(name);
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);

    const Outbox outbox(m_outbox);
    for (const std::wstring& name : names) {
        const std::wstring path = inFolder(name);
        const std::wstring runId = name.substr(prefix.size(), kRunIdChars);
        // Its record waits in the outbox: the run ended, and the marker goes
        // once that record is in.
        if (!m_outbox.empty() && outbox.Holds(runId))
            continue;
        // Held without sharing by its live process, it does not open.
        UniqueFile marker(longpath::Create(path, GENERIC_READ | DELETE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
        if (!marker)
            continue;
        std::string line(kMaxMarkerBytes, '\0');
        DWORD got = 0;
        ReadAt(marker.get(), 0, &line[0], kMaxMarkerBytes, &got);
        line.resize(got);
        const std::string id = ToUtf8(runId);
        // A marker cut before its line reached the disk still names the run.
        if (line.compare(0, id.size() + 1, id + ",") != 0 || line.size() < 2 ||
            line.compare(line.size() - 2, 2, "\r\n") != 0) {
            RunRecord r;
            r.runId = runId;
            r.station = station;
            FILETIME created{}, accessed{}, written{};
            if (::GetFileTime(marker.get(), &created, &accessed, &written))
                r.started = created;
            line = CsvRecordLine(r);
        }
        const RunLines recorded = LinesOfRun(runId);
        // Not read to its end, the journal may hold the line already: the
        // marker waits for a start that can tell.
        if (!recorded.readWhole) {
            if (!claim.error.Failed())
                claim.error = Failure(recorded.error, FilePath());
            continue;
        }
        const bool inAlready =
            std::find(recorded.records.begin(), recorded.records.end(), line) != recorded.records.end() ||
            (!recorded.records.empty() && HoldsOnlyTheBeginning(line));
        if (!inAlready) {
            const JournalError e = m_outbox.empty() ? AppendLine(line) : outbox.Put(line);
            if (e.Failed()) {
                if (!claim.error.Failed())
                    claim.error = e;
                continue;
            }
            ++claim.appended;
            if (!m_outbox.empty()) {
                // Kept: the delivery appends it and removes the marker.
                kept = true;
                continue;
            }
        }
        RemoveHeldFile(marker, path);
        ++claim.removed;
    }
}
