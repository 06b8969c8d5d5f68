// Reads a run journal (runs.csv) back as a spreadsheet would: byte-order mark,
// header, then one record a line, RFC 4180 quoting; cells as UTF-8 text.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace journal_test {

struct JournalFile {
    bool exists = false;
    bool bom = false;            // begins with EF BB BF
    bool crlfOnly = false;       // well formed: every line ends in CR LF
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> records;   // column name -> cell
    std::string raw;
};

JournalFile ReadJournal(const std::wstring& path);

// Independent of the product's hashing: a plain SHA-256 for checking fingerprints.
std::string Sha256Hex(const std::string& bytes);

} // namespace journal_test
