// CString: the wide-character string the dialog code and its helpers pass around.
#pragma once
#include <windows.h>
#include <string>

// Wraps one std::wstring so that it can be passed wherever a const wchar_t* is expected. A null
// pointer counts as empty in the one-pointer constructor and in ==, but += needs a real string.
// Lengths and positions count UTF-16 units.
class CString {
public:
    CString() = default;
    CString(const wchar_t* psz) : m_str(psz ? psz : L"") {}
    CString(const wchar_t* p, size_t n) : m_str(p, n) {}
    CString(std::wstring s) : m_str(std::move(s)) {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    // The pointer holds only until the string is changed or destroyed, so do not keep one taken
    // from a temporary.
    operator const wchar_t*() const { return m_str.c_str(); }
    const wchar_t* GetString() const { return m_str.c_str(); }
    const std::wstring& str() const { return m_str; }

    CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
    CString& operator+=(const wchar_t* s) { m_str += s; return *this; }
    CString& operator+=(wchar_t c) { m_str += c; return *this; }
    friend CString operator+(CString a, const CString& b) { a += b; return a; }
    friend CString operator+(CString a, const wchar_t* b) { a += b; return a; }
    friend CString operator+(CString a, wchar_t c) { a += c; return a; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.m_str == (b ? b : L""); }
    friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }

    // Index of the last occurrence of ch, or -1.
    int ReverseFind(wchar_t ch) const {
        size_t i = m_str.rfind(ch);
        return i == std::wstring::npos ? -1 : static_cast<int>(i);
    }
    int Find(const wchar_t* sub, int start = 0) const {
        // A start beyond the end gives -1, and so does a negative one, which becomes a huge
        // size_t.
        size_t i = m_str.find(sub, static_cast<size_t>(start));
        return i == std::wstring::npos ? -1 : static_cast<int>(i);
    }
    CString Left(int n) const { return CString(m_str.substr(0, static_cast<size_t>(n < 0 ? 0 : n))); }
    CString Right(int n) const {
        size_t k = static_cast<size_t>(n < 0 ? 0 : n);
        // Right(2) of "abc" is "bc"; Right(9) is the whole "abc".
        return k >= m_str.size() ? *this : CString(m_str.substr(m_str.size() - k));
    }
    // Loads a string resource; empty when it does not exist.
    BOOL LoadString(UINT id) {
        const wchar_t* p = nullptr;
        // With a buffer size of 0, LoadStringW points p at the resource itself and returns its
        // length. That text need not be zero-terminated, so n must bound the copy.
        int n = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&p), 0);
        m_str.assign(p && n > 0 ? p : L"", n > 0 ? static_cast<size_t>(n) : 0);
        return n > 0;
    }
    int CompareNoCase(const CString& other) const {
        // The call returns 1, 2 or 3 for less, equal or greater; taking off CSTR_EQUAL (2) gives
        // -1, 0 or 1.
        return ::CompareStringOrdinal(m_str.c_str(), GetLength(), other.m_str.c_str(), other.GetLength(), TRUE) - CSTR_EQUAL;
    }

private:
    std::wstring m_str;
};
