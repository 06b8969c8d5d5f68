/*
 * Grants the built-in Users group modify rights on a folder, and tells whether such a grant is
 * there. GrantUsersModify reads the folder's access list, has WithUsersModify build a merged copy
 * and writes that back; UsersMayModify reads the list and leaves the answer to LetsUsersModify.
 * Granting and testing use the same rights and inheritance flags, so they must change together.
 */
#include "platform/folderaccess.h"
#include <aclapi.h>

namespace {

constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Frees memory the security calls allocated, on every return path; LocalFree accepts null.
struct LocalMemory {
    void* p = nullptr;
    ~LocalMemory() { ::LocalFree(p); }
};

// Uses the well-known SID because the group's name varies with the Windows language.
bool UsersSid(BYTE (&sid)[SECURITY_MAX_SID_SIZE])
{
    DWORD size = sizeof sid;
    return ::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &size) != 0;
}

}  // namespace

DWORD WithUsersModify(PACL old, PACL* merged)
{
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    if (!UsersSid(sid))
        return ::GetLastError();
    EXPLICIT_ACCESSW ea{};
    ea.grfAccessPermissions = kModify;
    // Adds to rights the group already has, where SET_ACCESS would replace them. The caller frees
    // the merged list.
    ea.grfAccessMode = GRANT_ACCESS;
    ea.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    ea.Trustee.ptstrName = static_cast<LPWSTR>(static_cast<void*>(sid));
    return ::SetEntriesInAclW(1, &ea, old, merged);
}

bool LetsUsersModify(PACL acl)
{
    BYTE users[SECURITY_MAX_SID_SIZE] = {};
    if (!acl || !UsersSid(users))
        return false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // The type is tested first, because the cast below fits only this entry layout.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // One entry must carry all the rights and both inheritance flags; rights spread over
        // several entries are not added up. Extra bits, as in a full-control entry, do no harm.
        if (::EqualSid(&allowed->SidStart, users) && (allowed->Mask & kModify) == kModify &&
            (header->AceFlags & kInherited) == kInherited)
            return true;
    }
    return false;
}

DWORD GrantUsersModify(const std::wstring& folder)
{
    // Points into the descriptor's memory, so the descriptor must live until the merge is done.
    PACL old = nullptr;
    LocalMemory descriptor;
    DWORD e = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                      nullptr, &descriptor.p);
    if (e != ERROR_SUCCESS)
        return e;
    LocalMemory merged;
    e = WithUsersModify(old, reinterpret_cast<PACL*>(&merged.p));
    if (e != ERROR_SUCCESS)
        return e;
    return ::SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, static_cast<PACL>(merged.p), nullptr);
}

bool UsersMayModify(const std::wstring& folder)
{
    PACL acl = nullptr;
    LocalMemory descriptor;
    return ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                   nullptr, &descriptor.p) == ERROR_SUCCESS &&
           LetsUsersModify(acl);
}
