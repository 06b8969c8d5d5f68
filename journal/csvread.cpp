#include "journal/csvread.h"
#include <cstring>

std::size_t ParseCsvRecord(const char* p, const char* end, std::vector<CsvSpan>& cells)
{
    cells.clear();
    const char* const start = p;
    for (;;) {
        CsvSpan cell;
        if (p < end && *p == '"') {
            cell.quoted = true;
            cell.begin = ++p;
            // The closing quote is one not followed by another.
            for (;;) {
                const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                if (!q)
                    return 0;
                p = static_cast<const char*>(q);
                if (p + 1 < end && p[1] == '"') {
                    p += 2;
                    continue;
                }
                if (p + 1 == end)
                    return 0;   // the next byte decides
                break;
            }
            cell.size = static_cast<std::size_t>(p - cell.begin);
            ++p;
            // Anything between the closing quote and the cell's end is not
            // the writer's: passed over.
            while (p < end && *p != ',' && *p != '\r' && *p != '\n')
                ++p;
        } else {
            cell.begin = p;
            while (p < end && *p != ',' && *p != '\r' && *p != '\n')
                ++p;
            cell.size = static_cast<std::size_t>(p - cell.begin);
        }
        if (p >= end)
            return 0;
        cells.push_back(cell);
        if (*p == ',') {
            ++p;
            continue;
        }
        // The line ends here: CR LF, or a lone LF; a lone CR is taken as an end too.
        if (*p == '\r') {
            if (p + 1 >= end)
                return 0;
            p += p[1] == '\n' ? 2 : 1;
        } else {
            ++p;
        }
        return static_cast<std::size_t>(p - start);
    }
}

bool CsvGuardedFirst(char ch)
{
    return ch != '\0' && std::strchr("=+-@\t\r'", ch) != nullptr;
}

std::string CsvCellText(const CsvSpan& cell)
{
    std::string text;
    if (cell.quoted) {
        text.reserve(cell.size);
        for (std::size_t i = 0; i < cell.size; ++i) {
            text += cell.begin[i];
            if (cell.begin[i] == '"' && i + 1 < cell.size && cell.begin[i + 1] == '"')
                ++i;
        }
    } else {
        text.assign(cell.begin, cell.size);
    }
    if (text.size() >= 2 && text[0] == '\'' && CsvGuardedFirst(text[1]))
        text.erase(0, 1);
    return text;
}
