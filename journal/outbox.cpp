/*
 * Holds run records in a local folder, one file each, until every destination has taken them. Put
 * writes a record under a temporary name and renames it once its bytes are flushed. The sender to
 * a destination, kept to one by OutboxLock, gets from Waiting the records not yet noted for it and
 * reports each success to Delivered, which deletes the record or notes its name in that
 * destination's ledger. Tidy later drops notes whose record is gone. File names begin with the
 * time of making in fixed-width hex, so sorting by name is sorting by age.
 */
#include "journal/outbox.h"
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <cstdlib>
#include <cwchar>
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/journalscan.h"
#include "journal/longpath.h"
#include "platform/folderaccess.h"
#include "platform/knownfolder.h"
#include "platform/localtime.h"

namespace {

// Compared byte for byte on reading: after a change here, Waiting would skip the files already in
// the folder.
constexpr char kHeader[] = "Smpl_Kelvane outbox record 1\r\n";
constexpr char kOffsetKey[] = "utc_offset_minutes: ";
constexpr DWORD kMaxRecordBytes = 1 << 20;
constexpr size_t kTicksDigits = 16;
constexpr DWORD kLockStepMs = 20;

// The offset is the local calendar time minus the UTC time, both in 100 ns ticks. Two hours ahead
// may come out as 71999995000 because the calendar time drops the last digits; plain division
// gives 119, adding half a minute first gives 120. A failed conversion yields 0.
int UtcOffsetMinutes(ULONGLONG utcTicks)
{
    SYSTEMTIME local{};
    FILETIME localFt{};
    if (!UtcToLocal(utcTicks, local) || !::SystemTimeToFileTime(&local, &localFt))
        return 0;
    const LONGLONG diff = static_cast<LONGLONG>(FileTimeTicks(localFt)) - static_cast<LONGLONG>(utcTicks);
    // Rounded to the minute: the calendar time has milliseconds, the ticks more.
    return static_cast<int>((diff + (diff < 0 ? -300000000LL : 300000000LL)) / 600000000LL);
}

// Filled from the last digit back and padded with zeros, so 255 becomes 00000000000000ff and text
// order equals number order.
std::wstring Hex16(ULONGLONG v)
{
    wchar_t text[kTicksDigits + 1] = {};
    for (size_t i = kTicksDigits; i-- > 0; v >>= 4)
        text[i] = L"0123456789abcdef"[v & 0xF];
    return text;
}

// The made time of a record's name; false when the name is not one.
bool TicksOfName(const std::wstring& name, ULONGLONG& ticks)
{
    // Sixteen digits, the dash and ".rec" make at least 21 characters, so the loop below stays
    // inside the name.
    if (name.size() < kTicksDigits + 5 || name[kTicksDigits] != L'-')
        return false;
    ticks = 0;
    for (size_t i = 0; i < kTicksDigits; ++i) {
        const wchar_t c = name[i];
        const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
        if (digit < 0)
            return false;
        ticks = ticks << 4 | static_cast<ULONGLONG>(digit);
    }
    return true;
}

std::vector<std::wstring> RecordNames(const std::wstring& pattern, DWORD* error)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd{};
    HANDLE find = longpath::FindFirst(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // A missing folder or no match is an empty outbox, not a failure. Tidy depends on the
        // difference before it drops notes.
        if (error)
            *error = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : e;
        return names;
    }
    do {
        ULONGLONG ticks = 0;
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && TicksOfName(fd.cFileName, ticks))
            names.emplace_back(fd.cFileName);
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    // Oldest first; Count takes the front name as the oldest record.
    std::sort(names.begin(), names.end());
    if (error)
        *error = ERROR_SUCCESS;
    return names;
}

// A journal line's run_id and station; false when it is not one whole record.
bool ParseLine(OutboxRecord& record)
{
    std::vector<CsvSpan> cells;
    const size_t taken = ParseCsvRecord(record.line.data(), record.line.data() + record.line.size(), cells);
    const std::vector<std::string>& names = JournalColumns();
    // The parse must use up the whole line, so a cut record or extra bytes after it are refused,
    // as is a line with another number of columns.
    if (taken != record.line.size() || cells.size() != names.size())
        return false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "run_id")
            record.runId = WideFromUtf8(CsvCellText(cells[i]));
        else if (names[i] == "station")
            record.station = WideFromUtf8(CsvCellText(cells[i]));
    }
    return true;
}

// The record a file holds: header, offset, a blank line, the journal line.
bool ParseRecord(const std::string& bytes, OutboxRecord& record)
{
    const size_t headerSize = sizeof kHeader - 1;
    if (bytes.compare(0, headerSize, kHeader) != 0)
        return false;
    // The search starts two bytes back, at the header's own line break, so a record without an
    // offset line is found too: the header is 30 bytes, the blank line is then matched at 28 and
    // the journal line begins at 32.
    const size_t blank = bytes.find("\r\n\r\n", headerSize - 2);
    if (blank == std::string::npos)
        return false;
    // Accepted only ahead of the blank line; the same text inside the journal line is data.
    // Without the key, the record's default offset stays.
    const size_t key = bytes.find(kOffsetKey, headerSize);
    if (key != std::string::npos && key < blank)
        record.utcOffsetMinutes = std::atoi(bytes.c_str() + key + sizeof kOffsetKey - 1);
    record.line = bytes.substr(blank + 4);
    return ParseLine(record);
}

bool ReadWhole(const std::wstring& path, std::string& bytes)
{
    // Writing is not shared, so a file that someone still has open for writing cannot be read
    // here.
    UniqueFile file(longpath::Create(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL));
    if (!file)
        return false;
    LARGE_INTEGER size{};
    // The limit of 1048576 bytes is checked before the buffer is sized, so a stray huge file
    // cannot take up memory.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxRecordBytes)
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    return bytes.empty() ||
           (::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
}

}  // namespace

const wchar_t kToJournal[] = L"journal";
const wchar_t kToDatabase[] = L"database";

const wchar_t* KeptOnThisPcText()
{
    return L"Records are kept on this PC and will be written to the journal when it is back.";
}

void EndHereForTests(const wchar_t* point)
{
    wchar_t wanted[16] = {};
    // With too small a buffer the call returns the size needed, so a value of 16 characters or
    // more gives n above 15 and is ignored. TerminateProcess runs no destructors, which leaves the
    // files as a sudden end would.
    const DWORD n = ::GetEnvironmentVariableW(L"KV_END_AFTER", wanted, 16);
    if (n > 0 && n < 16 && std::wcscmp(wanted, point) == 0)
        ::TerminateProcess(::GetCurrentProcess(), 99);
}

std::wstring Outbox::DefaultFolder()
{
    return ProgramDataFolder() + L"\\Smpl_Kelvane\\outbox";
}

Outbox::Outbox(std::wstring folder, std::vector<std::wstring> destinations)
    : m_folder(std::move(folder)), m_destinations(std::move(destinations)), m_ledgers(std::make_shared<Ledgers>())
{
    while (m_folder.size() > 3 && (m_folder.back() == L'\\' || m_folder.back() == L'/'))
        m_folder.pop_back();
}

std::wstring Outbox::PathOf(const std::wstring& name) const
{
    return m_folder + L'\\' + name;
}

DWORD Outbox::MakeFolder() const
{
    bool made = false;
    if (const DWORD e = MakeFolderTree(m_folder, &made))
        return e;
    // Only a folder made here: one an administrator set up keeps its rights.
    return made ? GrantUsersModify(LongForm(m_folder)) : ERROR_SUCCESS;
}

JournalError Outbox::Probe() const
{
    if (const DWORD e = MakeFolder())
        return JournalFailure(e, m_folder);
    const std::wstring path = PathOf(L"probe-" + NewRunId() + L".tmp");
    // Only making a file shows that the folder can be written. It deletes itself when the handle
    // closes, and its .tmp name keeps it out of the *.rec listings.
    UniqueFile probe(longpath::Create(path, GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
    if (!probe)
        return JournalFailure(::GetLastError(), path);
    return JournalError();
}

JournalError Outbox::Put(const std::string& line, OutboxRecord* made) const
{
    OutboxRecord record;
    record.line = line;
    ParseLine(record);
    const ULONGLONG now = UtcNowTicks();
    record.utcOffsetMinutes = UtcOffsetMinutes(now);
    // The run id keeps apart two records made on the same tick, and Holds finds a record by this
    // part of the name.
    record.name = Hex16(now) + L'-' + FileNamePart(record.runId) + L".rec";
    const std::string bytes = std::string(kHeader) + kOffsetKey + std::to_string(record.utcOffsetMinutes) +
                              "\r\n\r\n" + line;

    const std::wstring path = PathOf(record.name);
    if (const DWORD e = MakeFolder())
        return JournalFailure(e, path);
    const std::wstring temp = PathOf(record.name + L".tmp");
    DWORD e = ERROR_SUCCESS;
    {
        // Flushed before the rename, so a .rec name never stands for bytes still unwritten. The
        // inner block closes the handle first: it shares nothing, and the rename would fail while
        // it is open.
        UniqueFile file(longpath::Create(temp, GENERIC_WRITE | DELETE, 0, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH));
        if (!file)
            return JournalFailure(::GetLastError(), path);
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            e = ::GetLastError();
        else if (written != bytes.size())
            e = ERROR_WRITE_FAULT;
        else if (!::FlushFileBuffers(file.get()))
            e = ::GetLastError();
    }
    // Without a replace flag, an existing record of the same name makes this fail rather than be
    // overwritten.
    if (e == ERROR_SUCCESS && !::MoveFileExW(LongForm(temp).c_str(), LongForm(path).c_str(), MOVEFILE_WRITE_THROUGH))
        e = ::GetLastError();
    if (e != ERROR_SUCCESS) {
        longpath::Remove(temp);
        return JournalFailure(e, path);
    }
    if (made)
        *made = std::move(record);
    return JournalError();
}

// Oldest first; a null destination filters nothing. A file that cannot be read or parsed is left
// out but stays in the folder, so Count, which goes by names alone, can be higher.
std::vector<OutboxRecord> Outbox::Waiting(DWORD* error, const wchar_t* destination) const
{
    std::vector<OutboxRecord> records;
    const std::set<std::wstring> have = destination ? NotesOf(destination) : std::set<std::wstring>();
    for (const std::wstring& name : RecordNames(PathOf(L"*.rec"), error)) {
        if (have.count(name))
            continue;
        std::string bytes;
        OutboxRecord record;
        if (!ReadWhole(PathOf(name), bytes) || !ParseRecord(bytes, record))
            continue;
        record.name = name;
        records.push_back(std::move(record));
    }
    return records;
}

size_t Outbox::Count(ULONGLONG* oldestTicks, const wchar_t* destination) const
{
    // The listing error is dropped: a folder that cannot be listed counts as 0.
    std::vector<std::wstring> names = RecordNames(PathOf(L"*.rec"), nullptr);
    if (destination) {
        const std::set<std::wstring> have = NotesOf(destination);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const std::wstring& name) { return have.count(name) != 0; }),
                    names.end());
    }
    if (oldestTicks) {
        *oldestTicks = 0;
        if (!names.empty())
            TicksOfName(names.front(), *oldestTicks);
    }
    return names.size();
}

bool Outbox::Holds(const std::wstring& runId) const
{
    // An empty id would search for "*-.rec" and match records that carry no run id. FileNamePart
    // must be applied just as in Put.
    return !runId.empty() && !RecordNames(PathOf(L"*-" + FileNamePart(runId) + L".rec"), nullptr).empty();
}

bool Outbox::Remove(const OutboxRecord& record) const
{
    // A record already gone counts as removed, since the sender to another destination may have
    // deleted it first.
    return longpath::Remove(PathOf(record.name)) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

// What a destination has is a ledger of its own, <outbox>\sent\<destination>,
// a record's name a line, appended to by the one sender to it (its lock). A
// file per note, or a ledger beside thousands of records, would cost a look
// through the whole folder for each note made or ledger not there yet: a
// file system that ignores case looks for a missing name's twin so, Wine's
// included. A ledger is read once and then from where it was read to.
struct Outbox::Ledgers {
    struct Read {
        DWORD volume = 0, indexHigh = 0, indexLow = 0;   // the file read: a tidied ledger is another
        // The end of the last whole line read, where the next read begins.
        LONGLONG to = 0;
        std::set<std::wstring> names;
    };
    std::mutex lock;
    std::map<std::wstring, Read> by;
};

std::wstring Outbox::LedgerOf(const wchar_t* destination) const
{
    return PathOf(std::wstring(L"sent\\") + destination);
}

std::set<std::wstring> Outbox::NotesOf(const wchar_t* destination) const
{
    // Held to the end, so the set is copied for the caller before another thread can add to it.
    std::lock_guard<std::mutex> hold(m_ledgers->lock);
    Ledgers::Read& read = m_ledgers->by[destination];
    UniqueFile file(longpath::Create(LedgerOf(destination), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    BY_HANDLE_FILE_INFORMATION info{};
    // No ledger means nothing noted. The cached position is forgotten too, so a ledger made later
    // is read from its first byte.
    if (!file || !::GetFileInformationByHandle(file.get(), &info)) {
        read = Ledgers::Read();
        return read.names;
    }
    const LONGLONG size = static_cast<LONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (info.dwVolumeSerialNumber != read.volume || info.nFileIndexHigh != read.indexHigh ||
        info.nFileIndexLow != read.indexLow || size < read.to) {
        read = Ledgers::Read();
        read.volume = info.dwVolumeSerialNumber;
        read.indexHigh = info.nFileIndexHigh;
        read.indexLow = info.nFileIndexLow;
    }
    // Also keeps the read below from running with an empty buffer.
    if (size == read.to)
        return read.names;
    std::string bytes(static_cast<size_t>(size - read.to), '\0');
    LARGE_INTEGER at;
    at.QuadPart = read.to;
    DWORD got = 0;
    // read.to has not moved, so the next call tries the same bytes again.
    if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) ||
        !::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr))
        return read.names;
    bytes.resize(got);
    // Whole lines only: a line being written is read the next time.
    size_t from = 0;
    // With "A.rec\r\nB.r" the first pass adds A.rec and sets from to 7, the second finds no line
    // break; read.to moves on by 7 and "B.r" is read again once complete.
    for (size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2)
        read.names.insert(std::wstring(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(end)));
    read.to += static_cast<LONGLONG>(from);
    return read.names;
}

// True once the record is removed or noted. On false it stays waiting for this destination and
// will be sent again.
bool Outbox::Delivered(const OutboxRecord& record, const wchar_t* destination) const
{
    // With a single destination the loop meets no other, so this is true at once and the record is
    // deleted without a ledger ever being written.
    auto everywhereElse = [&] {
        for (const std::wstring& d : m_destinations)
            if (d != destination && NotesOf(d.c_str()).count(record.name) == 0)
                return false;
        return true;
    };
    if (everywhereElse())
        return Remove(record);
    // Noted, then looked at again: of two senders finishing at once, the
    // later one sees the other's note and removes the record. A note lost
    // to a power cut sends the record again, which each destination takes
    // once.
    auto open = [&] {
        // Append access alone puts each write at the end of the file. Readers may have it open
        // meanwhile, but not a second writer.
        return longpath::Create(LedgerOf(destination), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL);
    };
    UniqueFile ledger(open());
    // The sent folder is made on the first note, then the open is tried once more.
    if (!ledger && ::GetLastError() == ERROR_PATH_NOT_FOUND && longpath::MakeDirectory(PathOf(L"sent")))
        ledger.reset(open());
    const std::string line(record.name.begin(), record.name.end());
    DWORD written = 0;
    if (!ledger || !::WriteFile(ledger.get(), (line + "\r\n").data(), static_cast<DWORD>(line.size() + 2), &written,
                                nullptr))
        return false;
    ledger.reset();
    return !everywhereElse() || Remove(record);
}

// Rewrites the ledger with only the names whose record still exists: of notes A, B and C with A's
// record gone, B and C are kept, and 2 differs from 3. A note appended between the first read and
// the rename would be lost, so no Delivered for this destination may run meanwhile.
void Outbox::Tidy(const wchar_t* destination) const
{
    const std::set<std::wstring> noted = NotesOf(destination);
    if (noted.empty())
        return;
    DWORD error = ERROR_SUCCESS;
    const std::vector<std::wstring> names = RecordNames(PathOf(L"*.rec"), &error);
    // A failed listing looks like an empty outbox; going on would delete a ledger whose records
    // still wait elsewhere, and they would be sent again.
    if (error != ERROR_SUCCESS)
        return;
    std::string kept;
    size_t keptNames = 0;
    for (const std::wstring& name : names)
        if (noted.count(name)) {
            kept += std::string(name.begin(), name.end()) + "\r\n";
            ++keptNames;
        }
    if (keptNames == noted.size())
        return;   // every name noted still waits for another destination
    if (names.empty()) {
        longpath::Remove(LedgerOf(destination));
        return;
    }
    // Built beside the ledger and renamed over it, so a failed write leaves the old notes in
    // force.
    const std::wstring temp = LedgerOf(destination) + L".tmp";
    UniqueFile file(longpath::Create(temp, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), kept.data(), static_cast<DWORD>(kept.size()), &written, nullptr)) {
        // Closed first, as the handle shares nothing and the file could not be deleted while it is
        // open.
        file.reset();
        longpath::Remove(temp);
        return;
    }
    file.reset();
    ::MoveFileExW(LongForm(temp).c_str(), LongForm(LedgerOf(destination)).c_str(),
                  MOVEFILE_REPLACE_EXISTING);
}

// The lock is the open handle, not the file: the file may stay behind, and Windows closes the
// handle when the process ends, so a crash leaves nothing locked. A waitMs of 0 makes a single
// attempt.
bool OutboxLock::Take(const Outbox& outbox, const wchar_t* destination, DWORD waitMs)
{
    const std::wstring path = outbox.PathOf(std::wstring(L"sending-") + destination + L".lock");
    const ULONGLONG deadline = ::GetTickCount64() + waitMs;
    for (;;) {
        m_file.reset(longpath::Create(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
        if (m_file)
            return true;
        const DWORD e = ::GetLastError();
        // Only errors that another holder can cause are waited out; a missing folder, for one,
        // fails at once.
        if ((e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) || ::GetTickCount64() >= deadline)
            return false;
        ::Sleep(kLockStepMs);
    }
}
