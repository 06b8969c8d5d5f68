/*
 * Builds run records that depend on nothing but a tag and an index, and reads journal files back
 * for checking. FillSample is the base: FillBeginning strips its result down, while AppendSample
 * and SampleLine each fill a fresh record, one for the journal and one for its CSV line. In the
 * other direction, ReadBytes loads a file, ParseCsv splits it into rows, and Cell looks up a value
 * by its header name.
 */
#include "journal_support.h"
#include <cstdio>
#include "journal/csvrow.h"
#include "journal/journal.h"

namespace journaltest {

std::wstring RunIdFor(unsigned tag, unsigned index)
{
    // The id takes 36 characters and a terminator, so 40 is enough even for the largest tag and
    // index.
    wchar_t buf[40];
    std::swprintf(buf, 40, L"%08x-0000-4000-8000-%012x", tag, index);
    return buf;
}

void FillSample(RunRecord& r, unsigned tag, unsigned index)
{
    r.runId = RunIdFor(tag, index);
    // FILETIME counts 100 ns units, low half first; for one index the end is 0x10000000 units,
    // about 26.8 s, after the start.
    r.started = FILETIME{ 0x12345678u + index, 0x01DA0000u };
    r.ended = FILETIME{ 0x22345678u + index, 0x01DA0000u };
    r.station = L"station-" + std::to_wstring(tag);
    r.user = L"operat\u00f6r";
    r.toolVersion = L"1.0.0.0";
    r.librarySha256 = std::wstring(64, L'a');
    r.writerTarget = L"SPI0";
    r.images[IMAGE_LOADER].file = L"-loader, \"" + std::to_wstring(index) + L"\".bin";
    r.images[IMAGE_LOADER].opened = true;
    r.images[IMAGE_LOADER].bytes = 1000 + index;
    r.images[IMAGE_LOADER].sha256 = std::string(64, 'b');
    r.stages[STAGE_LOADER].reached = true;
    r.stages[STAGE_LOADER].micros = 1500 + index;
    r.stages[STAGE_LOADER].bytesMoved = 1000 + index;
    // The detail spans two lines and ends in 0 to 480 x's: index 3 adds 15, index 96 adds 480, and
    // index 97 starts again at none.
    r.NoteFailure(STAGE_LOADER, RunOutcome::transfer_failed, "TQ38M61Program", true, 3,
                  L"line one\r\nline two " + std::wstring(index % 97 * 5, L'x'));
    r.boardId = L"=board " + std::to_wstring(index);
}

void FillBeginning(RunRecord& r, unsigned tag, unsigned index)
{
    FillSample(r, tag, index);
    r.ended = FILETIME{};
    r.first = r.last = FailureRecord();
    r.stages[STAGE_LOADER] = StageRecord();
}

JournalError AppendSample(Journal& journal, unsigned tag, unsigned index)
{
    RunRecord r;
    FillSample(r, tag, index);
    return journal.Append(r);
}

std::string SampleLine(unsigned tag, unsigned index)
{
    RunRecord r;
    FillSample(r, tag, index);
    return CsvRecordLine(r);
}

std::string ReadBytes(const std::wstring& path)
{
    std::string out;
    // Sharing read, write and delete lets the file be read while another handle has it open for
    // writing.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as empty; Exists tells a missing one from an empty one.
    if (h == INVALID_HANDLE_VALUE)
        return out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ParseCsv(const std::string& text, Rows* rows, size_t* failedAt)
{
    rows->clear();
    size_t i = 0;
    std::vector<std::string> row;
    std::string cell;
    auto fail = [&] {
        if (failedAt)
            *failedAt = i;
        return false;
    };
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return fail();
                if (text[i] == '"') {
                    // A doubled quote is one literal quote, a single one closes the cell: "a""b"
                    // gives a"b.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n' && text[i] != '"')
                cell += text[i++];
        }
        if (i < text.size() && text[i] == ',') {
            row.push_back(cell);
            cell.clear();
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            row.push_back(cell);
            cell.clear();
            rows->push_back(row);
            row.clear();
            i += 2;
        } else {
            // Reached by a bare CR or LF, by text after a closing quote, or by a quote inside an
            // unquoted cell. Rows completed earlier stay in *rows.
            return fail();
        }
    }
    return true;
}

std::string Cell(const std::vector<std::string>& header, const std::vector<std::string>& row, const std::string& col)
{
    // Bounding by both lengths makes a row shorter than the header yield an empty cell.
    for (size_t k = 0; k < header.size() && k < row.size(); ++k)
        if (header[k] == col)
            return row[k];
    return std::string();
}

}  // namespace journaltest
