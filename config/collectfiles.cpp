// CollectFiles: counts the image files of one folder and keeps the least
// names, so the file used does not depend on the order in which the file
// system returns entries, nor on how many there are.
#include "config/sessionconfig.h"
#include "platform/filefind.h"
#include <algorithm>
#include <vector>

namespace {

// Ordinal with case ignored; names equal but for case (possible on a
// case-sensitive file system) fall back to code-unit order, so the choice is stable.
bool NameLess(const CString& a, const CString& b)
{
    const int c = a.CompareNoCase(b);
    return c != 0 ? c < 0 : a.str() < b.str();
}

// The search also matches 8.3 short names: "*.bin" finds "x.binary" through
// "X~1.BIN". A file counts only when its own name ends in the extension.
bool EndsWithNoCase(const CString& strName, const CString& strSuffix)
{
    return strName.GetLength() >= strSuffix.GetLength()
        && strName.Right(strSuffix.GetLength()).CompareNoCase(strSuffix) == 0;
}

}  // namespace

int SessionConfig::CollectFiles(const CString& folder, const wchar_t* pattern, CString* names, int capacity)
{
    const CString strPattern(pattern);
    const CString strSuffix = strPattern.Right(strPattern.GetLength() - strPattern.ReverseFind(L'*') - 1);
    const size_t nKeep = capacity > 0 ? static_cast<size_t>(capacity) : 0;

    int count = 0;
    std::vector<CString> least;   // sorted, never more than nKeep names
    CFileFind finder;
    BOOL bWorking = finder.FindFile(folder + strPattern);
    while (bWorking) {
        bWorking = finder.FindNextFile();
        if (finder.IsDots() || finder.IsDirectory())
            continue;
        const CString strCurFileName = finder.GetFileName();
        if (!EndsWithNoCase(strCurFileName, strSuffix))
            continue;
        ++count;
        auto at = std::upper_bound(least.begin(), least.end(), strCurFileName, NameLess);
        if (static_cast<size_t>(at - least.begin()) < nKeep) {
            least.insert(at, strCurFileName);
            if (least.size() > nKeep)
                least.pop_back();
        }
    }
    finder.Close();

    std::copy(least.begin(), least.end(), names);
    return count;
}
