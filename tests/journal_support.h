// Shared by the journal tests and their helper process: records made from a
// tag and an index (so another process makes the same ones), reading a file
// whole, and an RFC 4180 reader to take runs.csv apart again.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "journal/journal.h"
#include "journal/runrecord.h"

namespace journaltest {

// "0000000t-0000-4000-8000-iiiiiiiiiiii" for tag t and index i.
std::wstring RunIdFor(unsigned tag, unsigned index);
// A whole record whose texts need quoting and guarding and whose length
// varies with the index, so a torn or interleaved write cannot pass for it.
// (A record holds atomics: it is filled in place, never copied.)
void FillSample(RunRecord& r, unsigned tag, unsigned index);
// The same record as it stands when its run begins: nothing has happened yet.
void FillBeginning(RunRecord& r, unsigned tag, unsigned index);
// Appends the sample.
JournalError AppendSample(Journal& journal, unsigned tag, unsigned index);
// The sample's line.
std::string SampleLine(unsigned tag, unsigned index);

std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);

using Rows = std::vector<std::vector<std::string>>;
// Cells unquoted; every line must end in CRLF. False on anything else, with
// the byte offset where reading stopped in *failedAt.
bool ParseCsv(const std::string& text, Rows* rows, size_t* failedAt);
// The cell of a row under a header column; empty when there is none.
std::string Cell(const std::vector<std::string>& header, const std::vector<std::string>& row, const std::string& col);

}  // namespace journaltest
